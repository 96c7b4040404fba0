// paktool check beyond the lines one by one: what a run makes of the setup as
// a whole. Each finding names the profile line it comes from where there is
// one, and says what a run does instead of what the setup says.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/handlers/handler_lines.h"
#include "app/paktool/paktool_check.h"
#include "app/pass/run_setup.h"
#include "app/rules/check_file.h"
#include "platform/ascii_case.h"
#include "platform/file_system.h"
#include "support/ini_text.h"
#include "support/inifile.h"
#include "support/netmisc.h"

namespace pakwash::paktool {

namespace {

// check_roles joins this straight onto the packet's directory, so a log or check file of this name
// beside the packet is reported as a clash.
constexpr const char* kTempPacketName = "LOCAL.N$$";

// The first held line whose key is `key`, as a run's look-up finds it.
const SectionLine* line_of(const std::vector<SectionLine>& lines, std::string_view key) {
  // The result points into `lines`, so it is good only while that vector stands unchanged. With a
  // key written twice the first line wins, and findings about its value name that line.
  for (const SectionLine& line : lines) {
    // A later piece of a long line is passed over even if it holds an '=', since that text is the
    // tail of another line and not a key of its own.
    if (!line.held || line.continued || line.text.find('=') == std::string::npos) continue;
    if (ascii::equal_ignoring_case(ini::key_of(line.text, line.text.size()), key)) return &line;
  }
  return nullptr;
}

// A null `line` is allowed and leaves the number 0 and the text empty, so callers can pass what
// line_of returned without testing it. The text is copied, so a finding doesn't depend on `lines`
// afterwards.
Finding at(const SectionLine* line, const char* kind, std::string message) {
  Finding f;
  if (line != nullptr) {
    f.line = line->number;
    f.text = line->text;
  }
  f.kind = kind;
  f.message = std::move(message);
  return f;
}

// --- The network data ----------------------------------------------------------

void check_network(RunContext& run, const std::vector<SectionLine>& lines, std::vector<Finding>& found) {
  const SectionLine* networksfile = line_of(lines, "networksfile");
  auto opened = OpenNetworksFile(run.network_data);
  if (!opened.ok()) {
    found.push_back(at(networksfile, "network",
                       "networks.dat can't be opened (" + opened.status().reason() +
                           "): a run works with an empty network name, in the current directory"));
    return;
  }
  // The size is asked for while the file is open but judged only after the close, so the file is
  // closed on the failing path too.
  const IoResult<std::uint64_t> size = opened.value->size();
  (void)opened.value->close();  // read only
  if (!size.ok()) return;
  const std::uint64_t width = network_record_size(run.network_data.dialect);
  const std::uint64_t other = width == 100 ? 104 : 100;
  // Only a size that fits the other layout and not this one counts as a mix-up. With a width of
  // 100, 208 bytes leave 8 over but make two records of 104, so it is reported; 2600 bytes fit
  // both and say nothing, and neither does an empty file.
  if (size.value % width != 0 && size.value % other == 0) {
    found.push_back(at(networksfile, "network",
                       "networks.dat holds records of " + std::to_string(other) + " bytes, the layout of " +
                           (other == 104 ? "pakwash2 (--dialect os2)" : "pakwash (--dialect dos)") + ": " +
                           (width == 100 ? "pakwash" : "pakwash2") +
                           " reads names and directories from the wrong "
                           "places"));
  }
  // The division drops a part record at the end: 250 bytes at a width of 100 count as 2 networks,
  // so the numbers 0 and 1 pass and 2 is reported. An empty file gives 0, and then every number is
  // out of range.
  const std::uint64_t count = size.value / width;
  if (run.ActiveNetwork < 0 || static_cast<std::uint64_t>(run.ActiveNetwork) >= count) {
    found.push_back(at(nullptr, "network",
                       "network ." + std::to_string(run.ActiveNetwork) + ": networks.dat holds " +
                           std::to_string(count) + (count == 1 ? " network" : " networks") +
                           ": a run works with an empty network name, in the current directory"));
    // The directory check below is about the record of the active network, which doesn't exist
    // here.
    return;
  }
  if (!run.net.dir.empty() && !run.platform().files().exists(run.net.dir)) {
    found.push_back(at(nullptr, "network",
                       "the directory '" + run.net.dir + "' of network ." + std::to_string(run.ActiveNetwork) + " (" +
                           run.net.name + ") does not exist here (as '" +
                           run.platform().files().resolve_existing(run.net.dir) +
                           "'): a run finds no packet, log or check file in it"));
  }
}

// --- The packet ----------------------------------------------------------------

// The packet a run would open, as the driver looks for it; "" when none is
// there, and `tried` the names it tries.
std::string packet_found(const RunContext& run, const std::string& name, std::vector<std::string>& tried) {
  FileSystem& files = run.platform().files();
  // A name that exists just as given is taken before the list of names is built, so `tried` stays
  // empty then. check_setup reads `tried` only when no packet was found.
  if (!name.empty() && files.exists(name)) return name;
  tried = packet_names(run, name);
  for (const std::string& path : tried) {
    if (files.exists(path)) return path;
  }
  return "";
}

// --- Roles ---------------------------------------------------------------------

struct Role {
  // check_roles also compares this label with "the log" to choose what the finding says a run
  // does, so a change to the wording there has to be made in both places.
  const char* what;
  std::string path;
  const SectionLine* line;  // the line that names it, if any
};

bool same_file(FileSystem& files, const std::string& a, const std::string& b) {
  // Equal real paths settle it without asking for identities. Otherwise two different paths are
  // the same file only if both identities can be read and match; a failed look-up counts as
  // different.
  if (files.real_path(a) == files.real_path(b)) return true;
  const IoResult<FileIdentity> first = files.identity_of(a);
  const IoResult<FileIdentity> second = files.identity_of(b);
  return first.ok() && second.ok() && first.value == second.value;
}

// Each file the profile can name, the check file and then the log, is compared with the fixed
// files and with the named ones before it. The fixed files are not compared with each other.
void check_roles(const RunContext& run, const std::vector<SectionLine>& lines, const std::string& packet,
                 std::vector<Finding>& found) {
  const SectionLine* outfile = line_of(lines, "outfile");
  const SectionLine* logfile = line_of(lines, "logfile");
  std::vector<Role> fixed;
  // Without a packet there is no directory to derive the new packet's path from, so both roles are
  // left out; the hand-off file is still compared.
  if (!packet.empty()) {
    fixed.push_back({"the packet", packet, nullptr});
    fixed.push_back({"the new packet", directory_of(packet) + kTempPacketName, nullptr});
  }
  // The directory and the name are joined with no separator between them, so `net.dir` has to be
  // empty or bring its own at the end. The log's path below is built the same way.
  fixed.push_back({"the hand-off file", run.net.dir + handlers::kHandOffName, nullptr});
  const Role check{"the check file", check_file_name(run), outfile};
  const std::string log_name = run.ini.Get("logfile");
  std::vector<Role> named = {check};
  // An empty or one-character name means no log, the same limit check_values reports on, so there
  // is no file that could clash.
  if (log_name.size() > 1) named.push_back({"the log", run.net.dir + log_name, logfile});
  for (std::size_t i = 0; i < named.size(); ++i) {
    std::vector<Role> others = fixed;
    // Only the named roles before this one are added, so a log that is also the check file is
    // reported once, under the log, and no role is compared with itself.
    others.insert(others.end(), named.begin(), named.begin() + static_cast<std::ptrdiff_t>(i));
    for (const Role& other : others) {
      if (!same_file(run.platform().files(), named[i].path, other.path)) continue;
      // The finding goes to the line naming this file, or else to the other file's line. A log
      // with no line of its own that clashes with the check file is thus shown at the outfile
      // line; with neither, it belongs to the setup as a whole.
      found.push_back(at(named[i].line ? named[i].line : other.line, "role",
                         std::string(named[i].what) + " " + named[i].path + " is " + other.what + " " + other.path +
                             ": a run refuses " +
                             (std::string(named[i].what) == "the log" ? "the log and runs without one"
                                                                      : "to wash the packet and ends with status 1")));
    }
  }
}

// --- Values --------------------------------------------------------------------

// goodcolors: ranges that run backwards, a character without a pair.
void check_goodcolors(const IniFile& profile, const SectionLine* goodcolors, std::vector<Finding>& found) {
  const std::string colors = profile.Get("goodcolors");
  std::string problems;
  // The characters are read in pairs, low end then high end. "0974" gives '0' to '9', which is
  // fine, and '7' to '4', which is reported. Testing `i + 1` against the size keeps an empty or
  // one-character value from being read past its end.
  for (std::size_t i = 0; i + 1 < colors.size(); i += 2) {
    if (colors[i] > colors[i + 1]) {
      problems += (problems.empty() ? "" : "; ") + std::string("the range '") + colors[i] + "' to '" + colors[i + 1] +
                  "' runs backwards and holds no colour";
    }
  }
  if (colors.size() % 2 == 1) {
    problems += (problems.empty() ? "" : "; ") + std::string("'") + colors.back() +
                "' at the end has no pair and is passed over (a range is two characters, as 09)";
  }
  // One usable pair is enough to keep the harsher ending off the message. "90" or a lone "5" has
  // none and gets it; an empty value has none either, but raises no problem and so no finding.
  bool any_colour = false;
  for (std::size_t i = 0; i + 1 < colors.size(); i += 2) any_colour = any_colour || colors[i] <= colors[i + 1];
  if (!problems.empty()) {
    found.push_back(at(goodcolors, "bad value",
                       problems + (any_colour ? "" : ": no colour is good, and every WWIV colour code is stripped")));
  }
}

// The flags and the type list of each TEXT line.
void check_text_lines(const std::vector<SectionLine>& lines, std::vector<Finding>& found) {
  for (const SectionLine& line : lines) {
    // The prefix with its opening quote is 6 characters, which is why the search for the closing
    // quote starts at 6. In `TEXT."word":d=x` the quote is found at 10, the rest is `:d=x`, the
    // flags are `:d` and the list is `x`.
    if (!line.held || line.continued || !ascii::starts_ignoring_case(line.text, "text.\"")) continue;
    const std::size_t close = line.text.find('"', 6);
    if (close == std::string::npos) continue;
    const std::string_view rest = std::string_view(line.text).substr(close + 1);
    const std::size_t equals = rest.find('=');
    // Only the part after the closing quote is searched, so an '=' inside the word doesn't count
    // as the one before the type list.
    if (equals == std::string_view::npos) {
      found.push_back(at(&line, "TEXT line", "no '=' and type list after the word: a run never looks for it"));
      continue;
    }
    const std::string_view flags = rest.substr(0, equals);
    // Just the first two characters are judged, in either case of the letter, so `:dx` passes. A
    // lone ':' is reported, and substr shortens itself to the one character there is.
    if (!flags.empty() && flags.front() == ':' && !(flags.size() >= 2 && (flags[1] == 'd' || flags[1] == 'D'))) {
      found.push_back(at(&line, "TEXT line",
                         "'" + std::string(flags.substr(0, 2)) +
                             "' after the word is not ':d': a run censors the word and keeps the message"));
    }
    // Blanks after the '=' are dropped first, so a list of only spaces or tabs counts as empty.
    std::string_view list = rest.substr(equals + 1);
    while (!list.empty() && (list.front() == ' ' || list.front() == '\t')) list.remove_prefix(1);
    if (list.empty()) {
      found.push_back(at(&line, "TEXT line", "an empty type list after the '=': a run never looks for the word"));
    }
  }
}

void check_values(const IniFile& profile, const std::vector<SectionLine>& lines, std::vector<Finding>& found) {
  if (const SectionLine* logfile = line_of(lines, "logfile")) {
    // An empty value is not reported, only one of exactly one character, which looks like a log
    // name but gives no log.
    if (profile.Get("logfile")[0] != '\0' && std::string(profile.Get("logfile")).size() == 1) {
      found.push_back(at(logfile, "bad value", "a log name of one character: a run keeps no log"));
    }
  }
  // Without a goodcolors line in the profile the value is not judged, as there is no line to show
  // for it.
  if (const SectionLine* goodcolors = line_of(lines, "goodcolors")) check_goodcolors(profile, goodcolors, found);
  check_text_lines(lines, found);
}

// --- Marking mode ----------------------------------------------------------------

void check_marking_mode(const std::vector<SectionLine>& lines, std::vector<Finding>& found) {
  for (const SectionLine& line : lines) {
    if (!line.held || line.continued) continue;
    // The prefix is tested here without the quote, so this takes in more lines than
    // check_text_lines does, and one TEXT line can get a finding from both.
    const bool text = ascii::starts_ignoring_case(line.text, "text.");
    const bool title = line.text.find('=') != std::string::npos &&
                       (ascii::equal_ignoring_case(ini::key_of(line.text, line.text.size()), "usertitles.good") ||
                        ascii::equal_ignoring_case(ini::key_of(line.text, line.text.size()), "usertitles.evil"));
    if (!text && !title) continue;
    found.push_back(at(&line, text ? "TEXT line" : "bad value",
                       "the section is in marking mode (no strip kinds and fixwwiv=no): a run copies no message, "
                       "so this line does nothing"));
  }
}

// --- Limits --------------------------------------------------------------------

void check_limits(const std::vector<SectionLine>& lines, std::vector<Finding>& found) {
  // Line numbers start at 1, so 0 matches none. The pieces of one long line share its number: a
  // line read as three pieces has two continued ones but gives a single finding.
  std::size_t last_long = 0;
  for (const SectionLine& line : lines) {
    if (line.continued && line.number != last_long) {
      last_long = line.number;
      found.push_back(at(&line, "limit",
                         "the line is longer than " + std::to_string(IniFile::kPieceMax) +
                             " characters: a run reads its first " + std::to_string(IniFile::kPieceMax) +
                             " as one line and the rest as another, so what follows is lost"));
    }
    // Continued pieces are left out, so a long line past the limit is not reported again for each
    // of its pieces.
    if (!line.held && !line.continued) {
      found.push_back(at(&line, "limit",
                         "past the first " + std::to_string(IniFile::kMaxLines) +
                             " lines of the section, which a run holds: a run never reads it"));
    }
  }
}

}  // namespace

// The packet is looked for before the roles are checked because check_roles needs its path.
// Findings come out in the order of the checks, not by line number, so one line can appear in
// several places.
std::vector<Finding> check_setup(RunContext& run, const std::vector<SectionLine>& lines, const std::string& packet_name,
                                 bool copy_mode) {
  std::vector<Finding> found;
  check_network(run, lines, found);
  std::vector<std::string> tried;
  const std::string packet = packet_found(run, packet_name, tried);
  if (packet.empty()) {
    std::string names;
    std::vector<std::string> shown;
    for (const std::string& path : tried) {
      const std::string native = native_separators(path);
      // Different names tried can become the same once their separators are native. Each is shown
      // once, in the order a run tries them.
      if (std::find(shown.begin(), shown.end(), native) != shown.end()) continue;
      shown.push_back(native);
      names += (names.empty() ? "" : ", ") + native;
    }
    found.push_back(at(nullptr, "packet", "no packet: a run looks for " + names + " and ends with status 1"));
  }
  check_roles(run, lines, packet, found);
  check_values(run.ini, lines, found);
  // A copy-mode run does use the TEXT and usertitles lines, so they are called idle only when the
  // caller says this is not one.
  if (!copy_mode) check_marking_mode(lines, found);
  check_limits(lines, found);
  return found;
}

std::string handler_program_problem(Platform& real, const std::string& program) {
  const Platform::ProgramLookup here = real.look_up_program(program, std::nullopt);
  // A name with a slash is not looked up along PATH, so the answer found here serves for cron as
  // well and the second look-up is skipped.
  const bool bare = program.find('/') == std::string::npos;
  const Platform::ProgramLookup cron = bare ? real.look_up_program(program, std::string(kCronPath)) : here;
  if (!here.found.empty() && !cron.found.empty()) return "";
  const std::string fails = ": a run says \"Spawn of '" + program + "' failed\"";
  // The test above has already returned when both look-ups succeed, so a program found here is one
  // that only cron misses.
  if (!here.found.empty()) {
    return "the program '" + program + "' is found on this PATH (" + here.found + ") but not on cron's PATH " +
           kCronPath + fails + " when cron starts it";
  }
  // The look-up here has failed by now. A file that exists but can't be executed is the more
  // useful thing to name, so it is preferred to "not found", with the one met here before the one
  // on cron's PATH.
  const std::string& not_executable = !here.not_executable.empty() ? here.not_executable : cron.not_executable;
  if (!not_executable.empty())
    return "the program '" + program + "' is " + not_executable + ", which is not executable" + fails;
  return "the program '" + program + "' is not found" + (bare ? " on PATH" : "") + fails;
}

}  // namespace pakwash::paktool
