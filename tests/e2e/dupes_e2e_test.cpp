// The duplicate filter end to end, in both executables and both modes: which
// records are one message, a duplicate leaving as a deletion does (the check
// file byte for byte, the mark or the gap, the message line, the Dupe log
// line, the counters), the history across runs, its ring, its size and a
// damaged one, a failed run and a killed run remembering nothing new, a
// second run over the same packet, and restore.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/rules/dupe_history.h"
#include "app/rules/message_identity.h"
#include "tests/e2e/bbs_fixture.h"
#include "tests/e2e/e2e_helpers.h"
#include "tests/support/parallel_trials.h"

namespace pakwash::testing {
namespace {

using namespace std::string_literals;

const std::string kPath1 =
    "\x04"
    "0R1234 2345\r\n";
const std::string kPath2 =
    "\x04"
    "0R9876 5432 1111\r\n";
const std::string kTag =
    "\x04"
    "1Sent from The Pit BBS\r\n";

// A post (3/1) from user@system dated `date`.
PacketRecord post(std::uint16_t user, std::uint16_t system, const std::string& text, std::uint32_t date = 1000,
                  const std::string& trailer = "") {
  PacketRecord r = tools::text_record(
      3, 1, user, system,
      tools::text_body("", "A title", "Someone #" + std::to_string(user) + " @" + std::to_string(system),
                       text + trailer));
  r.header.time_stamp = date;
  r.systems = {1};
  return r;
}
PacketRecord routed(PacketRecord r, std::vector<std::uint16_t> systems, std::uint16_t to_system) {
  r.systems = std::move(systems);
  r.header.to_system = to_system;
  return r;
}
std::string msgid(const std::string& id) {
  return "\x04"
         "0MSGID: " +
         id + "\r\n";
}

Bytes encoded(const PacketRecord& r) { return tools::encode_record(r); }
std::vector<std::size_t> others(std::size_t count, const std::vector<std::size_t>& taken) {
  std::vector<std::size_t> rest;
  for (std::size_t i = 0; i < count; ++i) {
    if (std::find(taken.begin(), taken.end(), i) == taken.end()) rest.push_back(i);
  }
  return rest;
}
std::uint64_t identity_of(const PacketRecord& r) {
  const std::string& b = r.body;
  return message_identity(r.header,
                          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()))
      .hash;
}

std::string dupe_line(const PacketRecord& r) {
  char line[120];
  std::snprintf(line, sizeof line, "Dupe %5u@%-5u type %5u/%-5u len=%5ub\r\n", r.header.from_user, r.header.from_system,
                r.header.main_type, r.header.minor_type, static_cast<unsigned>(r.body.size()));
  return line;
}
std::string dupe_message(const PacketRecord& r) {
  return "Duplicate " + std::to_string(r.header.main_type) + "/" + std::to_string(r.header.minor_type) + " from " +
         std::to_string(r.header.from_user) + "@" + std::to_string(r.header.from_system) + "\n";
}

// One way of running the program, as the profile lines that select it and the flag that tells
// left() which packet to expect. The flag never reaches the program, so it has to agree with the
// lines: an empty strip= goes with false, strip=bell with true.
struct Mode {
  const char* name;
  Lines lines;
  bool copy;
};
// Copy mode strips bells, which none of these records has but where a test
// adds one: a record changes only when a test wants it to.
const Mode kModes[] = {
    {"marking", {"strip=", "fixwwiv=no"}, false},
    {"copy", {"strip=bell", "fixwwiv=no"}, true},
};

// An empty `dupes` leaves the line out altogether, which is a different case from "dupes=". The
// logfile line comes last, so a test that wants another log has to insert its own line before it.
Lines profile(const Mode& mode, const std::string& dupes = "dupes=100") {
  Lines lines = {"version=2.14"};
  lines.insert(lines.end(), mode.lines.begin(), mode.lines.end());
  if (!dupes.empty()) lines.push_back(dupes);
  lines.push_back("logfile=pakwash.log");
  return lines;
}

// The fixture for every test here. A test loops over both modes inside one fixture object, so
// nothing is reset between the rounds unless make() does it.
class DupesE2E : public BbsTest {
 protected:
  void make(const Lines& lines, const std::vector<PacketRecord>& records) {
    // Wiping the whole tree gives each round a start without history, check file or log from the
    // one before. It also removes whatever a test put under root_ earlier, so extra files have to
    // be created after make().
    tools::remove_tree(root_);
    std::filesystem::create_directories(root_);
    tools::TreeOptions options;
    options.ini = ini_section("pakwash", lines);
    options.records = records;
    make_tree(options);
  }
  // A new packet arrives: a new file, as the network software makes one
  // after the last was taken in.
  void new_packet(const std::vector<PacketRecord>& records) {
    // Only the packet is replaced. The history, the check file and the log stay, which is what
    // lets a test look across runs. Removing a packet that isn't there is no error.
    std::filesystem::remove(path("net/LOCAL.NET"));
    tools::write_file(path("net/LOCAL.NET"), tools::encode_packet(records));
  }
  CommandResult paktool(const Lines& args) {
    CommandOptions options;
    options.directory = root_;
    Lines argv = {PAKTOOL_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, options);
  }
  // Replaces the settings alone, for a change of profile between two runs that must share one
  // history.
  void profile_is(const Lines& lines) { tools::write_file(path("wwiv.ini"), ini_section("pakwash", lines)); }
  // A missing file reads as an empty one, so a comparison with an empty joined() passes either
  // way. Where the difference matters, a test asks exists() as well.
  Bytes file(const std::string& relative) const { return exists(relative) ? bytes(relative) : Bytes{}; }
  // The identities in the order the history holds them, oldest first. A history that can't be
  // decoded fails the test but doesn't end it: the list comes back empty and the remaining checks
  // still run.
  std::vector<std::uint64_t> remembered() const {
    const auto decoded = decode_history(file("net/pakwash.dup"));
    EXPECT_TRUE(decoded) << "net/pakwash.dup is no whole history";
    std::vector<std::uint64_t> ids;
    if (decoded) {
      for (const HistoryEntry& entry : decoded->entries) ids.push_back(entry.identity);
    }
    return ids;
  }
  // The packet as the run leaves it when `taken` leave it.
  static Bytes left(const Mode& mode, const std::vector<PacketRecord>& all, const std::vector<std::size_t>& taken) {
    // Copy mode drops the taken records and closes the gap, while marking mode keeps every record
    // in its place and marks the taken ones. The copy side holds only as long as the run changes
    // nothing else: a record with a bell in it would come out different from its original.
    return mode.copy ? joined(all, others(all.size(), taken)) : marked(all, taken);
  }
};

// --- One packet ---------------------------------------------------------------

TEST_P(DupesE2E, WhichRecordsAreOneMessage) {
  const PacketRecord a = post(5, 100, "Selling my 2400 baud modem.\r\n");
  struct Case {
    const char* name;
    std::vector<PacketRecord> records;
    std::vector<std::size_t> duplicates;
  } cases[] = {
      {"the same post by two routes, with different path lines",
       {post(5, 100, "Modem for sale.\r\n", 1000, kTag + kPath1),
        routed(post(5, 100, "Modem for sale.\r\n", 1000, kTag + kPath2), {3, 4, 5}, 77)},
       {1}},
      {"the same message id with different text",
       {post(5, 100, "First text.\r\n", 1000, msgid("100.a1")), post(6, 200, "Other text.\r\n", 2000, msgid("100.a1"))},
       {1}},
      {"another id with the same text",
       {post(5, 100, "Same text.\r\n", 1000, msgid("100.a1")), post(5, 100, "Same text.\r\n", 1000, msgid("100.a2"))},
       {}},
      {"only the date differs", {post(5, 100, "Same.\r\n", 1000), post(5, 100, "Same.\r\n", 1001)}, {}},
      {"only the sender differs", {post(5, 100, "Same.\r\n"), post(6, 100, "Same.\r\n")}, {}},
      {"a duplicate inside one packet, the second time and the third", {a, post(1, 1, "Other.\r\n"), a, a}, {2, 3}},
      {"email, email by name and alpha subtypes too",
       {tools::text_record(2, 0, 1, 10, "T\0S\r\nHi\r\n"s), tools::text_record(2, 0, 1, 10, "T\0S\r\nHi\r\n"s),
        tools::text_record(7, 0, 1, 10, "SYSOP\0T\0S\r\nHi\r\n"s),
        tools::text_record(7, 0, 1, 10, "SYSOP\0T\0S\r\nHi\r\n"s),
        tools::text_record(26, 0, 1, 10, "CHAT\0T\0S\r\nHi\r\n"s),
        tools::text_record(26, 0, 1, 10, "CHAT\0T\0S\r\nHi\r\n"s), tools::text_record(5, 0, 1, 10, "T\0S\r\nHi\r\n"s),
        tools::text_record(5, 0, 1, 10, "T\0S\r\nHi\r\n"s)},
       {1, 3, 5, 7}},
      {"other types are no messages to compare",
       {tools::text_record(15, 0, 1, 10, "Read\r\n"), tools::text_record(15, 0, 1, 10, "Read\r\n"),
        tools::text_record(1, 0, 1, 10, "Net info"), tools::text_record(1, 0, 1, 10, "Net info")},
       {}},
  };
  for (const Mode& mode : kModes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mode.name) + ": " + c.name);
      make(profile(mode), c.records);
      const CommandResult r = run({});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(bytes("net/LOCAL.NET"), left(mode, c.records, c.duplicates));
      EXPECT_EQ(file("net/check.net"), joined(c.records, c.duplicates));
      const std::string log = text("net/pakwash.log");
      std::uint32_t taken_bytes = 0;
      std::string lines;
      for (std::size_t i : c.duplicates) {
        lines += dupe_line(c.records[i]);
        taken_bytes += static_cast<std::uint32_t>(encoded(c.records[i]).size());
        EXPECT_NE(r.err.find(dupe_message(c.records[i])), std::string::npos) << r.err;
      }
      char summary[120];
      std::snprintf(summary, sizeof summary, "Deleted%4d msgs (%8lub)", static_cast<int>(c.duplicates.size()),
                    static_cast<unsigned long>(taken_bytes));
      EXPECT_EQ(log.substr(log.find("\r\n") + 2, lines.size()), lines) << log;
      EXPECT_NE(log.find(summary), std::string::npos) << log;
      // What stayed is remembered, once each.
      std::vector<std::uint64_t> stayed;
      for (std::size_t i : others(c.records.size(), c.duplicates)) {
        if (has_identity(c.records[i].header.main_type)) stayed.push_back(identity_of(c.records[i]));
      }
      if (stayed.empty()) {
        EXPECT_FALSE(exists("net/pakwash.dup"));
      } else {
        EXPECT_EQ(remembered(), stayed);
      }
      EXPECT_FALSE(exists("net/pakwash.du$"));
    }
  }
}

