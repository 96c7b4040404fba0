// pakbench: times whole passes of pakwash over a large packet in a realistic
// mix, one profile after another, against cp and dd conv=fsync of the same
// packet in the same run, and prints one table.
//
//   pakbench [--size 200M] [--runs 3] [--profile NAME[,NAME...]] [--dir DIR]
//            [--exe PATH [--os2]] [--seed N] [--terminal] [--keep] [--dupes-bounds]
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/dupes_bounds.h"
#include "bench/measure.h"
#include "bench/packet_writer.h"
#include "bench/profiles.h"
#include "bench/ripgrep.h"
#include "bench/scratch.h"
#include "bench/table.h"
#include "bench/terminal.h"

namespace pakwash::bench {
namespace {

struct Options {
  std::uint64_t size = 200ull << 20;
  int runs = 3;
  std::vector<std::string> profiles;  // empty: all
  std::string dir;
  std::string exe = PAKBENCH_PAKWASH_EXE;
  std::uint32_t seed = 1;
  bool os2 = false;  // trees in the OS/2 layout, for pakwash2
  bool terminal = false;
  bool keep = false;
  bool dupes_bounds = false;  // also what bounds the duplicate filter, in this process
};

// Returns 2 so that callers can pass it straight on as the exit status, distinct from the 1 of a
// failed run.
int usage() {
  std::fprintf(stderr,
               "usage: pakbench [--size 200M] [--runs 3] [--profile NAME[,NAME...]] [--dir DIR]\n"
               "                [--exe PATH [--os2]] [--seed N] [--terminal] [--keep] [--dupes-bounds]\n"
               "  profiles: default unchanged scan-unchanged marking heavy-rules heavy-copy heavy-marking dupes\n"
               "  sizes: bytes, or with K, M or G (powers of 1024)\n"
               "  --os2: trees in the OS/2 layout, for --exe pakwash2\n"
               "  --dupes-bounds: also the duplicate filter's parts, timed in this process\n");
  return 2;
}

// "200M", "1G", "4096": bytes, with K, M, G as powers of 1024.
std::optional<std::uint64_t> parse_size(const std::string& text) {
  char* end = nullptr;
  const unsigned long long number = std::strtoull(text.c_str(), &end, 10);
  // strtoull leaves end at the start when it finds no digits. Zero is refused as well.
  if (end == text.c_str() || number == 0) return std::nullopt;
  const std::string unit = end;
  static const std::map<std::string, int> shifts = {{"", 0},   {"K", 10}, {"M", 20}, {"G", 30},
                                                    {"k", 10}, {"m", 20}, {"g", 30}};
  // The whole rest of the text must be a known unit: "200M" leaves "M" and gives 200 << 20 =
  // 209,715,200, while "200MB" is refused.
  const auto it = shifts.find(unit);
  if (it == shifts.end()) return std::nullopt;
  return static_cast<std::uint64_t>(number) << it->second;
}

// Empty pieces are dropped, so "a,,b" gives a and b, and an empty text gives an empty list. The
// loop ends because the last piece sets start to one past the size.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Returns nullopt for an unknown argument or a bad number of runs or size. An option that needs a
// value but stands last fails its has_value test and falls through to the final else, so it is
// refused like an unknown one.
std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--size" && has_value) {
      const auto size = parse_size(argv[++i]);
      if (!size) return std::nullopt;
      o.size = *size;
    } else if (arg == "--runs" && has_value) {
      // atoi gives 0 for text that doesn't start with a number, which the next test refuses along
      // with zero and negative counts.
      o.runs = std::atoi(argv[++i]);
      if (o.runs < 1) return std::nullopt;
    } else if (arg == "--profile" && has_value) {
      o.profiles = split(argv[++i], ',');
    } else if (arg == "--dir" && has_value) {
      o.dir = argv[++i];
    } else if (arg == "--exe" && has_value) {
      // Absolute: the program runs in the profile's tree.
      o.exe = std::filesystem::absolute(argv[++i]).string();
    } else if (arg == "--seed" && has_value) {
      o.seed = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--os2") {
      o.os2 = true;
    } else if (arg == "--terminal") {
      o.terminal = true;
    } else if (arg == "--keep") {
      o.keep = true;
    } else if (arg == "--dupes-bounds") {
      o.dupes_bounds = true;
    } else {
      return std::nullopt;
    }
  }
  return o;
}

