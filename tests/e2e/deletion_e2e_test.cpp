// The deletion rules end to end, in both executables and both modes: what
// becomes of deleted records in the packet, the check file byte for byte,
// the Kilt lines and the summary of the log, the deletion messages, and a
// check file that can't take a copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/bbs_fixture.h"
#include "tests/e2e/e2e_helpers.h"

namespace pakwash::testing {
namespace {

// Builds packets from records, runs the program on them and works out the expected packet, check
// file and log from the same records. Lists of positions in the packet tie these together:
// marked() and joined() turn them into expected bytes, kilt_line() and summary() into log text. A
// test calls make() before run(), and puts anything special, such as a damaged packet, in place
// between the two. Most tests go through both modes, which differ only in the strip line of the
// profile.
PacketRecord msg(std::uint16_t main_type, std::uint16_t minor_type, std::uint16_t user, std::uint16_t system,
                 const std::string& sender_line, const std::string& prefix = "") {
  return tools::text_record(main_type, minor_type, user, system,
                            tools::text_body(prefix, "A title", sender_line, "Hello there.\r\n"));
}

PacketRecord with_systems(PacketRecord r, std::vector<std::uint16_t> systems) {
  r.systems = std::move(systems);
  return r;
}

// The rules of these tests, and which of kRecords they delete.
const std::vector<std::string> kRules = {
    "1@10=2",               // deletes record 0
    "1@10=3",               // never used: the line above matched first
    "*@40=26/ansiart",      // deletes record 5
    "allusers=3 !3/12750",  // deletes record 3, not record 2
    "gooduser=5@10",        // keeps record 4
    "logfile=pakwash.log",
};

// Positions matter: kDeleted and the tests name records by index. Record 6 has the sender of
// record 0 but main type 15, so it shows that a rule for 1@10 with type 2 leaves that sender's
// other types alone.
std::vector<PacketRecord> records() {
  return {
      msg(2, 0, 1, 10, "Joe Bloggs #1 @10"),
      with_systems(msg(7, 0, 2, 20, "Ann Marsh #2 @20", "SYSOP"), {1}),
      msg(3, 12750, 3, 30, "Rob Stone #3 @30"),
      with_systems(msg(3, 1, 3, 30, "Rob Stone #3 @30"), {4, 5, 6}),
      msg(2, 0, 5, 10, "Mary Quill #5 @10"),
      msg(26, 0, 6, 40, "The Wanderer #6 @40", "ANSIART"),
      tools::text_record(15, 0, 1, 10, "Your message was read\r\n"),
  };
}
// In packet order, which is also the order expected in the check file, the log and the messages.
const std::size_t kDeleted[] = {0, 3, 5};

// The rules come last, so a test can append one more rule line to the result and it still falls in
// the same section.
std::vector<std::string> with_rules(std::vector<std::string> mode_lines) {
  std::vector<std::string> lines = {"version=2.14"};
  lines.insert(lines.end(), mode_lines.begin(), mode_lines.end());
  lines.insert(lines.end(), kRules.begin(), kRules.end());
  return lines;
}
// With nothing to strip and no fixing of names, the packet is not rewritten and deleted records
// are marked in place.
const std::vector<std::string> kMarking = {"strip=", "fixwwiv=no"};
// Stripping bells makes the program write a new packet. The records hold no bell, so those that
// are kept must come out byte for byte as they were.
const std::vector<std::string> kCopying = {"strip=bell", "fixwwiv=no"};

// The positions that are not deleted, in order: 7 records without {0, 3, 5} give {1, 2, 4, 6}.
std::vector<std::size_t> kept_of(std::size_t count, const std::vector<std::size_t>& deleted) {
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < count; ++i) {
    if (std::find(deleted.begin(), deleted.end(), i) == deleted.end()) kept.push_back(i);
  }
  return kept;
}

// The log without its first line (the run line holds the time).
std::string after_run_line(const std::string& log) { return log.substr(log.find("\r\n") + 2); }

// The length is that of the body alone, while the summary adds up whole encoded records, so the
// two figures differ for the same message.
std::string kilt_line(const PacketRecord& r) {
  char line[120];
  std::snprintf(line, sizeof line, "Kilt %5u@%-5u type %5u/%-5u len=%5ub\r\n", r.header.from_user, r.header.from_system,
                r.header.main_type, r.header.minor_type, static_cast<unsigned>(r.body.size()));
  return line;
}

// The three strip counts are fixed at zero because these packets hold nothing that would be
// counted. The empty line at the end closes the run's entry.
std::string summary(int count, std::uint32_t bytes) {
  char line[120];
  std::snprintf(line, sizeof line, "Deleted%4d msgs (%8lub)      ans=%-8lu tag=%-8lu path=%-8lu\r\n\r\n", count,
                static_cast<unsigned long>(bytes), 0ul, 0ul, 0ul);
  return line;
}

class DeletionE2E : public BbsTest {
 protected:
  // A test that calls this once for each mode has to remove check.net itself, or the copies of the
  // first mode would be taken for those of the second.
  void make(const std::vector<std::string>& lines, const std::vector<PacketRecord>& packet) {
    tools::TreeOptions options;
    options.ini = ini_section("pakwash", lines);
    options.records = packet;
    make_tree(options);
  }
};

TEST_P(DeletionE2E, MarkingModeChangesOnlyTheMainTypeOfDeletedRecords) {
  const auto all = records();
  make(with_rules(kMarking), all);
  const CommandResult r = run({});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::size_t> deleted(std::begin(kDeleted), std::end(kDeleted));
  EXPECT_EQ(bytes("net/LOCAL.NET"), marked(all, deleted));
  // The copies carry the original main type, not the mark that the same records now have in the
  // packet.
  EXPECT_EQ(bytes("net/check.net"), joined(all, deleted));

  std::string expected_log;
  std::uint32_t deleted_bytes = 0;
  for (std::size_t i : deleted) {
    expected_log += kilt_line(all[i]);
    deleted_bytes += static_cast<std::uint32_t>(tools::encode_record(all[i]).size());
  }
  expected_log += summary(3, deleted_bytes);
  // Everything after the run line is compared, so an extra Kilt line for a kept record would fail
  // here too.
  EXPECT_EQ(after_run_line(text("net/pakwash.log")), expected_log);

  // The deletion messages, in order, on the message line (standard error
  // when no terminal shows the screen).
  const char* const messages[] = {
      "Deleted 2/0 from 'Joe Bloggs' 1@10.WWIVnet\n",
      "Deleted 3/1 from 'Rob Stone' 3@30.WWIVnet\n",
      "Deleted 26/0 from 'The Wanderer' 6@40.WWIVnet\n",
  };
  // Each search starts where the last message was found, which checks their order. After a miss,
  // at is npos and the later searches fail as well.
  std::size_t at = 0;
  for (const char* m : messages) {
    at = r.err.find(m, at);
    EXPECT_NE(at, std::string::npos) << m << r.err;
  }
}

TEST_P(DeletionE2E, CopyModeLeavesDeletedRecordsOut) {
  const auto all = records();
  make(with_rules(kCopying), all);
  const CommandResult r = run({});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::size_t> deleted(std::begin(kDeleted), std::end(kDeleted));
  EXPECT_EQ(bytes("net/LOCAL.NET"), joined(all, kept_of(all.size(), deleted)));
  EXPECT_EQ(bytes("net/check.net"), joined(all, deleted));
  EXPECT_NE(text("net/pakwash.log").find(kilt_line(all[3])), std::string::npos);
  EXPECT_NE(r.err.find("Deleted 3/1 from 'Rob Stone' 3@30.WWIVnet\n"), std::string::npos) << r.err;
}

TEST_P(DeletionE2E, CheckFileGrowsOverTwoRuns) {
  const auto all = records();
  const std::vector<std::size_t> deleted(std::begin(kDeleted), std::end(kDeleted));
  for (const auto& mode : {kMarking, kCopying}) {
    // On the first pass there is no such file yet; remove() then returns false and does not throw.
    std::filesystem::remove(path("net/check.net"));
    make(with_rules(mode), all);
    ASSERT_EQ(run({}).status, 0);
    // A new packet arrives with the same records.
    tools::write_file(path("net/LOCAL.NET"), tools::encode_packet(all));
    ASSERT_EQ(run({}).status, 0);
    auto twice = joined(all, deleted);
    // A separate copy is needed, as a vector can't be given a range of its own elements to insert.
    const auto once = twice;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(bytes("net/check.net"), twice);
  }
}

TEST_P(DeletionE2E, A70000ByteBodyIsCopiedWhole) {
  // The body is longer than 16 bits can count (65535). The big record stands between two that are
  // kept, so a wrong length would also spoil what follows it. Its type 3 falls under "allusers=3";
  // no rule covers the other two.
  PacketRecord big = msg(3, 0, 1, 10, "Joe Bloggs #1 @10");
  big.body += std::string(70000, 'x');
  const std::vector<PacketRecord> all = {msg(2, 0, 2, 20, "Ann"), big, msg(2, 0, 3, 30, "Rob")};
  for (const auto& mode : {kMarking, kCopying}) {
    std::filesystem::remove(path("net/check.net"));
    make(with_rules(mode), all);
    const CommandResult r = run({});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bytes("net/check.net"), joined(all, {1}));
    EXPECT_EQ(bytes("net/LOCAL.NET"), mode == kMarking ? marked(all, {1}) : joined(all, {0, 2}));
    EXPECT_NE(text("net/pakwash.log").find(kilt_line(big)), std::string::npos) << text("net/pakwash.log");
  }
}