// A packet of nearly three times the walk's 1 MB buffer, in records of many
// sizes that cross its end, with other types between them and copies that
// came by other routes: every record is judged by its own identity, in both
// modes, and what stayed is remembered in packet order.
TEST_P(DupesE2E, AcrossTheWalksBufferEveryRecordIsJudgedByItsOwnIdentity) {
  std::mt19937 random(20);
  std::vector<PacketRecord> records;
  std::vector<std::size_t> originals;  // the indices of the posts that can come again
  for (int i = 0; i < 900; ++i) {
    const int kind = static_cast<int>(random() % 12);
    if (kind == 0) {
      records.push_back(tools::text_record(15, 0, 1, 10, std::string(random() % 3000, 'z')));
    } else if (kind <= 2 && !originals.empty()) {
      // The same post by another route.
      PacketRecord again = records[originals[random() % originals.size()]];
      again.body +=
          "\x04"
          "0R" +
          std::to_string(random()) + "\r\n";
      records.push_back(routed(again, {static_cast<std::uint16_t>(1 + random() % 50)}, 9));
    } else {
      std::string text;
      const std::size_t length = 200 + random() % 6000;
      while (text.size() < length) text += "Line " + std::to_string(random()) + " of some text.\r\n";
      const std::string trailer = kind == 3 ? msgid(std::to_string(random() % 40)) : kTag + kPath1;
      records.push_back(
          post(static_cast<std::uint16_t>(1 + random() % 5), 100, text, static_cast<std::uint32_t>(1000 + i), trailer));
      originals.push_back(records.size() - 1);
    }
  }
  std::vector<std::size_t> taken;
  std::vector<std::uint64_t> stayed;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!has_identity(records[i].header.main_type)) continue;
    const std::uint64_t id = identity_of(records[i]);
    if (std::find(stayed.begin(), stayed.end(), id) != stayed.end()) {
      taken.push_back(i);
    } else {
      stayed.push_back(id);
    }
  }
  ASSERT_GT(tools::encode_packet(records).size(), 2u << 20);
  ASSERT_GT(taken.size(), 100u);
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    make(profile(mode, "dupes=100000"), records);
    const CommandResult r = run({});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bytes("net/LOCAL.NET"), left(mode, records, taken));
    EXPECT_EQ(file("net/check.net"), joined(records, taken));
    EXPECT_EQ(remembered(), stayed);
  }
}