// The path of the running executable, from which the measuring child is started; empty when the
// link can't be read. readlink writes no terminating zero, so one byte of the buffer is held back
// for it.
std::string self_path() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  path[n] = '\0';
  return path;
}

// The value of the first line of a /proc file that starts with key.
std::string proc_value(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    const std::size_t colon = line.find(':');
    std::string value = colon == std::string::npos ? line : line.substr(colon + 1);
    // Drops the blanks after the colon: "MemTotal:   16 kB" gives "16 kB". When the value is
    // nothing but blanks, find_first_not_of returns npos and the erase empties it.
    value.erase(0, value.find_first_not_of(" \t"));
    return value;
  }
  return "?";
}

// Names the file system that the scratch directory is on, for the heading; a type not listed is
// shown by its number, and "?" stands for a failed statfs.
std::string file_system_of(const std::string& path) {
  struct statfs s {};
  if (::statfs(path.c_str(), &s) != 0) return "?";
  // Compared as unsigned, since a number such as 0x9123683E doesn't fit a signed 32-bit type.
  switch (static_cast<unsigned long>(s.f_type)) {
    case 0xEF53:
      return "ext4";
    case 0x58465342:
      return "xfs";
    case 0x9123683E:
      return "btrfs";
    case 0x01021994:
      return "tmpfs (no real flush: the fsync figures mean little)";
    case 0x794C7630:
      return "overlayfs";
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "type 0x%lx", static_cast<unsigned long>(s.f_type));
      return text;
    }
  }
}

std::string today() {
  const std::time_t now = std::time(nullptr);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", std::localtime(&now));
  return text;
}

// The median runs of one row, and what went wrong in any of them.
struct Series {
  std::vector<double> seconds, cpu;
  double peak = 0;
  std::string failure;

  // The first bad exit status is kept, but a run that did not report replaces it. The figures are
  // appended even for a failed run, so that back() is the round just added when the progress line
  // is printed.
  void add(const Measurement& m) {
    if (!m.ran)
      failure = "the measuring child did not report";
    else if (m.status != 0 && failure.empty())
      failure = "exit status " + std::to_string(m.status);
    seconds.push_back(m.seconds);
    cpu.push_back(m.cpu_seconds);
    peak = std::max(peak, m.peak_rss_mb);
  }
  // The two medians are taken separately, so the seconds and the processor time of a row may come
  // from different runs; the peak is the highest of all runs. One failure marks the whole row as
  // not ok.
  Row row(const std::string& profile, const std::string& mode) const {
    Row r{profile, mode, failure.empty(), failure, median(seconds), median(cpu), peak};
    return r;
  }
};

