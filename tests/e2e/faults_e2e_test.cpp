// Faults end to end: both executables are killed at random moments, run out
// of disk, and are fed hostile packets and hostile profiles, in temporary BBS
// trees. What must hold every time: the packet is the old one or the finished
// one, nothing leaves it without a copy in the check file (or a handler that
// took it), and wwiv.ini is the old file or a sane rewrite of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/packet/packet.h"
#include "tests/e2e/bbs_fixture.h"
#include "tests/e2e/e2e_helpers.h"
#include "tests/support/parallel_trials.h"

namespace pakwash::testing {
namespace {

using std::chrono::microseconds;

// Every strip kind but ANSITAG, colour ranges, user titles good and evil,
// TEXT words that censor and one that deletes, deletion rules by name, by
// number and by type, and a handler for email by name and for one alpha
// subtype: every way a record can change or leave the packet.
const Lines kRichLines = {
    "version=2.14",
    "strip=ansi tag fixwwiv path bell hicolor usertitle hiascii",
    "goodcolors=09",
    "nostrip=26/ANSIART",
    "usertitles.good=SYSOP;MODERATOR",
    "usertitles.evil=WAREZ",
    "TEXT.\"modem\"=ALL",
    "TEXT.\"callout\"=3 26",
    "TEXT.\"for sale\":d=ALL",
    "\"Dark Avenger\"@*=ALL",
    "13@1313=ALL",
    "allusers=1",
    "mailto.\"Sysop\"=true",
    "postto.\"TRADEWAR\"=true",
    "logfile=pakwash.log",
};
// The same in marking mode: nothing is stripped, records are only marked.
Lines marking(Lines lines) {
  lines[1] = "strip=";
  lines[2] = "fixwwiv=no";
  return lines;
}

constexpr std::uint32_t kTrafficSeed = 7;

Bytes joined(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// "" when the two are the same, else where they part: a readable failure
// for files of megabytes.
std::string difference(const Bytes& got, const Bytes& want) {
  if (got == want) return "";
  const auto parted = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  return std::to_string(got.size()) + " bytes instead of " + std::to_string(want.size()) + ", first different at " +
         std::to_string(parted.first - got.begin());
}

bool starts_with(const Bytes& whole, const Bytes& prefix) {
  return whole.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

// The whole records at the start of a packet-format file: how many, and the
// bytes they cover.
struct WholeRecords {
  std::size_t count = 0;
  std::uint64_t length = 0;
};
WholeRecords whole_records(const Bytes& file) {
  WholeRecords whole;
  while (file.size() - whole.length >= kHeaderSize) {
    const net_header_rec h =
        decode_header(std::span<const std::uint8_t, kHeaderSize>(file.data() + whole.length, kHeaderSize));
    const std::uint64_t extent = record_extent(h);
    if (extent > file.size() - whole.length) break;
    whole.length += extent;
    ++whole.count;
  }
  return whole;
}

// The runs that are killed at random moments wait a millisecond before each
// record: the pass's length is then a matter of sleeps rather than of how
// busy the machine is, so that a moment drawn from the paced run's length
// falls inside every trial, also on a loaded machine.
const std::vector<std::string> kPaced = {"-s1"};

// The trials of a run killed at random moments: a few, placed one in each
// equal part of the run so that together they cover all of it, in the usual
// suite; many more with PAKWASH_LONG_FAULTS=1, as the CTest label "long"
// runs them (configure with -DPAKWASH_LONG_TESTS=ON).
bool long_form() {
  const char* value = std::getenv("PAKWASH_LONG_FAULTS");
  return value != nullptr && std::string(value) == "1";
}

// How long a run paced with kPaced lasts, reckoned without one: the time of
// an unpaced run of the same tree and that of as many 1 ms pauses as there
// are records, a tenth of them timed here. A paced clean run would take
// nearly as long as the trials that follow it, which run side by side.
microseconds paced_length(microseconds unpaced, std::size_t records) {
  const std::size_t timed = std::max<std::size_t>(records / 10, 1);
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < timed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto pauses = std::chrono::duration_cast<microseconds>(std::chrono::steady_clock::now() - start);
  return unpaced + pauses * static_cast<long long>(records) / static_cast<long long>(timed);
}

// `count` moments from `from` to `to` microseconds, one drawn in each of
// `count` equal parts: no part of the run is left without a trial.
std::vector<long long> spread_moments(std::mt19937& rng, int count, long long from, long long to) {
  std::vector<long long> moments;
  const long long width = std::max(1LL, (to - from) / count);
  for (int i = 0; i < count; ++i) {
    std::uniform_int_distribution<long long> part(from + i * width, from + (i + 1) * width - 1);
    moments.push_back(part(rng));
  }
  return moments;
}

class FaultsE2E : public BbsTest {
 protected:
  // A tree for this build in root_/name, made afresh.
  std::string tree_at(const std::string& name, TreeOptions options) {
    options.os2_records = GetParam().os2_records;
    const std::string dir = root_ + "/" + name;
    tools::remove_tree(dir);
    std::filesystem::create_directories(dir);
    tools::write_tree(dir, options);
    return dir;
  }
  CommandResult run_in(const std::string& dir, const Lines& args, CommandOptions options = {}) {
    options.directory = dir;
    options.unset_env.push_back("WWIV_NET");
    // A run that fails pauses before it ends, as on a screen: here a
    // twentieth of it (no handler here has a time limit).
    options.set_env["PAKWASH_TEST_WAIT_DIVISOR"] = "20";
    Lines argv = {GetParam().executable};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, options);
  }
  static bool present(const std::string& dir, const std::string& relative) {
    return std::filesystem::exists(dir + "/" + relative);
  }
};

// --- Killed mid-run ---------------------------------------------------------

// Sections of other programs around ours, `count` of them: a large wwiv.ini
// takes a while to rewrite.
std::string other_sections(int count) {
  std::string text;
  for (int s = 0; s < count; ++s) {
    text += "[other-" + std::to_string(s) + "]\r\n";
    for (int k = 0; k < 60; ++k)
      text += "key" + std::to_string(k) + "=some value of a setting for section " + std::to_string(s) + "\r\n";
    text += "\r\n";
  }
  return text;
}

TEST_P(FaultsE2E, KilledAtRandomMomentsTheOldPacketOrTheFinishedOneIsThere) {
  // The profile needs its version line brought up to date, so that the run
  // ends by rewriting a wwiv.ini of some size after the packet is replaced.
  Lines lines = kRichLines;
  lines[0] = "version=2.10";
  TreeOptions options;
  const std::string others = other_sections(150);
  options.ini = others + ini_section("pakwash", lines) + "\r\n" + others;
  options.records = traffic(1500, kTrafficSeed);  // a few megabytes: the pass takes a while
  const Bytes old_packet = tools::encode_packet(options.records);
  ASSERT_GT(old_packet.size(), 2u << 20);

  // The finished result, from a clean run on a copy of the tree; the length
  // of a paced run spreads the kills over the whole run.
  const std::string clean = tree_at("clean", options);
  const auto started = std::chrono::steady_clock::now();
  const CommandResult done = run_in(clean, {"-s0"});
  const auto duration = paced_length(
      std::chrono::duration_cast<microseconds>(std::chrono::steady_clock::now() - started), options.records.size());
  ASSERT_EQ(done.status, 0) << done.err;
  const Bytes finished = file_in(clean, "net/LOCAL.NET");
  const Bytes finished_check = file_in(clean, "net/check.net");
  ASSERT_NE(finished, old_packet) << "the pass must change the packet";
  ASSERT_GT(whole_records(finished_check).count, 10u) << "the pass must delete records";
  const std::string rewritten = tools::read_text(clean + "/wwiv.ini");
  ASSERT_NE(rewritten, options.ini);

  // Moments spread over the whole run, and as many again in its last part,
  // where the copies and the new packet are flushed and the packet is
  // replaced (long form: twenty and ten).
  std::mt19937 rng(20261221);
  std::vector<long long> moments = spread_moments(rng, long_form() ? 20 : 6, 0, duration.count() * 6 / 5);
  for (const long long moment :
       spread_moments(rng, long_form() ? 10 : 4, duration.count() * 4 / 5, duration.count() * 11 / 10))
    moments.push_back(moment);
  // The trials run side by side, each in a tree of its own: their runs are
  // paced by sleeps, and each is timed from its own start.
  std::atomic<int> killed = 0, killed_old = 0, killed_finished = 0, temp_left = 0, torn_copies = 0;
  std::vector<std::string> dirs;
  for (std::size_t trial = 0; trial < moments.size(); ++trial)
    dirs.push_back(tree_at("trial" + std::to_string(trial), options));
  run_trials_side_by_side(moments.size(), [&](std::size_t trial) {
    const microseconds delay(moments[trial]);
    SCOPED_TRACE("trial " + std::to_string(trial) + ", kill after " + std::to_string(delay.count()) + " us");
    const std::string& dir = dirs[trial];
    CommandOptions cut;
    cut.kill_after = delay;
    const CommandResult r = run_in(dir, kPaced, cut);
    if (r.killed) {
      ++killed;
    } else {
      ASSERT_EQ(r.status, 0) << r.err;
    }

    const Bytes packet = file_in(dir, "net/LOCAL.NET");
    const bool is_old = packet == old_packet;
    ASSERT_TRUE(is_old || packet == finished)
        << "the packet is neither the old one nor the finished one (" << packet.size() << " bytes)";
    // The copies are written in order and flushed before the new packet
    // takes the packet's name.
    const Bytes check = file_in(dir, "net/check.net");
    if (is_old) {
      EXPECT_TRUE(starts_with(finished_check, check)) << "check.net holds " << check.size() << " bytes";
    } else {
      EXPECT_EQ(difference(check, finished_check), "");
    }
    // The profile is rewritten last, whole or not at all.
    const std::string ini = tools::read_text(dir + "/wwiv.ini");
    ASSERT_TRUE(ini == options.ini || ini == rewritten) << "wwiv.ini is damaged (" << ini.size() << " bytes)";
    if (ini == rewritten) {
      EXPECT_FALSE(is_old) << "the profile was rewritten before the packet was replaced";
    }
    if (r.killed) (is_old ? killed_old : killed_finished)++;
    if (present(dir, "net/LOCAL.N$$")) ++temp_left;
    if (whole_records(check).length != check.size()) ++torn_copies;

    if (!r.killed) return;  // it finished before its moment came

    // The next run finds no stale lock and writes its own LOCAL.N$$ over
    // whatever the killed one left.
    const CommandResult next = run_in(dir, {"-s0"});
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_FALSE(present(dir, "net/LOCAL.N$$"));
    if (is_old) {
      EXPECT_EQ(difference(file_in(dir, "net/LOCAL.NET"), finished), "");
      // Copies of a run cut off come again; the finished run's copies follow.
      // A copy the kill tore is cut off first: its message is still in the
      // packet, so it is copied again whole.
      const Bytes whole(check.begin(), check.begin() + static_cast<std::ptrdiff_t>(whole_records(check).length));
      EXPECT_EQ(difference(file_in(dir, "net/check.net"), joined(whole, finished_check)), "");
    }
  });
  EXPECT_GT(killed.load(), 0) << "no trial was cut off";
  RecordProperty("killed_with_old_packet", killed_old.load());
  RecordProperty("killed_with_finished_packet", killed_finished.load());
  RecordProperty("local_n_left", temp_left.load());
  RecordProperty("check_file_torn", torn_copies.load());
  RecordProperty("paced_run_us", static_cast<int>(duration.count()));
}

TEST_P(FaultsE2E, KilledInMarkingModeEveryRecordIsAsItWasOrMarkedWithItsCopyKept) {
  TreeOptions options;
  options.ini = ini_section("pakwash", marking(kRichLines));
  options.records = traffic(1500, kTrafficSeed);
  const Bytes old_packet = tools::encode_packet(options.records);
  std::vector<std::uint64_t> offsets;  // where each record starts
  for (std::uint64_t at = 0; const PacketRecord& record : options.records) {
    offsets.push_back(at);
    at += tools::encode_record(record).size();
  }

  const std::string clean = tree_at("clean", options);
  const auto started = std::chrono::steady_clock::now();
  const CommandResult done = run_in(clean, {"-s0"});
  const auto duration = paced_length(
      std::chrono::duration_cast<microseconds>(std::chrono::steady_clock::now() - started), options.records.size());
  ASSERT_EQ(done.status, 0) << done.err;
  const Bytes finished = file_in(clean, "net/LOCAL.NET");
  const Bytes finished_check = file_in(clean, "net/check.net");
  // The records the finished run marks, in order, and whether each went to
  // the check file (deleted) or to a handler.
  struct Marked {
    std::size_t index;
    bool copied;
  };
  std::vector<Marked> marked;
  std::uint64_t next_copy = 0;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    if (finished[offsets[i] + 8] == old_packet[offsets[i] + 8] &&
        finished[offsets[i] + 9] == old_packet[offsets[i] + 9])
      continue;
    const Bytes record = tools::encode_record(options.records[i]);
    const bool copied = finished_check.size() - next_copy >= record.size() &&
                        std::equal(record.begin(), record.end(), finished_check.begin() + next_copy);
    if (copied) next_copy += record.size();
    marked.push_back({i, copied});
  }
  ASSERT_EQ(next_copy, finished_check.size()) << "every copy belongs to a marked record";
  ASSERT_GT(marked.size(), 20u);
  ASSERT_TRUE(std::any_of(marked.begin(), marked.end(), [](const Marked& m) { return !m.copied; }))
      << "a handler must take a message";

  std::mt19937 rng(1812);
  const std::vector<long long> moments = spread_moments(rng, long_form() ? 30 : 8, 0, duration.count() * 11 / 10);
  std::atomic<int> killed = 0;
  std::vector<std::string> dirs;
  for (std::size_t trial = 0; trial < moments.size(); ++trial)
    dirs.push_back(tree_at("trial" + std::to_string(trial), options));
  run_trials_side_by_side(moments.size(), [&](std::size_t trial) {
    const microseconds delay(moments[trial]);
    SCOPED_TRACE("trial " + std::to_string(trial) + ", kill after " + std::to_string(delay.count()) + " us");
    const std::string& dir = dirs[trial];
    CommandOptions cut;
    cut.kill_after = delay;
    const CommandResult r = run_in(dir, kPaced, cut);
    if (r.killed) {
      ++killed;
    } else {
      ASSERT_EQ(r.status, 0) << r.err;
    }
    const Bytes packet = file_in(dir, "net/LOCAL.NET");
    const Bytes check = file_in(dir, "net/check.net");
    ASSERT_EQ(packet.size(), old_packet.size());
    // Only marks of the finished run are there, and no other byte changes.
    // A handed-off record is marked at once; a deleted one only once its
    // copy is on disk, so the marks need not be the first ones of the walk.
    Bytes expected = old_packet;
    std::uint64_t copies_needed = 0;  // the copies up to the last marked deleted record
    std::uint64_t copies_before = 0;
    std::size_t marks = 0;
    for (const Marked& m : marked) {
      const std::uint64_t at = offsets[m.index];
      const std::uint64_t copy = m.copied ? tools::encode_record(options.records[m.index]).size() : 0;
      copies_before += copy;
      if (packet[at + 8] != 0xFF || packet[at + 9] != 0xFF) continue;
      expected[at + 8] = expected[at + 9] = 0xFF;
      ++marks;
      if (m.copied) copies_needed = copies_before;
    }
    ASSERT_EQ(difference(packet, expected), "") << marks << " records marked";
    // Each marked record that was deleted has its copy, and so has every
    // deleted record before it: the copies go in the order of the walk.
    EXPECT_TRUE(starts_with(finished_check, check));
    EXPECT_GE(check.size(), copies_needed) << marks << " records marked";
  });
  EXPECT_GT(killed.load(), 0) << "no trial was cut off";
}

TEST_P(FaultsE2E, WhatAKilledRunLeftBehindIsWrittenOverNeverAddedTo) {
  TreeOptions options;
  options.ini = ini_section("pakwash", kRichLines);
  options.records = traffic(300, kTrafficSeed);
  const Bytes old_packet = tools::encode_packet(options.records);
  const std::string clean = tree_at("clean", options);
  const CommandResult done = run_in(clean, {"-s0"});
  ASSERT_EQ(done.status, 0) << done.err;
  ASSERT_NE(done.out.find("found. Executing: "), std::string::npos) << "a handler must take a message";

  // A killed run's LOCAL.N$$ and hand-off file, both longer than anything
  // this run writes into them.
  const std::string dir = tree_at("left", options);
  tools::write_file(dir + "/net/LOCAL.N$$", joined(old_packet, Bytes(100000, 0xEE)));
  tools::write_file(dir + "/net/P-WNETD.NET", Bytes(300000, 0xDD));
  const CommandResult r = run_in(dir, {"-s0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(difference(file_in(dir, "net/LOCAL.NET"), file_in(clean, "net/LOCAL.NET")), "");
  EXPECT_EQ(difference(file_in(dir, "net/check.net"), file_in(clean, "net/check.net")), "");
  EXPECT_FALSE(present(dir, "net/LOCAL.N$$"));
  EXPECT_FALSE(present(dir, "net/P-WNETD.NET"));
}

// A run killed in the middle of writing a large copy leaves the first part of
// that record at the end of check.net (the kernel stops a write to a file
// between pages when the process is killed; a crash of the machine can do the
// same). Were the next run to append its copies after those bytes, a reader
// that walks check.net as a packet would take them into the torn record's
// body. The next run walks the headers when it opens the file and cuts the
// torn tail off first: its message is still in the packet, since a record
// leaves the packet only once its copy is whole. The cut is logged.
TEST_P(FaultsE2E, ACopyTornByAKilledRunDoesNotSwallowTheNextRunsCopies) {
  PacketRecord doomed = tools::text_record(3, 0, 13, 1313, tools::text_body("", "Title", "Spammer #13", "Buy!\r\n"));
  PacketRecord big = doomed;
  big.body += std::string(20000, 'x');
  const Bytes earlier = tools::encode_record(doomed);  // a whole copy of an earlier run
  Bytes torn = tools::encode_record(big);
  torn.resize(8192);  // the first two pages of a larger copy

  TreeOptions options;
  options.ini = ini_section("pakwash", kRichLines);
  options.records = {doomed};
  const std::string dir = tree_at("torn", options);
  tools::write_file(dir + "/net/check.net", joined(earlier, torn));
  const CommandResult r = run_in(dir, {"-s0"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Bytes check = file_in(dir, "net/check.net");
  EXPECT_EQ(whole_records(check).length, check.size()) << "check.net is no longer a sequence of records";
  EXPECT_EQ(whole_records(check).count, 2u);
  EXPECT_EQ(difference(check, joined(earlier, tools::encode_record(doomed))), "");
  EXPECT_NE(
      text_in(dir, "net/pakwash.log").find("Cut a torn copy of 8192 bytes off the end of check file net/check.net"),
      std::string::npos);
}

TEST_P(FaultsE2E, ProfileRewriteKilledAtRandomMomentsLeavesTheOldFileOrTheNewOne) {
  // A large wwiv.ini whose section needs the version upgrade, so that Close
  // rewrites it, and a small packet: most of the run is the profile.
  const std::string others = other_sections(400);
  TreeOptions options;
  options.ini =
      others + ini_section("pakwash", {"version=2.10", "strip=tag bell", "logfile=pakwash.log"}) + "\r\n" + others;
  options.records = traffic(20, kTrafficSeed);
  ASSERT_GT(options.ini.size(), 2u << 20);

  const std::string clean = tree_at("clean", options);
  const auto started = std::chrono::steady_clock::now();
  const CommandResult done = run_in(clean, {"-s0"});
  const auto duration = std::chrono::duration_cast<microseconds>(std::chrono::steady_clock::now() - started);
  ASSERT_EQ(done.status, 0) << done.err;
  const std::string rewritten = tools::read_text(clean + "/wwiv.ini");
  ASSERT_NE(rewritten, options.ini);
  ASSERT_NE(rewritten.find("version=2.14\r\n"), std::string::npos);

  std::mt19937 rng(1994);
  std::uniform_int_distribution<long long> moment(0, duration.count() * 6 / 5);
  int killed = 0, old_file = 0, new_file = 0;
  for (int trial = 0; trial < 30; ++trial) {
    const microseconds delay(moment(rng));
    SCOPED_TRACE("trial " + std::to_string(trial) + ", kill after " + std::to_string(delay.count()) + " us");
    const std::string dir = tree_at("trial", options);
    CommandOptions cut;
    cut.kill_after = delay;
    const CommandResult r = run_in(dir, {"-s0"}, cut);
    if (r.killed) {
      ++killed;
    } else {
      ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string ini = tools::read_text(dir + "/wwiv.ini");
    ASSERT_TRUE(ini == options.ini || ini == rewritten) << "wwiv.ini is damaged (" << ini.size() << " bytes)";
    (ini == options.ini ? old_file : new_file)++;
  }
  EXPECT_GT(killed, 0) << "no trial was cut off";
  RecordProperty("old_file", old_file);
  RecordProperty("new_file", new_file);
}

// --- A full disk ------------------------------------------------------------

TEST_P(FaultsE2E, FullDiskWhileTheNewPacketIsWrittenLeavesThePacketAndSaysWhy) {
  TreeOptions options;
  options.ini = ini_section("pakwash", kRichLines);
  options.records = traffic(600, kTrafficSeed);
  const Bytes old_packet = tools::encode_packet(options.records);
  const std::string clean = tree_at("clean", options);
  ASSERT_EQ(run_in(clean, {"-s0"}).status, 0);
  const std::uint64_t new_size = file_in(clean, "net/LOCAL.NET").size();
  ASSERT_GT(new_size, 1u << 20) << "the new packet must fill more than the writer's buffer";
  const std::uint64_t check_size = file_in(clean, "net/check.net").size();
  const std::uint64_t log_size = file_in(clean, "net/pakwash.log").size();

  // Limits below the new packet's size, and above what the check file and
  // the log need: only LOCAL.N$$ runs out of room.
  const std::uint64_t floor = std::max(check_size, log_size) + 4096;
  ASSERT_LT(floor, new_size / 2);
  for (const std::uint64_t limit : {floor, std::uint64_t{1} << 20, (std::uint64_t{1} << 20) + 1, new_size - 1}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    const std::string dir = tree_at("full", options);
    CommandOptions limited;
    limited.file_size_limit = limit;
    const CommandResult r = run_in(dir, {"-s0"}, limited);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(difference(file_in(dir, "net/LOCAL.NET"), old_packet), "");
    const std::string reason = "Unable to write net/LOCAL.N$$: File too large";
    EXPECT_NE(r.err.find(reason + "\n"), std::string::npos) << r.err;
    // The log ends with the failure, not with the summary of a finished run.
    const std::string log = tools::read_text(dir + "/net/pakwash.log");
    EXPECT_EQ(log.find("Deleted "), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with(reason + "\r\n") || log.ends_with("The pass over net/local.net did not complete.\r\n"))
        << log.substr(log.size() - std::min<std::size_t>(log.size(), 300));
    EXPECT_TRUE(present(dir, "net/LOCAL.N$$")) << "the partial new packet is kept for inspection";
    // The copies made so far are whole records, in order: the next run
    // makes them once more, and none is lost.
    const Bytes check = file_in(dir, "net/check.net");
    EXPECT_TRUE(starts_with(file_in(clean, "net/check.net"), check));
    EXPECT_EQ(whole_records(check).length, check.size());
    EXPECT_EQ(r.err.find("Run Time:"), std::string::npos) << "a failed run does not end as a finished one";
  }
}

TEST_P(FaultsE2E, FullDiskWhileTheCheckFileIsWrittenKeepsTheMessagesInThePacket) {
  // Posts from 13@1313 are deleted by number, and only they. The check file
  // is grown beforehand to just below the limit, so that it, and nothing
  // else, runs out of room.
  auto post = [](std::uint16_t user, std::uint16_t system, const std::string& text) {
    PacketRecord r =
        tools::text_record(3, 0, user, system, tools::text_body("", "Title", "Someone #" + std::to_string(user), text));
    r.systems = {1, 2, 3};
    return r;
  };
  const std::vector<PacketRecord> records = {
      post(5, 50, "Hello \x1b[1mthere\x1b[0m\r\n"),
      post(13, 1313, "Spam\x07 spam spam\r\n"),
      post(6, 60, "plain\r\n"),
      post(13, 1313, std::string(5000, 'x') + "\r\n"),
  };
  const std::uint64_t limit = 64 * 1024;
  // Someone's earlier copies: one whole record, so that the check file ends
  // with a whole record as a check file does.
  const Bytes grown = tools::encode_record(tools::text_record(3, 0, 1, 1, std::string(limit - 20 - kHeaderSize, 'c')));
  ASSERT_EQ(grown.size(), limit - 20);
  for (const bool copy_mode : {true, false}) {
    SCOPED_TRACE(copy_mode ? "copy mode" : "marking mode");
    const Lines lines = copy_mode ? kRichLines : marking(kRichLines);
    TreeOptions options;
    options.records = records;
    // What the packet becomes when neither post is deleted: the same profile
    // without the rule that deletes them.
    Lines without_rule = lines;
    std::erase(without_rule, std::string("13@1313=ALL"));
    options.ini = ini_section("pakwash", without_rule);
    const std::string reference = tree_at("reference", options);
    ASSERT_EQ(run_in(reference, {"-s0"}).status, 0);

    options.ini = ini_section("pakwash", lines);
    const std::string dir = tree_at("full", options);
    tools::write_file(dir + "/net/check.net", grown);
    CommandOptions limited;
    limited.file_size_limit = limit;
    const CommandResult r = run_in(dir, {"-s0"}, limited);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(difference(file_in(dir, "net/LOCAL.NET"), file_in(reference, "net/LOCAL.NET")), "") << "both posts stay";
    EXPECT_EQ(difference(file_in(dir, "net/check.net"), grown), "") << "nothing of a cut copy is left behind";
    const std::string reason = "Unable to write check file net/check.net: File too large";
    const std::string log = tools::read_text(dir + "/net/pakwash.log");
    std::size_t on_stderr = 0, in_log = 0;
    for (std::size_t at = r.err.find(reason + "\n"); at != std::string::npos; at = r.err.find(reason + "\n", at + 1))
      ++on_stderr;
    for (std::size_t at = log.find(reason + "\r\n"); at != std::string::npos; at = log.find(reason + "\r\n", at + 1))
      ++in_log;
    EXPECT_EQ(on_stderr, 2u) << r.err;
    EXPECT_EQ(in_log, 2u) << log;
    EXPECT_EQ(r.err.find("Deleted 3/0"), std::string::npos) << "no deletion is announced";
    EXPECT_EQ(log.find("Kilt"), std::string::npos) << log;
  }
}

// --- Hostile headers --------------------------------------------------------

// A record whose header fields are set as given, whatever the bytes after it.
Bytes raw_record(std::uint16_t main_type, std::uint16_t list_count, std::uint32_t body_length, const Bytes& after,
                 std::uint16_t from_user = 9, std::uint16_t from_system = 99) {
  net_header_rec h;
  h.main_type = main_type;
  h.from_user = from_user;
  h.from_system = from_system;
  h.list_count = list_count;
  h.body_length = body_length;
  const HeaderBytes header = encode_header(h);
  Bytes bytes(header.begin(), header.end());
  bytes.insert(bytes.end(), after.begin(), after.end());
  return bytes;
}

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

const std::string kDirtyText = tools::text_body("", "Title", "Joe #9 @99", "Hi \x1b[1mthere\x07 modem\r\n");

TEST_P(FaultsE2E, HostileHeadersNeitherCrashNorAllocateByTheHeaderAndTheirBytesAreCarried) {
  const std::vector<PacketRecord> normal = traffic(40, 3);
  const Bytes normal_bytes = tools::encode_packet(normal);

  PacketRecord wide = tools::text_record(3, 0, 9, 99, kDirtyText);
  wide.systems.assign(65535, 0x0101);
  PacketRecord narrow = wide;
  narrow.systems = {0x0101};

  struct Case {
    const char* name;
    Bytes hostile;      // placed after the normal records
    bool damaged_tail;  // carried unchanged and left alone, and named
  };
  const Case cases[] = {
      {"list_count 65535, cut short", raw_record(3, 65535, 100, Bytes(500, 1)), true},
      {"body_length 0xFFFFFFFF", raw_record(3, 0, 0xFFFFFFFFu, text_bytes(kDirtyText)), true},
      {"list_count 65535 and body_length 0xFFFFFFFF", raw_record(26, 65535, 0xFFFFFFFFu, Bytes(300, 0)), true},
      {"body shorter than declared", raw_record(3, 0, 5000, text_bytes(kDirtyText)), true},
      {"type 26, cut short, no NUL", raw_record(26, 0, 4000, text_bytes("GENCHAT \x1b[1m hi modem\x07")), true},
      {"type 7, cut short in the addressee", raw_record(7, 0, 100, text_bytes("Sys")), true},
      {"a header cut short", Bytes(17, 0xFF), true},
  };
  for (const bool copy_mode : {true, false}) {
    const Lines lines = copy_mode ? kRichLines : marking(kRichLines);
    TreeOptions options;
    options.ini = ini_section("pakwash", lines);
    options.records = normal;
    const std::string reference = tree_at("reference", options);
    ASSERT_EQ(run_in(reference, {"-s0"}).status, 0);
    const Bytes ref_packet = file_in(reference, "net/LOCAL.NET");
    const Bytes ref_check = file_in(reference, "net/check.net");

    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (copy_mode ? ", copy mode" : ", marking mode"));
      const std::string dir = tree_at("hostile", options);
      tools::write_file(dir + "/net/LOCAL.NET", joined(normal_bytes, c.hostile));
      CommandOptions bounded;
      // A header's sizes must not turn into memory: 4 GB of body would not
      // fit under the limit, nor under the sanitizer's largest allocation.
      if (kSanitized) {
        const char* asan = std::getenv("ASAN_OPTIONS");
        bounded.set_env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":max_allocation_size_mb=256";
      } else {
        bounded.address_space_limit = 512ul << 20;
      }
      const CommandResult r = run_in(dir, {"-s0"}, bounded);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_LT(r.max_rss_kb, kSanitized ? 400 * 1024 : 64 * 1024);
      EXPECT_EQ(difference(file_in(dir, "net/LOCAL.NET"), joined(ref_packet, c.hostile)), "");
      EXPECT_EQ(difference(file_in(dir, "net/check.net"), ref_check), "");
      EXPECT_TRUE(r.err.find("is cut short") != std::string::npos || r.err.find("Fragment of") != std::string::npos)
          << r.err;
    }

    // Whole records that are odd but valid: judged like any other.
    struct WholeCase {
      const char* name;
      Bytes hostile;
      Bytes expected;  // what stands in their place afterwards
      Bytes copied;    // what the check file gains
    };
    std::vector<WholeCase> whole;
    for (const std::uint16_t type : {2, 3, 5, 7, 26}) {
      const Bytes empty = raw_record(type, 0, 0, {});
      whole.push_back({"zero-length body", empty, empty, {}});
      // From the sender whose records are deleted by number.
      const Bytes doomed = raw_record(type, 0, 0, {}, 13, 1313);
      Bytes marked = doomed;
      marked[8] = marked[9] = 0xFF;
      whole.push_back({"zero-length body, deleted", doomed, copy_mode ? Bytes{} : marked, doomed});
    }
    // A type 26 body without any NUL: its subtype name runs to the end, and
    // the body is stripped and censored whole, as every body is.
    const Bytes no_nul_body = text_bytes("GENCHAT \x1b[1m hi modem\x07 and more bytes.");
    const Bytes no_nul = raw_record(26, 0, static_cast<std::uint32_t>(no_nul_body.size()), no_nul_body);
    const Bytes no_nul_stripped_body = text_bytes("GENCHAT  hi !@#$% and more bytes.");
    const Bytes no_nul_stripped =
        raw_record(26, 0, static_cast<std::uint32_t>(no_nul_stripped_body.size()), no_nul_stripped_body);
    whole.push_back({"type 26, no NUL", no_nul, copy_mode ? no_nul_stripped : no_nul, {}});
    {
      // 65,535 destinations: the record is stripped like the one with one.
      TreeOptions one = options;
      one.records = {narrow};
      const std::string ref_one = tree_at("narrow", one);
      ASSERT_EQ(run_in(ref_one, {"-s0"}).status, 0);
      const Bytes out = file_in(ref_one, "net/LOCAL.NET");
      ASSERT_GE(out.size(), kHeaderSize + 2);
      PacketRecord stripped = wide;
      stripped.body.assign(out.begin() + kHeaderSize + 2, out.end());
      whole.push_back({"list_count 65535, whole", tools::encode_record(wide), tools::encode_record(stripped), {}});
    }
    for (const WholeCase& c : whole) {
      SCOPED_TRACE(std::string(c.name) + " of type " + std::to_string(c.hostile[8]) +
                   (copy_mode ? ", copy mode" : ", marking mode"));
      const std::string dir = tree_at("hostile", options);
      // Between the normal records, so that the walk must go on after it.
      const Bytes head = tools::encode_packet({normal.begin(), normal.begin() + 20});
      const Bytes tail = tools::encode_packet({normal.begin() + 20, normal.end()});
      tools::write_file(dir + "/net/LOCAL.NET", joined(joined(head, c.hostile), tail));
      const CommandResult r = run_in(dir, {"-s0"});
      ASSERT_EQ(r.status, 0) << r.err;

      TreeOptions split = options;
      split.records = {normal.begin(), normal.begin() + 20};
      const std::string ref_head = tree_at("head", split);
      split.records = {normal.begin() + 20, normal.end()};
      const std::string ref_tail = tree_at("tail", split);
      ASSERT_EQ(run_in(ref_head, {"-s0"}).status, 0);
      ASSERT_EQ(run_in(ref_tail, {"-s0"}).status, 0);
      EXPECT_EQ(difference(file_in(dir, "net/LOCAL.NET"), joined(joined(file_in(ref_head, "net/LOCAL.NET"), c.expected),
                                                                 file_in(ref_tail, "net/LOCAL.NET"))),
                "")
          << r.err;
      EXPECT_EQ(difference(file_in(dir, "net/check.net"), joined(joined(file_in(ref_head, "net/check.net"), c.copied),
                                                                 file_in(ref_tail, "net/check.net"))),
                "");
    }
  }
}

TEST_P(FaultsE2E, ABodyShorterThanDeclaredInTheMiddleOnlyMisframesTheRest) {
  // The header promises more than the record holds, and the records after it
  // are read as its body: nothing can tell. The run must still end well,
  // with bounded memory, and marking mode may change nothing but marks.
  const std::vector<PacketRecord> normal = traffic(60, 5);
  const Bytes head = tools::encode_packet({normal.begin(), normal.begin() + 10});
  const Bytes tail = tools::encode_packet({normal.begin() + 10, normal.end()});
  const Bytes packet = joined(joined(head, raw_record(3, 0, 3000, text_bytes(kDirtyText))), tail);
  for (const bool copy_mode : {true, false}) {
    SCOPED_TRACE(copy_mode ? "copy mode" : "marking mode");
    TreeOptions options;
    options.ini = ini_section("pakwash", copy_mode ? kRichLines : marking(kRichLines));
    const std::string dir = tree_at("misframed", options);
    tools::write_file(dir + "/net/LOCAL.NET", packet);
    const CommandResult r = run_in(dir, {"-s0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_LT(r.max_rss_kb, kSanitized ? 400 * 1024 : 64 * 1024);
    const Bytes after = file_in(dir, "net/LOCAL.NET");
    if (copy_mode) {
      EXPECT_LE(after.size(), packet.size());
      continue;
    }
    ASSERT_EQ(after.size(), packet.size());
    // The walk's own framing: only bytes 8 and 9 of its headers may change.
    std::vector<bool> mark_byte(packet.size(), false);
    for (std::uint64_t at = 0; packet.size() - at >= kHeaderSize;) {
      const net_header_rec h =
          decode_header(std::span<const std::uint8_t, kHeaderSize>(packet.data() + at, kHeaderSize));
      mark_byte[at + 8] = mark_byte[at + 9] = true;
      if (record_extent(h) > packet.size() - at) break;
      at += record_extent(h);
    }
    for (std::size_t i = 0; i < packet.size(); ++i) {
      if (after[i] != packet[i]) {
        ASSERT_TRUE(mark_byte[i]) << "byte " << i << " changed";
        EXPECT_EQ(after[i], 0xFF);
      }
    }
  }
}

// --- Hostile profiles -------------------------------------------------------

std::string random_bytes(std::mt19937& rng, std::size_t count) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += static_cast<char>(byte(rng));
  return text;
}

// Where the section ends in a profile: the start of the first line after its
// header that begins with "[", or the end of the text.
std::size_t section_end(const std::string& ini, std::size_t header_start) {
  std::size_t at = ini.find('\n', header_start);
  while (at != std::string::npos) {
    if (at + 1 < ini.size() && ini[at + 1] == '[') return at + 1;
    at = ini.find('\n', at + 1);
  }
  return ini.size();
}

// The lines of text[from, to), each without its line end, and how often
// each stands there. With `pieces`, a line longer than 255 characters also
// counts as the pieces of 255 that the profile reads it in: a rewrite may
// put them on lines of their own.
std::map<std::string, int> line_counts(const std::string& text, std::size_t from, std::size_t to, bool pieces) {
  std::map<std::string, int> counts;
  while (from < to) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos || end > to) end = to;
    std::string line = text.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ++counts[line];
    if (pieces && line.size() > 255) {
      for (std::size_t at = 0; at < line.size(); at += 255) {
        const std::string piece = line.substr(at, 255);
        // A later piece that begins with "[" goes back after a blank, so
        // that it is no section header.
        ++counts[at > 0 && piece.front() == '[' ? " " + piece : piece];
      }
    }
    from = end + 1;
  }
  return counts;
}

TEST_P(FaultsE2E, HostileProfilesNeitherCrashNorDamageTheFile) {
  std::mt19937 rng(4242);
  const std::string before = "; the BBS's own settings\r\n[wwiv]\r\nsysop=Someone\r\n\r\n";
  const std::string after = "\r\n[another-program]\r\nkey=value\r\n; its comment\r\n";
  const std::string long_text(700, 'w');

  struct Case {
    std::string name;
    std::string section;  // the lines of [pakwash]
    // The next run finds the version it wrote. Not so past the 150 lines
    // that a profile holds: the new version line stands beyond them, and
    // every run upgrades again (writing the same bytes).
    bool settles = true;
  };
  std::vector<Case> cases;
  cases.push_back({"random bytes", random_bytes(rng, 6000)});
  cases.push_back(
      {"random bytes after the settings", "strip=ansi tag bell\r\nlogfile=pakwash.log\r\n" + random_bytes(rng, 3000)});
  {
    std::string many;
    for (int i = 0; i < 400; ++i) {
      many += (i % 4 == 0   ? "TEXT.\"word" + std::to_string(i) + "\"=ALL"
               : i % 4 == 1 ? std::to_string(i) + "@" + std::to_string(i + 1000) + "=3 26"
               : i % 4 == 2 ? "; comment " + std::to_string(i)
                            : "key" + std::to_string(i) + "=value") +
              "\r\n";
    }
    cases.push_back({"400 lines", "strip=tag\r\n" + many, false});
  }
  cases.push_back({"lines of 700 characters",
                   "strip=ansi tag " + long_text + "\r\n" + "TEXT.\"" + long_text + "\"=ALL\r\n" + "\"" + long_text +
                       "\"@*=ALL\r\n" + "nostrip=" + long_text + "\r\n" + "usertitles.evil=" + long_text + "\r\n" +
                       "mailto.\"" + long_text + "\"=true\r\n" + "gooduser=" + long_text + "\r\n" + long_text + "=" +
                       long_text + "\r\n" + "logfile=" + std::string(700, 'l') + "\r\n" + std::string(120, 'k') +
                       "=a key longer than a look-up key\r\n"});
  cases.push_back({"unbalanced quotes",
                   "strip=ansi tag bell\r\n"
                   "\"Dark Avenger@*=ALL\r\n"
                   "Dark Avenger\"@*=3\r\n"
                   "\"@\"=ALL\r\n"
                   "\"=\r\n"
                   "gooduser=\"Joe 1@1 \"\r\n"
                   "TEXT.\"modem=ALL\r\n"
                   "TEXT.\"\r\n"
                   "TEXT.\"\":d=ALL\r\n"
                   "TEXT.modem\"=ALL\r\n"
                   "TEXT.\"for\"sale\":d=ALL\r\n"
                   "mailto.\"Sysop=true\r\n"
                   "postto.\"=true\r\n"
                   "usertitles.evil=\"\r\n"});
  {
    // The version entry stands in the second 255-character piece of a long
    // line, so the upgrade replaces that piece; a later piece begins with
    // "[" or ";". Written back on lines of their own, they would end the
    // section, or turn into a comment, on the next reading.
    for (const char first : {'[', ';'}) {
      const std::string line = "x=" + std::string(253, 'a') + "version=2.10" + std::string(243, 'b') + first + "evil]" +
                               std::string(20, 'c');
      cases.push_back({std::string("a long line whose later piece begins with ") + first,
                       line + "\r\nstrip=tag bell\r\n13@1313=ALL\r\nlogfile=pakwash.log\r\n"});
    }
  }
  cases.push_back({"a version entry with tabs before its equals sign", "strip=tag\r\nversion \t\t=2.10\r\n"});
  cases.push_back(
      {"goodcolors of 300 characters", "strip=ansi hicolor fixwwiv\r\ngoodcolors=" + random_bytes(rng, 300) + "\r\n"});
  cases.push_back({"goodcolors of 300 digits", "strip=hicolor\r\ngoodcolors=" + std::string(300, '7') + "\r\n"});

  for (const Case& c : cases) {
    // The section holds no version line, so the run rewrites it, and a CR
    // in the random bytes must not turn the header line into another.
    const std::string section = c.section;
    SCOPED_TRACE(c.name);
    TreeOptions options;
    options.records = traffic(60, 11);
    options.ini = before + "[pakwash]\r\n" + section + after;
    const std::string dir = tree_at("profile", options);
    const CommandResult r = run_in(dir, {"-s0"});
    EXPECT_GE(r.status, 0) << r.err;
    EXPECT_LT(r.status, 128) << "ended by a signal: " << r.err;
    EXPECT_FALSE(r.timed_out);

    const std::string ini = tools::read_text(dir + "/wwiv.ini");
    if (ini != options.ini) {
      // A rewrite: the bytes before the section and from the next section on
      // are the old ones, and the section now has the version line.
      ASSERT_EQ(ini.compare(0, before.size() + 11, before + "[pakwash]\r\n"), 0) << ini.substr(0, 200);
      const std::size_t old_end = section_end(options.ini, before.size());
      const std::string old_rest = options.ini.substr(old_end);
      ASSERT_GE(ini.size(), old_rest.size());
      EXPECT_EQ(ini.substr(ini.size() - old_rest.size()), old_rest);
      const std::size_t new_end = section_end(ini, before.size());
      EXPECT_EQ(new_end, ini.size() - old_rest.size()) << "the section ends where the next one starts";
      EXPECT_NE(ini.substr(0, new_end).find("version=2.14"), std::string::npos);
      // Apart from the line of the upgrade, the section holds its own lines,
      // none of them more often than before.
      const std::size_t body = before.size() + 11;
      const auto old_lines = line_counts(options.ini, body, old_end, true);
      for (const auto& [line, count] : line_counts(ini, body, new_end, false)) {
        if (line.empty() || line.find("version=2.14") != std::string::npos) continue;
        const auto found = old_lines.find(line);
        EXPECT_LE(count, found == old_lines.end() ? 0 : found->second) << line.substr(0, 80);
      }
    }
    // A sane rewrite stands: the next run finds nothing more to change.
    const CommandResult again = run_in(dir, {"-s0"});
    EXPECT_LT(again.status, 128) << again.err;
    EXPECT_EQ(tools::read_text(dir + "/wwiv.ini"), ini);
    if (c.settles) {
      EXPECT_EQ(again.err.find("Upgrading"), std::string::npos) << again.err;
    }
  }

  // A whole file of random bytes: the section is added after them.
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE("random file " + std::to_string(k));
    TreeOptions options;
    options.records = traffic(30, 11);
    options.ini = random_bytes(rng, 20000);
    const std::string dir = tree_at("profile", options);
    const CommandResult r = run_in(dir, {"-s0"});
    EXPECT_GE(r.status, 0) << r.err;
    EXPECT_LT(r.status, 128) << r.err;
    const std::string ini = tools::read_text(dir + "/wwiv.ini");
    EXPECT_EQ(ini.compare(0, options.ini.size(), options.ini), 0) << "the file's own bytes stay";
    EXPECT_NE(ini.find("[pakwash]", options.ini.size()), std::string::npos);
    const CommandResult again = run_in(dir, {"-s0"});
    EXPECT_LT(again.status, 128) << again.err;
    EXPECT_EQ(tools::read_text(dir + "/wwiv.ini"), ini);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, FaultsE2E, ::testing::ValuesIn(kBuilds), build_name);

}  // namespace
}  // namespace pakwash::testing