TEST_P(DupesE2E, OffWhenAbsentZeroOrNoNumber) {
  const PacketRecord a = post(5, 100, "Twice.\r\n");
  // Two identical posts, of which a working filter would take the second, so an untouched packet
  // shows that it is off.
  const std::vector<PacketRecord> all = {a, a};
  for (const Mode& mode : kModes) {
    for (const char* line : {"", "dupes=0", "dupes=", "dupes=many", "dupes=-5"}) {
      SCOPED_TRACE(std::string(mode.name) + ": '" + line + "'");
      make(profile(mode, line), all);
      const CommandResult r = run({});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(bytes("net/LOCAL.NET"), tools::encode_packet(all));
      EXPECT_FALSE(exists("net/check.net"));
      EXPECT_FALSE(exists("net/pakwash.dup"));
      EXPECT_EQ(r.err.find("Duplicate"), std::string::npos) << r.err;
    }
  }
}

TEST_P(DupesE2E, ADuplicateWhoseCopyCannotBeWrittenStays) {
  const PacketRecord a = post(5, 100, "Twice.\r\n");
  const std::vector<PacketRecord> all = {a, a};
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    make(profile(mode), all);
    // A directory under the check file's name makes the write fail whatever the rights of the user
    // running the tests.
    std::filesystem::create_directories(path("net/check.net"));
    const CommandResult r = run({});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bytes("net/LOCAL.NET"), tools::encode_packet(all));
    EXPECT_NE(r.err.find("Unable to write check file net/check.net: Is a directory\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Duplicate"), std::string::npos) << r.err;
    // Both copies are still in the packet, but they share one identity and it is remembered once.
    EXPECT_EQ(remembered(), std::vector<std::uint64_t>{identity_of(a)});
  }
}