TEST_P(DeletionE2E, ACheckFileThatCannotBeOpenedKeepsTheMessage) {
  const auto all = records();
  const std::string reason = "Unable to write check file net/check.net: Is a directory";
  for (const auto& mode : {kMarking, kCopying}) {
    make(with_rules(mode), all);
    // A directory in the file's place makes the open fail for every user, root included, which
    // permission bits would not.
    std::filesystem::create_directories(path("net/check.net"));
    const auto before = bytes("net/LOCAL.NET");
    const CommandResult r = run({});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bytes("net/LOCAL.NET"), before);  // every message stays
    EXPECT_NE(r.err.find(reason + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Deleted 2/0"), std::string::npos) << r.err;
    // One log line for each message that could not be copied, and no Kilt line.
    const std::string line = reason + "\r\n";
    // One line each for records 0, 3 and 5, and a summary that counts nothing, since a message
    // that was not copied is not deleted.
    EXPECT_EQ(after_run_line(text("net/pakwash.log")), line + line + line + summary(0, 0));
    // Both are cleared for the next mode: the directory so that make() starts afresh, the log so
    // that after_run_line() sees a single run.
    tools::remove_tree(path("net/check.net"));
    std::filesystem::remove(path("net/pakwash.log"));
  }
}

TEST_P(DeletionE2E, ACopyCutShortByAFullDiskIsTakenOffAndTheMessageStays) {
  // Marking mode: only the check file grows. The limit lets the first
  // deleted record in and stops the 70,000-byte one part way.
  PacketRecord big = msg(3, 1, 3, 30, "Rob Stone #3 @30");
  big.body += std::string(70000, 'x');
  const std::vector<PacketRecord> all = {msg(2, 0, 1, 10, "Joe Bloggs #1 @10"), big};
  make(with_rules(kMarking), all);
  CommandOptions limited;
  // The packet is itself longer than this, but a write fails only where it would pass the limit.
  // The mark of record 0 lies near the start of the packet and still goes in.
  limited.file_size_limit = 8192;
  const CommandResult r = run({}, limited);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(bytes("net/check.net"), joined(all, {0}));  // nothing of the cut copy is left
  EXPECT_EQ(bytes("net/LOCAL.NET"), marked(all, {0}));
  const std::string reason = "Unable to write check file net/check.net: File too large";
  EXPECT_NE(r.err.find(reason + "\n"), std::string::npos) << r.err;
  const std::uint32_t size0 = static_cast<std::uint32_t>(tools::encode_record(all[0]).size());
  // The order shows that the run went on after the failure: the first record is logged as deleted,
  // the second gives the reason, and only the first is counted.
  EXPECT_EQ(after_run_line(text("net/pakwash.log")), kilt_line(all[0]) + reason + "\r\n" + summary(1, size0));
}

TEST_P(DeletionE2E, ARecordCutShortAtTheEndIsNotJudged) {
  const std::vector<PacketRecord> all = {msg(2, 0, 1, 10, "Joe Bloggs #1 @10"), msg(2, 0, 2, 20, "Ann")};
  for (const auto& mode : {kMarking, kCopying}) {
    std::filesystem::remove(path("net/check.net"));
    auto lines = with_rules(mode);
    // This rule would delete the second record too if it were judged, so its survival proves that
    // it was not.
    lines.push_back("allusers=ALL");
    // The packet is left empty here and written below, because the cut one can't be described as a
    // list of whole records.
    make(lines, {});
    auto packet = tools::encode_packet(all);
    packet.resize(packet.size() - 5);  // the second record lacks its last bytes
    tools::write_file(path("net/LOCAL.NET"), packet);
    const CommandResult r = run({});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bytes("net/check.net"), joined(all, {0}));
    auto expected = mode == kMarking ? marked(all, {0}) : joined(all, {1});
    // The cut tail is carried along, not dropped or completed. Marking keeps the packet's length;
    // copying leaves the second record alone, still short of its last 5 bytes.
    expected.resize(mode == kMarking ? packet.size() : expected.size() - 5);
    EXPECT_EQ(bytes("net/LOCAL.NET"), expected);
  }
}

// Runs each test above once for every build in kBuilds; without it the TEST_P bodies would have no
// parameter and would not run.
INSTANTIATE_TEST_SUITE_P(Builds, DeletionE2E, ::testing::ValuesIn(kBuilds), build_name);

}  // namespace
}  // namespace pakwash::testing
