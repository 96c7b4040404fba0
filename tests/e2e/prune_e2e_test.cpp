// paktool prune end to end: what goes by age, size and count, and what
// stays, byte for byte; a dry run writes nothing; a link stays a link and the
// file keeps its mode. Then the races: runs of four networks appending to one
// check file while prunes rewrite it, every copy counted; a prune killed at
// random moments while a run waits to append, the file the old one or the
// pruned one with the run's copies behind it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/packet/packet.h"
#include "tests/e2e/bbs_fixture.h"
#include "tests/e2e/e2e_helpers.h"
#include "tests/support/json_value.h"

namespace pakwash::testing {
namespace {

constexpr std::uint32_t kDay = 86400;

std::uint32_t now_stamp() { return static_cast<std::uint32_t>(std::time(nullptr)); }

// A record of exactly `extent` bytes, from user@system, of the date given.
PacketRecord copy_of(std::uint16_t user, std::uint16_t system, std::uint32_t stamp, std::size_t extent = 60,
                     std::uint16_t main_type = 15) {
  PacketRecord r = tools::text_record(main_type, 0, user, system, std::string(extent - kHeaderSize, 'x'));
  r.header.time_stamp = stamp;
  return r;
}

CommandResult paktool_in(const std::string& dir, Lines args, CommandOptions options = {}) {
  options.directory = dir;
  options.timeout = std::chrono::milliseconds(60000);
  args.insert(args.begin(), PAKTOOL_EXE);
  return run_command(args, options);
}

std::size_t lines_with(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class PruneE2E : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = tools::make_temp_dir("pakwash-prune"); }
  void TearDown() override { tools::remove_tree(dir_); }
  std::string dir_;
};

// Six copies from 400 days old to today, of 100 to 600 bytes, oldest first.
std::vector<PacketRecord> six_copies() {
  const std::uint32_t now = now_stamp();
  const std::uint32_t ages[] = {400, 100, 40, 10, 1, 0};
  std::vector<PacketRecord> records;
  for (std::size_t i = 0; i < 6; ++i) {
    records.push_back(copy_of(static_cast<std::uint16_t>(i + 1), 1, now - ages[i] * kDay, 100 * (i + 1)));
  }
  return records;
}

TEST_F(PruneE2E, TakesOutByAgeSizeAndCountAndKeepsTheRestByteForByte) {
  struct Case {
    Lines args;
    std::vector<std::size_t> kept;
  };
  const Case cases[] = {
      {{"--older-than", "30"}, {3, 4, 5}},
      {{"--keep", "2"}, {4, 5}},
      {{"--keep", "0"}, {}},
      {{"--keep-size", "1100"}, {4, 5}},
      {{"--keep-size", "1099"}, {5}},
      {{"--keep-size", "1K"}, {5}},
      {{"--keep-size", "599"}, {}},
      {{"--older-than", "50", "--keep", "4"}, {2, 3, 4, 5}},
      {{"--older-than", "5", "--keep", "1"}, {5}},
      {{"--keep", "3", "--keep-size", "1100"}, {4, 5}},
  };
  const std::vector<PacketRecord> records = six_copies();
  for (const Case& c : cases) {
    std::string args;
    for (const std::string& a : c.args) args += a + " ";
    SCOPED_TRACE(args);
    tools::write_file(dir_ + "/check.net", tools::encode_packet(records));
    Lines argv = {"prune"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back("check.net");
    const CommandResult r = paktool_in(dir_, argv);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file_in(dir_, "check.net"), joined(records, c.kept));
    EXPECT_EQ(lines_with(r.out, "pruned #"), records.size() - c.kept.size()) << r.out;
    EXPECT_NE(r.out.find(std::to_string(c.kept.size()) + (c.kept.size() == 1 ? " record (" : " records (")),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/check.net.prune$$"));
  }
}

TEST_F(PruneE2E, ADryRunSaysWhatWouldGoAndWritesNothing) {
  const std::vector<PacketRecord> records = six_copies();
  tools::write_file(dir_ + "/check.net", tools::encode_packet(records));
  const ino_t before = inode_of(dir_ + "/check.net");
  const CommandResult r = paktool_in(dir_, {"prune", "--dry-run", "--keep", "2", "check.net"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_with(r.out, "would prune #"), 4u) << r.out;
  EXPECT_NE(r.out.find("nothing was written (--dry-run)"), std::string::npos) << r.out;
  EXPECT_EQ(file_in(dir_, "check.net"), tools::encode_packet(records));
  EXPECT_EQ(inode_of(dir_ + "/check.net"), before);

  // Nothing to prune: the file is left alone, not written anew.
  const CommandResult none = paktool_in(dir_, {"prune", "--keep", "6", "check.net"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(inode_of(dir_ + "/check.net"), before);
  EXPECT_NE(none.out.find("0 records (0 bytes) pruned, 6 records (2100 bytes) left"), std::string::npos) << none.out;
}

TEST_F(PruneE2E, JsonGivesEachCopyThatWentAndASummary) {
  const std::vector<PacketRecord> records = six_copies();
  tools::write_file(dir_ + "/check.net", tools::encode_packet(records));
  const CommandResult r = paktool_in(dir_, {"prune", "--json", "--older-than", "30", "--keep", "2", "check.net"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<JsonValue> objects;
  std::size_t start = 0;
  for (std::size_t end = r.out.find('\n'); end != std::string::npos; start = end + 1, end = r.out.find('\n', start)) {
    const std::optional<JsonValue> object = parse_json(r.out.substr(start, end - start));
    ASSERT_TRUE(object) << r.out;
    objects.push_back(*object);
  }
  ASSERT_EQ(objects.size(), 5u) << r.out;
  const char* reasons[] = {"older-than", "older-than", "older-than", "keep"};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(objects[i]["record"].u64(), i + 1);
    EXPECT_EQ(objects[i]["from_user"].u64(), i + 1);
    EXPECT_EQ(objects[i]["size"].u64(), 100 * (i + 1));
    EXPECT_EQ(objects[i]["time_stamp"].u64(), records[i].header.time_stamp);
    EXPECT_EQ(objects[i]["reason"].text, reasons[i]);
  }
  EXPECT_EQ(objects[4]["pruned"].u64(), 4u);
  EXPECT_EQ(objects[4]["kept"].u64(), 2u);
  EXPECT_EQ(objects[4]["kept_bytes"].u64(), 1100u);
  EXPECT_EQ(file_in(dir_, "check.net"), joined(records, {4, 5}));
}

TEST_F(PruneE2E, ALinkStaysALinkAndTheFileKeepsItsModeAndATornTailGoes) {
  const std::vector<PacketRecord> records = six_copies();
  Bytes file = tools::encode_packet(records);
  const Bytes torn(file.begin(), file.begin() + 70);  // a killed run's torn copy: a header and a little
  file.insert(file.end(), torn.begin(), torn.end());
  tools::write_file(dir_ + "/check.net", file);
  ASSERT_EQ(::chmod((dir_ + "/check.net").c_str(), 0640), 0);
  ASSERT_EQ(::symlink("check.net", (dir_ + "/link.net").c_str()), 0);
  const CommandResult r = paktool_in(dir_, {"prune", "--keep", "3", "link.net"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("a torn copy of 70 bytes cut off its end"), std::string::npos) << r.out;
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ + "/link.net"));
  EXPECT_EQ(file_in(dir_, "check.net"), joined(records, {3, 4, 5}));
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/check.net").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(PruneE2E, BadUsageAndAMissingFileChangeNothing) {
  const Bytes original = tools::encode_packet(six_copies());
  tools::write_file(dir_ + "/check.net", original);
  const Lines bad[] = {
      {"prune", "check.net"},
      {"prune", "--keep", "x", "check.net"},
      {"prune", "--keep-size", "12X", "check.net"},
      {"prune", "--older-than", "-1", "check.net"},
      {"prune", "--keep", "1"},
      {"prune", "--keep", "1", "check.net", "other.net"},
      {"prune", "--bogus", "check.net"},
  };
  for (const Lines& args : bad) {
    SCOPED_TRACE(args.back());
    const CommandResult r = paktool_in(dir_, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Usage:"), std::string::npos) << r.err;
  }
  EXPECT_EQ(file_in(dir_, "check.net"), original);
  const CommandResult missing = paktool_in(dir_, {"prune", "--keep", "1", "nothere.net"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("Unable to open"), std::string::npos) << missing.err;
}

// --- Races with the runs that append -----------------------------------------

class PruneRacesE2E : public BbsTest {
 protected:
  CommandResult run_network(int network, const Lines& extra = {}) {
    CommandOptions options;
    options.directory = root_;
    options.unset_env.push_back("WWIV_NET");
    options.timeout = std::chrono::milliseconds(60000);
    Lines argv = {GetParam().executable, "-s0", "." + std::to_string(network)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return run_command(argv, options);
  }
};

// Who a copy is from: the tests give every message its own.
using Sender = std::pair<std::uint16_t, std::uint16_t>;
std::map<Sender, int> senders_in(const Bytes& file) {
  std::map<Sender, int> found;
  for (const Bytes& record : records_of(file)) {
    const net_header_rec h = decode_header(std::span<const std::uint8_t, kHeaderSize>(record.data(), kHeaderSize));
    ++found[{h.from_user, h.from_system}];
  }
  return found;
}

std::uint64_t whole_bytes(const Bytes& file) {
  std::uint64_t n = 0;
  for (const Bytes& record : records_of(file)) n += record.size();
  return n;
}

// Four networks share ../check.net; in each of 50 rounds each network's run
// deletes its SSMs (some of them years old) while prunes take the old copies
// out. Every deleted message ends up once in the check file, or in what a
// prune reported it took, and the file is whole records; copy mode and
// marking mode take turns.
TEST_P(PruneRacesE2E, RunsOfFourNetworksRacingPrunesLoseNoCopy) {
  constexpr int kNetworks = 4;
  constexpr int kRounds = 50;
  TreeOptions options;
  options.ini =
      ini_section("pakwash", {"version=2.14", "strip=ansi", "allusers=15", "outfile=../check.net"}) +
      ini_section("pakwash-2", {"version=2.14", "strip=", "fixwwiv=no", "allusers=15", "outfile=../check.net"});
  options.networks.clear();
  for (int n = 0; n < kNetworks; ++n) {
    options.networks.push_back(
        {"Net" + std::to_string(n), "net" + std::to_string(n) + "/", static_cast<std::uint16_t>(n + 1)});
  }
  make_tree(options);
  const std::uint32_t now = now_stamp();
  std::map<Sender, int> deleted;
  std::map<Sender, int> pruned;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto system = static_cast<std::uint16_t>(round + 1);
    for (int n = 0; n < kNetworks; ++n) {
      std::vector<PacketRecord> packet;
      for (int i = 0; i < 24; ++i) {
        const auto user = static_cast<std::uint16_t>(n * 1000 + i + 1);
        if (i % 3 == 0) {
          packet.push_back(copy_of(user, system, now, 200, 3));  // a post: kept
        } else {
          // SSMs, deleted: every fourth of them 10 years old.
          packet.push_back(copy_of(user, system, i % 4 == 1 ? now - 3650 * kDay : now, 80 + 16 * i));
          ++deleted[{user, system}];
        }
      }
      tools::write_file(path("net" + std::to_string(n) + "/LOCAL.NET"), tools::encode_packet(packet));
    }
    const Lines profile = round % 2 == 0 ? Lines{} : Lines{"-p2"};
    std::vector<CommandResult> results(kNetworks);
    std::vector<std::string> prune_outputs;
    std::vector<std::thread> threads;
    for (int n = 0; n < kNetworks; ++n) {
      threads.emplace_back([&, n] { results[n] = run_network(n, profile); });
    }
    threads.emplace_back([&] {
      for (int p = 0; p < 3; ++p) {
        if (!std::filesystem::exists(path("check.net"))) continue;
        const CommandResult r = paktool_in(root_, {"prune", "--json", "--older-than", "365", "check.net"});
        EXPECT_EQ(r.status, 0) << r.err;
        prune_outputs.push_back(r.out);
      }
    });
    for (std::thread& t : threads) t.join();
    for (int n = 0; n < kNetworks; ++n) EXPECT_EQ(results[n].status, 0) << results[n].err;
    for (const std::string& out : prune_outputs) {
      std::size_t start = 0;
      for (std::size_t end = out.find('\n'); end != std::string::npos; start = end + 1, end = out.find('\n', start)) {
        const std::optional<JsonValue> object = parse_json(out.substr(start, end - start));
        ASSERT_TRUE(object) << out;
        if (object->has("record")) {
          ++pruned[{static_cast<std::uint16_t>((*object)["from_user"].u64()),
                    static_cast<std::uint16_t>((*object)["from_system"].u64())}];
        }
      }
    }
    // No SSM is left for delivery in any packet.
    for (int n = 0; n < kNetworks; ++n) {
      for (const Bytes& record : records_of(file_in(root_, "net" + std::to_string(n) + "/LOCAL.NET"))) {
        EXPECT_NE(record[8] | (record[9] << 8), 15) << "network " << n;
      }
    }
  }
  const Bytes check = file_in(root_, "check.net");
  EXPECT_EQ(whole_bytes(check), check.size()) << "no torn copy";
  const std::map<Sender, int> in_file = senders_in(check);
  std::size_t lost = 0;
  std::size_t twice = 0;
  for (const auto& [sender, count] : deleted) {
    const auto f = in_file.find(sender);
    const auto p = pruned.find(sender);
    const int seen = (f == in_file.end() ? 0 : f->second) + (p == pruned.end() ? 0 : p->second);
    if (seen == 0) ++lost;
    if (seen > 1) ++twice;
  }
  EXPECT_EQ(lost, 0u);
  EXPECT_EQ(twice, 0u);
  EXPECT_EQ(in_file.size() + pruned.size(), deleted.size());
  EXPECT_GT(pruned.size(), 0u) << "the prunes took old copies";
}

// A prune killed at random moments while a run waits to append: the check
// file is the old one or the pruned one, whole, with the run's copies behind
// it, every time; a prune after the kill finds nothing in its way.
TEST_P(PruneRacesE2E, APruneKilledAtAnyMomentLosesNothingAndTearsNothing) {
  TreeOptions options;
  options.ini = ini_section("pakwash", {"version=2.14", "strip=ansi", "allusers=15", "outfile=../check.net"});
  options.networks = {{"Net0", "net0/", 1}};
  make_tree(options);
  const std::uint32_t now = now_stamp();
  // A check file large enough that a prune takes a while: 20,000 copies,
  // every other one ten years old.
  std::vector<PacketRecord> old;
  for (int i = 0; i < 20000; ++i) {
    old.push_back(copy_of(static_cast<std::uint16_t>(i % 60000 + 1), static_cast<std::uint16_t>(i / 60000 + 100),
                          i % 2 == 0 ? now - 3650 * kDay : now, 64 + (i % 7) * 8));
  }
  const Bytes whole = tools::encode_packet(old);
  std::vector<std::size_t> young;
  for (std::size_t i = 1; i < old.size(); i += 2) young.push_back(i);
  const Bytes pruned = joined(old, young);

  // The run's deletions, and the copies it appends.
  std::vector<PacketRecord> packet;
  std::vector<std::size_t> deleted;
  for (int i = 0; i < 12; ++i) {
    packet.push_back(copy_of(static_cast<std::uint16_t>(i + 1), 7, now, 90, i % 2 == 0 ? 15 : 3));
    if (i % 2 == 0) deleted.push_back(static_cast<std::size_t>(i));
  }
  const Bytes copies = joined(packet, deleted);

  // How long a prune takes here, to spread the kills over it.
  tools::write_file(path("check.net"), whole);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(paktool_in(root_, {"prune", "--older-than", "365", "check.net"}).status, 0);
  const auto took =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(file_in(root_, "check.net"), pruned);

  std::mt19937 random(20270102);
  std::uniform_int_distribution<long> moment(0, std::max<long>(took * 5 / 4, 1000));
  const int trials = 24;
  int old_kept = 0;
  int pruned_made = 0;
  for (int trial = 0; trial < trials; ++trial) {
    const long at = moment(random);
    SCOPED_TRACE("killed after " + std::to_string(at) + " us");
    tools::write_file(path("check.net"), whole);
    tools::write_file(path("net0/LOCAL.NET"), tools::encode_packet(packet));
    CommandResult killed;
    CommandResult run;
    std::thread prune_thread([&] {
      CommandOptions kill;
      kill.kill_after = std::chrono::microseconds(at);
      killed = paktool_in(root_, {"prune", "--older-than", "365", "check.net"}, kill);
    });
    std::thread run_thread([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(at / 2));
      run = run_network(0);
    });
    prune_thread.join();
    run_thread.join();
    EXPECT_EQ(run.status, 0) << run.err;
    const Bytes now_file = file_in(root_, "check.net");
    Bytes old_then = whole;
    old_then.insert(old_then.end(), copies.begin(), copies.end());
    Bytes pruned_then = pruned;
    pruned_then.insert(pruned_then.end(), copies.begin(), copies.end());
    // The run may also have appended before the prune took the lock: its
    // copies are then in the old file, and kept by the prune, as the newest.
    const bool is_old = now_file == old_then;
    const bool is_pruned = now_file == pruned_then;
    EXPECT_TRUE(is_old || is_pruned) << now_file.size() << " bytes; old " << old_then.size() << ", pruned "
                                     << pruned_then.size();
    old_kept += is_old;
    pruned_made += is_pruned;
  }
  EXPECT_GT(old_kept + pruned_made, 0);
  // What a killed prune left beside the file is no obstacle to the next.
  const CommandResult after = paktool_in(root_, {"prune", "--older-than", "365", "check.net"});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_FALSE(std::filesystem::exists(path("check.net.prune$$")));
}

// paktool restore rewrites a shared check file under its lock: runs of three
// networks append to ../check.net while restore takes its first record into
// the fourth network's packet, round after round. Every deleted message ends
// up once, in the check file or restored into that packet.
TEST_P(PruneRacesE2E, RestoreWhileRunsOfOtherNetworksAppendLosesNoCopy) {
  constexpr int kNetworks = 4;
  constexpr int kRounds = 20;
  TreeOptions options;
  options.ini = ini_section("pakwash", {"version=2.14", "strip=ansi", "allusers=15", "outfile=../check.net"});
  options.networks.clear();
  for (int n = 0; n < kNetworks; ++n) {
    options.networks.push_back(
        {"Net" + std::to_string(n), "net" + std::to_string(n) + "/", static_cast<std::uint16_t>(n + 1)});
  }
  make_tree(options);
  tools::write_file(path("net0/LOCAL.NET"), Bytes{});
  const std::uint32_t now = now_stamp();
  std::map<Sender, int> deleted;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto system = static_cast<std::uint16_t>(round + 1);
    for (int n = 1; n < kNetworks; ++n) {
      std::vector<PacketRecord> packet;
      for (int i = 0; i < 16; ++i) {
        const auto user = static_cast<std::uint16_t>(n * 1000 + i + 1);
        packet.push_back(copy_of(user, system, now, 70 + 8 * i));
        ++deleted[{user, system}];
      }
      tools::write_file(path("net" + std::to_string(n) + "/LOCAL.NET"), tools::encode_packet(packet));
    }
    std::vector<CommandResult> results(kNetworks);
    std::vector<std::thread> threads;
    for (int n = 1; n < kNetworks; ++n) {
      threads.emplace_back([&, n] { results[n] = run_network(n); });
    }
    threads.emplace_back([&] {
      for (int r = 0; r < 2; ++r) {
        if (!std::filesystem::exists(path("check.net")) || file_in(root_, "check.net").empty()) continue;
        const CommandResult restored = paktool_in(root_, {"restore", "check.net", "1", "--to", "net0/LOCAL.NET"});
        EXPECT_EQ(restored.status, 0) << restored.err;
      }
    });
    for (std::thread& t : threads) t.join();
    for (int n = 1; n < kNetworks; ++n) EXPECT_EQ(results[n].status, 0) << results[n].err;
  }
  const Bytes check = file_in(root_, "check.net");
  EXPECT_EQ(whole_bytes(check), check.size()) << "no torn copy";
  std::map<Sender, int> seen = senders_in(check);
  const std::map<Sender, int> restored = senders_in(file_in(root_, "net0/LOCAL.NET"));
  for (const auto& [sender, count] : restored) seen[sender] += count;
  std::size_t lost = 0;
  std::size_t twice = 0;
  for (const auto& [sender, count] : deleted) {
    const auto f = seen.find(sender);
    if (f == seen.end()) ++lost;
    if (f != seen.end() && f->second > 1) ++twice;
  }
  EXPECT_EQ(lost, 0u);
  EXPECT_EQ(twice, 0u);
  EXPECT_GT(restored.size(), 0u) << "restore took records";
}

// checkdays=N: a run prunes its own check file at its end, by age; without
// the key (or with a value that is no number from 1) it leaves it alone.
TEST_P(PruneRacesE2E, CheckdaysPrunesTheRunsOwnCheckFileAtItsEnd) {
  const std::uint32_t now = now_stamp();
  const std::vector<PacketRecord> earlier = {copy_of(1, 9, now - 400 * kDay), copy_of(2, 9, now - 10 * kDay),
                                             copy_of(3, 9, now - 100 * kDay)};
  const std::vector<PacketRecord> packet = {copy_of(4, 9, now - 500 * kDay), copy_of(5, 9, now, 200, 3),
                                            copy_of(6, 9, now)};
  struct Case {
    const char* line;
    std::vector<std::size_t> earlier_kept;  // of `earlier`
    std::vector<std::size_t> copies_kept;   // of this run's copies: packet records 0 and 2
  };
  const Case cases[] = {
      {"checkdays=30", {1}, {2}},         {"checkdays=1000", {0, 1, 2}, {0, 2}}, {"", {0, 1, 2}, {0, 2}},
      {"checkdays=0", {0, 1, 2}, {0, 2}}, {"checkdays=soon", {0, 1, 2}, {0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TreeOptions options;
    Lines ini = {"version=2.14", "strip=ansi", "allusers=15", "logfile=pakwash.log"};
    if (*c.line != '\0') ini.push_back(c.line);
    options.ini = ini_section("pakwash", ini);
    options.records = packet;
    tools::remove_tree(root_);
    std::filesystem::create_directories(root_);
    make_tree(options);
    tools::write_file(path("net/check.net"), tools::encode_packet(earlier));
    const CommandResult r = run_network(0);
    EXPECT_EQ(r.status, 0) << r.err;
    Bytes want = joined(earlier, c.earlier_kept);
    const Bytes copies = joined(packet, c.copies_kept);
    want.insert(want.end(), copies.begin(), copies.end());
    EXPECT_EQ(file_in(root_, "net/check.net"), want);
    const bool pruned = c.earlier_kept.size() < earlier.size();
    EXPECT_EQ(text_in(root_, "net/pakwash.log").find("Pruned 3 copies") != std::string::npos, pruned)
        << text_in(root_, "net/pakwash.log");
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, PruneRacesE2E, ::testing::ValuesIn(kBuilds), build_name);

}  // namespace
}  // namespace pakwash::testing