TEST_P(DupesE2E, ADuplicateIsNeverOfferedToAHandler) {
  std::filesystem::create_directories(path("bin"));
  const PacketRecord email = tools::text_record(7, 0, 1, 10, "SYSOP\0A title\0Joe #1 @10\r\nHello\r\n"s);
  const std::vector<PacketRecord> all = {email, email};
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    Lines lines = profile(mode);
    // The rule says Sysop and the email SYSOP, so the match has to ignore case for the handler to
    // start at all.
    lines.push_back("mailto.\"Sysop\"=counter");
    make(lines, all);
    // Has to come after make(), which removes the whole tree.
    std::filesystem::create_directories(path("bin"));
    // A handler that counts its starts and declines every message.
    const std::string script = "#!/bin/sh\necho x >> '" + path("calls") + "'\nexit 1\n";
    tools::write_file(path("bin/counter"), script);
    ASSERT_EQ(chmod(path("bin/counter").c_str(), 0755), 0);
    CommandOptions options;
    const char* inherited = std::getenv("PATH");
    // The test's own directory comes first so that "counter" is found there; the rest of the path
    // is kept for what the script and the program need.
    options.set_env["PATH"] = path("bin") + ":" + (inherited ? inherited : "/usr/bin:/bin");
    const CommandResult r = run({}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    // Each start adds one line, so a single line for two copies means that the second was taken
    // before a handler was looked for.
    EXPECT_EQ(text("calls"), "x\n");
    EXPECT_EQ(bytes("net/LOCAL.NET"), left(mode, all, {1}));
    EXPECT_EQ(file("net/check.net"), joined(all, {1}));
  }
}

// --- Across runs ----------------------------------------------------------------

TEST_P(DupesE2E, OneAcrossTwoRuns) {
  const PacketRecord a = post(5, 100, "Modem for sale.\r\n", 1000, kPath1);
  const PacketRecord b = post(6, 100, "Something else.\r\n");
  // The duplicate comes second here, so that its index differs from the one its original had in
  // the first packet.
  const std::vector<PacketRecord> second = {b, routed(post(5, 100, "Modem for sale.\r\n", 1000, kPath2), {7}, 9)};
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    make(profile(mode), {a});
    ASSERT_EQ(run({}).status, 0);
    EXPECT_EQ(remembered(), std::vector<std::uint64_t>{identity_of(a)});
    new_packet(second);
    const CommandResult r = run({});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bytes("net/LOCAL.NET"), left(mode, second, {1}));
    EXPECT_EQ(file("net/check.net"), joined(second, {1}));
    EXPECT_NE(r.err.find(dupe_message(second[1])), std::string::npos) << r.err;
    // Seeing a again neither adds a second entry nor moves the first: a stays ahead of b.
    EXPECT_EQ(remembered(), (std::vector<std::uint64_t>{identity_of(a), identity_of(b)}));
  }
}

TEST_P(DupesE2E, ASecondRunOverTheSamePacketTakesNothingMore) {
  // A record taken out before others, and one that copy mode changes (a
  // bell), so that the places of the records in the new packet are not
  // those of the old one.
  const PacketRecord a = post(5, 100, "First.\r\n");
  const PacketRecord belled = post(6, 100, "Ring \x07 ring.\r\n");
  // Records 1 and 4 repeat record 0 and leave in the first run. Three identities are then
  // remembered: a, the one with the bell, and the last post.
  const std::vector<PacketRecord> all = {a, a, belled, post(7, 100, "Last.\r\n"), a};
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    make(profile(mode), all);
    ASSERT_EQ(run({}).status, 0);
    const Bytes packet = bytes("net/LOCAL.NET");
    const Bytes check = file("net/check.net");
    Bytes history = file("net/pakwash.dup");
    EXPECT_EQ(check, joined(all, {1, 4}));
    for (int again = 0; again < 2; ++again) {
      SCOPED_TRACE(again);
      const CommandResult r = run({});
      ASSERT_EQ(r.status, 0) << r.err;
      // Every message kept by the first run is in the history by now, so identity alone would take
      // them all. The run has to know them as the messages that stayed in this very packet.
      EXPECT_EQ(bytes("net/LOCAL.NET"), packet);
      EXPECT_EQ(file("net/check.net"), check);
      EXPECT_EQ(r.err.find("Duplicate"), std::string::npos) << r.err;
      // Copy mode stripped the bell: the message as it stands now is one
      // more identity, remembered by the first run over it.
      if (again == 0 && mode.copy) {
        // Three from the first run and one for the text without its bell. The second repeat must
        // add no more, so the expected history is read anew here and only here.
        EXPECT_EQ(remembered().size(), 4u);
        history = file("net/pakwash.dup");
      }
      EXPECT_EQ(file("net/pakwash.dup"), history);
    }
    // The kept messages are still known for what they are elsewhere.
    const std::vector<PacketRecord> later = {post(9, 9, "New.\r\n"), a};
    new_packet(later);
    ASSERT_EQ(run({}).status, 0);
    // In a new packet the same a is a duplicate again: what protects a kept message is its place
    // in the old packet, not the message itself.
    EXPECT_EQ(bytes("net/LOCAL.NET"), left(mode, later, {1}));
  }
}