// Checks the program and the profile names before anything is written to the scratch directory,
// then builds the packet and the trees, runs the rounds and prints the table. Results go to stdout
// and progress to stderr, so the table can be redirected alone. Returns 1 when a check or any row
// failed.
int run(const Options& options) {
  const std::string self = self_path();
  if (self.empty()) {
    std::fprintf(stderr, "pakbench: cannot find its own executable in /proc/self/exe\n");
    return 1;
  }
  if (::access(options.exe.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "pakbench: no executable %s (build the pakwash target, or give --exe)\n", options.exe.c_str());
    return 1;
  }

  // Which profiles run.
  const std::vector<Profile> all = bench_profiles(PAKBENCH_PROFILES_DIR);
  // A misspelt name ends the run here, whereas a profile that exists but lacks something it needs
  // is only skipped below, with its reason.
  for (const auto& name : options.profiles) {
    if (std::none_of(all.begin(), all.end(), [&](const Profile& p) { return p.name == name; })) {
      std::fprintf(stderr, "pakbench: no profile %s\n", name.c_str());
      return usage();
    }
  }
  std::vector<Profile> profiles;
  for (const Profile& p : all) {
    const bool chosen = options.profiles.empty() ||
                        std::find(options.profiles.begin(), options.profiles.end(), p.name) != options.profiles.end() ||
                        (options.terminal && p.name == "default");  // the terminal pass's yardstick
    if (!chosen) continue;
    if (!p.missing.empty()) {
      std::fprintf(stderr, "pakbench: profile %s skipped: %s\n", p.name.c_str(), p.missing.c_str());
      continue;
    }
    profiles.push_back(p);
  }
  const bool terminal = options.terminal && tmux_available();
  if (options.terminal && !terminal) std::fprintf(stderr, "pakbench: tmux is not on PATH: no terminal pass\n");

  Scratch scratch(options.dir, options.keep);
  std::printf("pakbench, %s; %ld CPUs, %s, memory %s; scratch %s on %s\n", today().c_str(),
              ::sysconf(_SC_NPROCESSORS_ONLN), proc_value("/proc/cpuinfo", "model name").c_str(),
              proc_value("/proc/meminfo", "MemTotal").c_str(), scratch.root().c_str(),
              file_system_of(scratch.root()).c_str());
  std::printf("program: %s\n", options.exe.c_str());
  // Stdout is fully buffered when it goes to a file or a pipe; without the flush the heading would
  // not show until long after the work began.
  std::fflush(stdout);

  std::fprintf(stderr, "writing the packet ...\n");
  const PacketFacts packet = write_packet(scratch.packet(), options.size, options.seed);
  // Each profile is paired with the directory made for it. The order stays fixed from here on,
  // because passes is indexed by the same k.
  std::vector<std::pair<Profile, std::string>> trees;
  for (const Profile& p : profiles) trees.emplace_back(p, scratch.make_tree(p, options.os2));
  const std::string result = scratch.root() + "/result";

  // The floor of every memory figure: the measuring child's own size, which
  // a command inherits at exec.
  const Measurement floor = measure(self, {scratch.root(), {"true"}, false}, result);

  // Rounds: every command once per round, so that a slow moment of the disk
  // spreads over all of them rather than one.
  Series cp, dd, tmux, ripgrep;
  std::vector<Series> passes(trees.size());
  // heavy-copy's peer, when rg is installed: its words counted in the packet.
  std::vector<std::string> ripgrep_argv;
  // Only a heavy-copy profile that was chosen and has an ini fills the list. An empty list then
  // means no ripgrep run in the rounds and no ripgrep row in the table.
  for (const auto& [profile, tree] : trees) {
    if (profile.name == "heavy-copy" && profile.ini && ripgrep_available())
      ripgrep_argv = ripgrep_count_argv(text_words(*profile.ini), scratch.packet());
  }
  // The flush comes before the measuring child starts its clock, so its time is not part of the
  // command's figure.
  const auto timed = [&](const Command& command) {
    scratch.flush();
    return measure(self, command, result);
  };
  for (int round = 1; round <= options.runs; ++round) {
    std::fprintf(stderr, "round %d of %d:", round, options.runs);
    // Removed before cp and again before dd, so that each creates a new file instead of
    // overwriting one, with the removal itself left untimed.
    Scratch::remove(scratch.yardstick());
    cp.add(timed({scratch.root(), {"cp", scratch.packet(), scratch.yardstick()}, false}));
    Scratch::remove(scratch.yardstick());
    dd.add(timed(
        {scratch.root(), {"dd", "if=" + scratch.packet(), "of=" + scratch.yardstick(), "bs=1M", "conv=fsync"}, false}));
    std::fprintf(stderr, " cp %.2f s, dd %.2f s", cp.seconds.back(), dd.seconds.back());
    for (std::size_t k = 0; k < trees.size(); ++k) {
      const auto& [profile, tree] = trees[k];
      // Done before every pass, since the changes one pass makes to its tree would otherwise be
      // the input of the next round.
      scratch.reset_tree(tree, profile);
      passes[k].add(timed({tree, {options.exe}, false}));
      // The comparison runs after the timing. A profile meant to leave the packet alone that
      // changes it fails its row even if the program exited with 0, and this message replaces an
      // earlier one.
      if (profile.leaves_packet_alone && !Scratch::same_bytes(tree + "/net/LOCAL.NET", scratch.packet()))
        passes[k].failure = "the pass changed the packet, so this profile no longer measures an unchanged pass";
      std::fprintf(stderr, ", %s %.2f s", profile.name.c_str(), passes[k].seconds.back());
      // Runs straight after heavy-copy in the same round, so that the two figures compared at the
      // end were taken under similar conditions.
      if (profile.name == "heavy-copy" && !ripgrep_argv.empty()) {
        ripgrep.add(timed({scratch.root(), ripgrep_argv, false}));
        std::fprintf(stderr, ", rg %.2f s", ripgrep.seconds.back());
      }
      if (terminal && profile.name == "default") {
        // The redirected pass has just gone over this very tree, so it is reset once more to give
        // the terminal pass the same start.
        scratch.reset_tree(tree, profile);
        scratch.flush();
        tmux.add(measure_in_tmux(self, {tree, {options.exe}, true}, scratch.root()));
        std::fprintf(stderr, ", on tmux %.2f s", tmux.seconds.back());
      }
    }
    std::fprintf(stderr, "\n");
  }
  Scratch::remove(scratch.yardstick());

  std::vector<Row> rows = {cp.row("cp", "-"), dd.row("dd conv=fsync", "-")};
  // Copies rather than pointers, because a later push_back may move the rows. Each stays empty
  // when its profile did not run, which the ratios below test for.
  std::optional<Row> redirected_default, heavy_copy;
  for (std::size_t k = 0; k < trees.size(); ++k) {
    rows.push_back(passes[k].row(trees[k].first.name, mode_name(trees[k].first.mode)));
    if (trees[k].first.name == "default") redirected_default = rows.back();
    if (trees[k].first.name == "heavy-copy") heavy_copy = rows.back();
  }
  std::optional<Row> ripgrep_row;
  if (!ripgrep_argv.empty()) {
    ripgrep_row = ripgrep.row("rg -c, same words", "-");
    rows.push_back(*ripgrep_row);
  }
  if (terminal) rows.push_back(tmux.row("default", "copy, on tmux"));

  std::printf("packet: %llu bytes (%.1f MB of 1,048,576 bytes), %llu records, seed %u; median of %d runs\n",
              static_cast<unsigned long long>(packet.bytes), static_cast<double>(packet.bytes) / 1048576.0,
              static_cast<unsigned long long>(packet.records), options.seed, options.runs);
  std::printf("memory floor (true through the measuring child): %.1f MB\n\n", floor.peak_rss_mb);
  print_table(stdout, rows, {median(cp.seconds), median(dd.seconds)}, packet);
  // The ratio needs a good result on both sides: 3.0 s on the terminal against 2.0 s redirected
  // prints 1.50 x.
  if (terminal && redirected_default && redirected_default->ok && tmux.failure.empty()) {
    std::printf("\non a terminal (tmux, 80 x 25, speed 0): %.2f x the redirected pass\n",
                median(tmux.seconds) / redirected_default->seconds);
  }
  // The word count in this line is worked back from the ripgrep arguments, taking six as fixed and
  // two for each word, so 46 arguments stand for 20 words. A change to how ripgrep_count_argv
  // builds its list must be matched here.
  if (heavy_copy && ripgrep_row && heavy_copy->ok && ripgrep_row->ok && ripgrep_row->seconds > 0) {
    std::printf("\nheavy-copy: %.2f x ripgrep counting the lines that hold its %zu words (rg -a -F -i -c)\n",
                heavy_copy->seconds / ripgrep_row->seconds, (ripgrep_argv.size() - 6) / 2);
  }
  // The dupes profile's N.
  if (options.dupes_bounds) print_dupes_bounds(scratch.packet(), std::max(options.runs, 5), 100000);
  // The yardsticks, ripgrep and the terminal pass count as well as the profiles, so one bad run of
  // any of them makes the exit status 1.
  const bool all_ok = std::all_of(rows.begin(), rows.end(), [](const Row& r) { return r.ok; });
  return all_ok ? 0 : 1;
}

}  // namespace
}  // namespace pakwash::bench

// Exits with 0 when every row is good, 1 for a failed run or an exception and 2 for bad arguments.
// Started as the measuring child, it returns the codes of measure_child_main instead.
int main(int argc, char** argv) {
  // The measuring child is this executable, started afresh: it must stay
  // small, so it branches off before anything else happens.
  if (argc > 1 && std::strcmp(argv[1], "--measure-child") == 0)
    return pakwash::bench::measure_child_main(argc - 2, argv + 2);

  ::unsetenv("WWIV_NET");  // the network of the tree, not of the caller's environment
  const auto options = pakwash::bench::parse(argc, argv);
  if (!options) return pakwash::bench::usage();
  try {
    return pakwash::bench::run(*options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pakbench: %s\n", e.what());
    return 1;
  }
}