TEST_P(DupesE2E, TheRingWrapsAtN) {
  const PacketRecord a = post(1, 100, "A.\r\n"), b = post(2, 100, "B.\r\n"), c = post(3, 100, "C.\r\n");
  const std::vector<PacketRecord> second = {c, b, a};
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    make(profile(mode, "dupes=2"), {a, b, c});
    ASSERT_EQ(run({}).status, 0);
    EXPECT_EQ(remembered(), (std::vector<std::uint64_t>{identity_of(b), identity_of(c)}));
    new_packet(second);
    ASSERT_EQ(run({}).status, 0);
    // a was forgotten: it stays, and pushes out the oldest.
    EXPECT_EQ(bytes("net/LOCAL.NET"), left(mode, second, {0, 1}));
    // The history held b, c. Seeing c and b again did not change their age, so b was still the
    // oldest when a came in and is the one that goes. Had they been moved up as they were seen, c
    // would have gone instead.
    EXPECT_EQ(remembered(), (std::vector<std::uint64_t>{identity_of(c), identity_of(a)}));
  }
}

TEST_P(DupesE2E, AHistoryOfAnotherSizeIsRewrittenAtTheNewOne) {
  const PacketRecord a = post(1, 100, "A.\r\n"), b = post(2, 100, "B.\r\n"), c = post(3, 100, "C.\r\n");
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    make(profile(mode, "dupes=3"), {a, b, c});
    ASSERT_EQ(run({}).status, 0);
    ASSERT_EQ(decode_history(file("net/pakwash.dup"))->n, 3u);
    // Nothing new stays in the next run; the file shrinks all the same.
    profile_is(profile(mode, "dupes=2"));
    // Type 15 has no identity, so this run has nothing to add and only the new size can cause the
    // rewrite.
    new_packet({tools::text_record(15, 0, 1, 1, "Read\r\n")});
    ASSERT_EQ(run({}).status, 0);
    const auto shrunk = decode_history(file("net/pakwash.dup"));
    ASSERT_TRUE(shrunk);
    EXPECT_EQ(shrunk->n, 2u);
    // Shrinking from 3 to 2 drops the oldest entry, a.
    EXPECT_EQ(remembered(), (std::vector<std::uint64_t>{identity_of(b), identity_of(c)}));
    profile_is(profile(mode, "dupes=50"));
    new_packet({b, a});
    ASSERT_EQ(run({}).status, 0);
    EXPECT_EQ(decode_history(file("net/pakwash.dup"))->n, 50u);
    // b is still known and leaves. a was lost in the shrinking, so it stays and is added at the
    // end, with room now for 50.
    EXPECT_EQ(remembered(), (std::vector<std::uint64_t>{identity_of(b), identity_of(c), identity_of(a)}));
  }
}

TEST_P(DupesE2E, ATornOrForeignHistoryIsSetAsideAndNoMailIsTakenForIt) {
  const PacketRecord a = post(1, 100, "A.\r\n");
  for (const Mode& mode : kModes) {
    make(profile(mode), {a});
    ASSERT_EQ(run({}).status, 0);
    Bytes torn = file("net/pakwash.dup");
    // One byte short is enough for a history to count as torn; nothing of it is used.
    torn.pop_back();
    const std::string foreign = "[this is somebody's notes]\r\n";
    for (const Bytes& damaged : {torn, Bytes(foreign.begin(), foreign.end())}) {
      SCOPED_TRACE(std::string(mode.name) + ", " + std::to_string(damaged.size()) + " bytes");
      tools::write_file(path("net/pakwash.dup"), damaged);
      // make() runs once per mode here, so each round clears away what the last one set aside.
      std::filesystem::remove(path("net/pakwash.dup.bad"));
      new_packet({a, a});
      const CommandResult r = run({});
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string said =
          "net/pakwash.dup is damaged or not a history of duplicates: set aside as net/pakwash.dup.bad, a new one is "
          "started";
      EXPECT_NE(r.err.find(said + "\n"), std::string::npos) << r.err;
      EXPECT_NE(text("net/pakwash.log").find(said + "\r\n"), std::string::npos);
      EXPECT_EQ(file("net/pakwash.dup.bad"), damaged);
      // The first a is new to the new history; only its second copy goes.
      EXPECT_EQ(bytes("net/LOCAL.NET"), left(mode, {a, a}, {1}));
      EXPECT_EQ(remembered(), std::vector<std::uint64_t>{identity_of(a)});
      std::filesystem::remove(path("net/check.net"));
    }
  }
}

TEST_P(DupesE2E, AHistoryThatCannotBeReadTurnsTheFilterOffForTheRun) {
  const PacketRecord a = post(1, 100, "A.\r\n");
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    make(profile(mode), {a, a});
    // A directory can't be read as a file, which is another matter than a damaged history: it
    // isn't set aside, no new history is started, and both copies stay.
    std::filesystem::create_directories(path("net/pakwash.dup"));
    const CommandResult r = run({});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Unable to read net/pakwash.dup: Is a directory - no duplicates are looked for in this run\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(bytes("net/LOCAL.NET"), tools::encode_packet({a, a}));
    EXPECT_TRUE(std::filesystem::is_directory(path("net/pakwash.dup")));
  }
}

TEST_P(DupesE2E, AHistoryNameThatIsAnotherFileOfTheRunTurnsTheFilterOff) {
  const PacketRecord a = post(1, 100, "A.\r\n");
  struct Case {
    const char* line;
    const char* said;
  } cases[] = {
      {"outfile=pakwash.dup",
       "Unable to keep a history of duplicates: net/pakwash.dup is the same file as the check file net/pakwash.dup"},
      {"outfile=PAKWASH.DU$",
       "Unable to keep a history of duplicates: net/pakwash.du$ is the same file as the check file net/PAKWASH.DU$"},
      {"logfile=pakwash.dup.bad",
       "Unable to keep a history of duplicates: net/pakwash.dup.bad is the same file as the log net/pakwash.dup.bad"},
  };
  for (const Mode& mode : kModes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mode.name) + ": " + c.line);
      Lines lines = profile(mode);
      // The expected messages show that the first of two logfile lines is the one that counts.
      // They also show that all the history's names are guarded, the .du$ and .bad ones too, and
      // compared without regard to case.
      lines.insert(lines.begin() + 1, c.line);  // before the profile's own logfile line
      make(lines, {a, a});
      const CommandResult r = run({});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.err.find(std::string(c.said) + " - no duplicates are looked for in this run\n"), std::string::npos)
          << r.err;
      EXPECT_EQ(bytes("net/LOCAL.NET"), tools::encode_packet({a, a}));
    }
  }
}

TEST_P(DupesE2E, AFailedCopyModeRunRemembersNothingAndItsRetryKeepsEverything) {
  // Each record has a bell, so that the new packet is written from the first.
  std::vector<PacketRecord> all;
  for (int i = 0; i < 40; ++i)
    all.push_back(post(static_cast<std::uint16_t>(i + 1), 100, "Bell \x07 " + std::string(200, 'x') + "\r\n"));
  const Mode& copy = kModes[1];
  make(profile(copy), all);
  CommandOptions full;
  full.file_size_limit = 4096;  // LOCAL.N$$ can't be written whole
  const CommandResult failed = run({}, full);
  ASSERT_EQ(failed.status, 3) << failed.err;
  EXPECT_NE(failed.err.find("Unable to write net/LOCAL.N$$: File too large"), std::string::npos) << failed.err;
  EXPECT_EQ(bytes("net/LOCAL.NET"), tools::encode_packet(all));
  EXPECT_FALSE(exists("net/pakwash.dup"));
  const CommandResult retry = run({});
  ASSERT_EQ(retry.status, 0) << retry.err;
  EXPECT_EQ(retry.err.find("Duplicate"), std::string::npos) << retry.err;
  EXPECT_FALSE(exists("net/check.net"));
  EXPECT_EQ(remembered().size(), all.size());
}

TEST_P(DupesE2E, ARestoredDuplicateIsKeptByTheNextRun) {
  const PacketRecord a = post(5, 100, "Restore me.\r\n", 1000, kPath1);
  const PacketRecord again = post(5, 100, "Restore me.\r\n", 1000, kPath2);
  const PacketRecord b = post(6, 100, "Stays.\r\n");
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    make(profile(mode), {a, b});
    ASSERT_EQ(run({}).status, 0);
    new_packet({again});
    ASSERT_EQ(run({}).status, 0);
    ASSERT_EQ(file("net/check.net"), encoded(again));
    const CommandResult restored = paktool({"restore", "net/check.net", "1", "--to", "net/LOCAL.NET"});
    ASSERT_EQ(restored.status, 0) << restored.err;
    // Restoring takes the message's identity out of the history; otherwise the next run would
    // delete it once more. The first run's a and the restored copy share that identity, so only b
    // is left.
    EXPECT_EQ(remembered(), std::vector<std::uint64_t>{identity_of(b)});
    const Bytes packet = bytes("net/LOCAL.NET");
    const CommandResult next = run({});
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(bytes("net/LOCAL.NET"), packet);
    EXPECT_EQ(file("net/check.net"), Bytes{});
    EXPECT_EQ(next.err.find("Duplicate"), std::string::npos) << next.err;
    // It is remembered again, as the message that stayed.
    EXPECT_EQ(remembered(), (std::vector<std::uint64_t>{identity_of(b), identity_of(again)}));
  }
}

// --- Killed --------------------------------------------------------------------

std::vector<HistoryEntry> entries_of(const Bytes& file) {
  // Unlike remembered(), this fails no test when the history can't be decoded, and it returns the
  // whole entries, so a comparison covers all that they hold.
  const auto decoded = decode_history(file);
  return decoded ? decoded->entries : std::vector<HistoryEntry>{};
}

// A run killed at random moments, then the next one: the packet ends as a
// clean run leaves it, so that nothing is lost and nothing is taken twice,
// and the history is whole. The runs wait a millisecond a record, so that
// the moments fall inside the pass also on a loaded machine.
TEST_P(DupesE2E, KilledAtRandomMomentsThenTheNextRunEndsAsACleanRunDoes) {
  // Traffic with a copy by another route of every fourth text message, some
  // records further on.
  tools::TrafficStream stream(11);
  std::vector<PacketRecord> records;
  std::vector<PacketRecord> later;
  for (int i = 0; i < 400; ++i) {
    PacketRecord r = stream.next();
    if (has_identity(r.header.main_type) && i % 4 == 0) {
      PacketRecord again = r;
      again.body += kPath2;
      again.systems = {4242};
      later.push_back(again);
    }
    records.push_back(r);
    if (i % 7 == 6 && !later.empty()) {
      records.push_back(later.front());
      later.erase(later.begin());
    }
  }
  records.insert(records.end(), later.begin(), later.end());
  const Bytes old_packet = tools::encode_packet(records);

  // A tree of its own in root_/name, for the trials that run side by side.
  const auto tree_at = [&](const std::string& name, const Lines& lines) {
    const std::string dir = path(name);
    tools::remove_tree(dir);
    std::filesystem::create_directories(dir);
    tools::TreeOptions options;
    options.ini = ini_section("pakwash", lines);
    options.records = records;
    options.os2_records = GetParam().os2_records;
    tools::write_tree(dir, options);
    return dir;
  };
  const auto run_in = [&](const std::string& dir, const Lines& args, CommandOptions options = {}) {
    options.directory = dir;
    options.unset_env.push_back("WWIV_NET");
    Lines argv = {GetParam().executable};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, options);
  };
  const auto exists_in = [](const std::string& dir, const std::string& relative) {
    return std::filesystem::exists(dir + "/" + relative);
  };

  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    const Lines lines = profile(mode, "dupes=5000");
    const std::string clean_dir = tree_at("clean", lines);
    const auto started = std::chrono::steady_clock::now();
    const CommandResult clean = run_in(clean_dir, {"-s1"});
    const auto duration =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    ASSERT_EQ(clean.status, 0) << clean.err;
    const Bytes finished = file_in(clean_dir, "net/LOCAL.NET");
    const std::vector<HistoryEntry> finished_history = entries_of(file_in(clean_dir, "net/pakwash.dup"));
    ASSERT_GT(file_in(clean_dir, "net/check.net").size(), 0u) << "the pass must find duplicates";
    ASSERT_FALSE(finished_history.empty());

    // The trials run side by side, each in a tree of its own: their runs
    // are paced by sleeps, and each is timed from its own start.
    std::mt19937 rng(mode.copy ? 2026 : 1222);
    std::uniform_int_distribution<long long> moment(0, duration.count() * 11 / 10);
    std::vector<std::chrono::microseconds> delays;
    std::vector<std::string> dirs;
    for (int trial = 0; trial < 12; ++trial) {
      delays.emplace_back(moment(rng));
      dirs.push_back(tree_at("trial" + std::to_string(trial), lines));
    }
    std::atomic<int> killed = 0;
    run_trials_side_by_side(dirs.size(), [&](std::size_t trial) {
      const std::chrono::microseconds delay = delays[trial];
      SCOPED_TRACE(std::string(mode.name) + ", trial " + std::to_string(trial) + ", kill after " +
                   std::to_string(delay.count()) + " us");
      const std::string& dir = dirs[trial];
      CommandOptions cut;
      cut.kill_after = delay;
      const CommandResult r = run_in(dir, {"-s1"}, cut);
      if (!r.killed) {
        ASSERT_EQ(r.status, 0) << r.err;
        return;
      }
      ++killed;
      const bool old_at_kill = file_in(dir, "net/LOCAL.NET") == old_packet;
      // A copy the kill tore is cut off by the next run (its message is
      // still in the packet): the whole copies before it stay.
      Bytes check_at_kill;
      for (const Bytes& copy : records_of(file_in(dir, "net/check.net")))
        check_at_kill.insert(check_at_kill.end(), copy.begin(), copy.end());
      // Nothing half written: the history is whole or not there.
      if (exists_in(dir, "net/pakwash.dup")) {
        EXPECT_TRUE(decode_history(file_in(dir, "net/pakwash.dup")));
      }
      const CommandResult next = run_in(dir, {"-s0"});
      ASSERT_EQ(next.status, 0) << next.err;
      EXPECT_EQ(file_in(dir, "net/LOCAL.NET"), finished);
      // Copies of a run cut off may come again; none goes.
      const Bytes check = file_in(dir, "net/check.net");
      EXPECT_TRUE(check.size() >= check_at_kill.size() &&
                  std::equal(check_at_kill.begin(), check_at_kill.end(), check.begin()));
      // Marking mode, or a copy-mode run killed before its packet was
      // replaced: the next run remembers what a clean run does. (Killed
      // after the replacement, the next one remembers the messages as the
      // new packet holds them.)
      if (!mode.copy || old_at_kill) {
        EXPECT_EQ(entries_of(file_in(dir, "net/pakwash.dup")), finished_history);
      }
    });
    EXPECT_GT(killed.load(), 0) << "no trial was cut off";
  }
}

// --- paktool ------------------------------------------------------------------

TEST_P(DupesE2E, ExplainSaysWhichRecordItDuplicatesAndDumpShowsTheIdentities) {
  const PacketRecord a = post(5, 100, "Modem for sale.\r\n", 1000, kPath1);
  const PacketRecord a_again = routed(post(5, 100, "Modem for sale.\r\n", 1000, kPath2), {3}, 9);
  const PacketRecord b = post(6, 100, "Other.\r\n", 1000, msgid("100.b"));
  const std::vector<PacketRecord> first = {b, a, a_again};
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    make(profile(mode), first);
    const Bytes before = bytes("net/LOCAL.NET");
    const std::string dialect = GetParam().os2_records ? "os2" : "dos";
    const CommandResult explained = paktool({"explain", "--dialect", dialect});
    ASSERT_EQ(explained.status, 0) << explained.err;
    EXPECT_NE(explained.out.find("#3 @"), std::string::npos) << explained.out;
    EXPECT_NE(explained.out.find(": deleted\n    duplicate of record 2\n"), std::string::npos) << explained.out;
    EXPECT_EQ(bytes("net/LOCAL.NET"), before);  // explain writes nothing
    EXPECT_FALSE(exists("net/pakwash.dup"));

    const CommandResult json = paktool({"explain", "--json", "--dialect", dialect});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("\"duplicate_of\":2"), std::string::npos) << json.out;

    // dump --ids: the two routes of a have one identity, b's comes from its id.
    const CommandResult dumped = paktool({"dump", "--ids", "net/LOCAL.NET"});
    ASSERT_EQ(dumped.status, 0) << dumped.err;
    const std::string id_a = "  id " + identity_text(identity_of(a)) + " (text)";
    const std::size_t at = dumped.out.find(id_a);
    ASSERT_NE(at, std::string::npos) << dumped.out;
    EXPECT_NE(dumped.out.find(id_a, at + 1), std::string::npos) << dumped.out;
    EXPECT_NE(dumped.out.find("  id " + identity_text(identity_of(b)) + " (message id)"), std::string::npos);
    const CommandResult dumped_json = paktool({"dump", "--json", "--ids", "net/LOCAL.NET"});
    EXPECT_NE(
        dumped_json.out.find("\"identity\":\"" + identity_text(identity_of(b)) + "\",\"identity_from\":\"message id\""),
        std::string::npos)
        << dumped_json.out;

    // After a real run, a new packet with a: explain finds it in the history,
    // and it finds nothing in the packet the run left.
    ASSERT_EQ(run({}).status, 0);
    const CommandResult again = paktool({"explain", "--dialect", dialect});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out.find("duplicate"), std::string::npos) << again.out;
    EXPECT_EQ(again.out.find("seen in an earlier run"), std::string::npos) << again.out;
    new_packet({a_again});
    const CommandResult later = paktool({"explain", "--dialect", dialect});
    ASSERT_EQ(later.status, 0) << later.err;
    EXPECT_NE(later.out.find(": deleted\n    seen in an earlier run\n"), std::string::npos) << later.out;
    EXPECT_EQ(bytes("net/LOCAL.NET"), tools::encode_packet({a_again}));
  }
}

// Runs each test above once for every entry of kBuilds, with build_name making the suffix of its
// name.
INSTANTIATE_TEST_SUITE_P(Builds, DupesE2E, ::testing::ValuesIn(kBuilds), build_name);

}  // namespace
}  // namespace pakwash::testing
