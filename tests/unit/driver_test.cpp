// The driver run in-process with the test double: what the screen, the waits
// and the message line show, and every early stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/pass/driver.h"
#include "support/dvideo.h"
#include "tests/support/failing_allocations.h"
#include "tests/support/run_fixture.h"
#include "tests/support/screen_grid.h"

namespace pakwash {
namespace {

using tools::PacketRecord;

// The tests here write a tree into the current directory, run the program through pakwash_main and
// read what is left: the status, the platform's record of waits and messages, the screen cells and
// the files. Where a test runs more than once and compares a whole list, it clears the list or
// takes a fresh platform first.
class DriverTest : public testing::RunFixture {
 protected:
  // Writes net/LOCAL.NET and a [pakwash] section holding the given lines. Without a strip or
  // fixwwiv line FIXWWIV stays on, which by itself puts the run in copy mode; tests of marking
  // mode turn both off.
  void make_tree(const std::string& section_lines, std::vector<PacketRecord> records = tools::sample_records(4)) {
    tools::TreeOptions options;
    options.ini = "[pakwash]\r\nversion=2.14\r\n" + section_lines;
    options.records = std::move(records);
    options.networks = {{"WWIVnet", "net/", 1}, {"WWIVLink", "link/", 2}};
    tools::write_tree(".", options);
  }
  // The program name goes in front as argv[0], so callers list the options alone.
  int run(std::vector<const char*> args, Dialect d = Dialect::Dos) {
    args.insert(args.begin(), "pakwash");
    return pakwash_main(static_cast<int>(args.size()), args.data(), d, platform);
  }
  bool has_message(const std::string& text) const {
    for (const auto& m : platform.message_lines)
      if (m.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST_F(DriverTest, DelayIsClampedAndTheProfileIsConsultedOnlyWithoutAnOption) {
  // The delay is held to 0 through 400: 500 and 1000 both become 400, and -5 and -3 become 0. An
  // option decides even when it is 0, so -s0 with speed=250 gives no delay; treating 0 as "not
  // given" would fall back to the profile there.
  struct Case {
    const char* option;  // nullptr: none
    const char* profile;
    int expected;
  } cases[] = {
      {"-s500", "", 400},
      {"-s-5", "", 0},
      {nullptr, "speed=1000\r\n", 400},
      {nullptr, "speed=\r\n", 0},
      {nullptr, "", 0},
      {"-s0", "speed=250\r\n", 0},
      {"-S100", "speed=250\r\n", 100},
      {nullptr, "speed=-3\r\n", 0},
  };
  for (const auto& c : cases) {
    make_tree(c.profile, tools::sample_records(3));
    platform.waits.clear();
    std::vector<const char*> args;
    if (c.option) args.push_back(c.option);
    ASSERT_EQ(run(args), kExitDone) << c.profile;
    // One delay before each header read, the read that finds the end included.
    const std::vector<unsigned> expected_waits(c.expected > 0 ? 4 : 0, static_cast<unsigned>(c.expected));
    EXPECT_EQ(platform.waits, expected_waits) << (c.option ? c.option : "") << c.profile;
  }
}

TEST_F(DriverTest, AltEndsTheDelayForTheRestOfTheRun) {
  make_tree("", tools::sample_records(6));
  // The key depends on the number of waits so far, which ties the press to a fixed point of the
  // walk. Six records would bring seven delays, and Alt comes after the second.
  platform.shift_function = [&] { return static_cast<std::uint8_t>(platform.waits.size() == 2 ? kAlt : 0); };
  ASSERT_EQ(run({"-s50"}), kExitDone);
  EXPECT_EQ(platform.waits, (std::vector<unsigned>{50, 50})) << "two delays before Alt, none after";
  EXPECT_EQ(row_text(5, 42, 15), "ALT - fast mode");
  EXPECT_EQ(cell_attr(42, 5), 0x1C);
}

TEST_F(DriverTest, NetworkComesFromWwivNetThenTheCommandLine) {
  make_tree("");
  std::filesystem::create_directories("link");
  tools::write_file("link/LOCAL.NET", tools::encode_packet(tools::sample_records(2)));
  // The environment names network 0 and the argument .1 names network 1; link/local.net on the
  // screen shows that the argument wins. The second run has no argument, so the environment alone
  // picks the network.
  platform.env["WWIV_NET"] = "0";
  ASSERT_EQ(run({".1"}), kExitDone);
  EXPECT_EQ(row_text(1, 2, 31), "\xF0 WWIVLink file: link/local.net");

  platform.env["WWIV_NET"] = "1";
  ASSERT_EQ(run({}), kExitDone);
  // Only 28 cells are read here, so the expected text stops at "local.".
  EXPECT_EQ(row_text(1, 2, 28), "\xF0 WWIVLink file: link/local.");
}

TEST_F(DriverTest, ProfileNoticeOnlyForProfilesAboveOne) {
  struct Case {
    const char* option;
    const char* notice;
  } cases[] = {{"-p1", ""}, {"-p0", ""}, {"-p3", "---using profile [pakwash-3]"}};
  // A profile above 1 has a section name of its own, [pakwash-3] for -p3. The tree holds only
  // [pakwash], and the run still ends with kExitDone.
  for (const auto& c : cases) {
    make_tree("");
    ASSERT_EQ(run({c.option}), kExitDone);
    const std::string shown = row_text(1, 40, 28);
    if (*c.notice) {
      EXPECT_EQ(shown, c.notice);
      EXPECT_EQ(cell_attr(40, 1), 0x17);
    } else {
      EXPECT_EQ(shown.find("---using"), std::string::npos) << c.option;
    }
  }
}

TEST_F(DriverTest, RecordFieldsProgressBarAndRunTimeAreShown) {
  // The subtype is longer than its field on purpose: a blank and 13 letters fill the 14 cells, so
  // ANSIARTISTICNAMES is shown as ANSIARTISTICN.
  PacketRecord post =
      tools::text_record(26, 0, 12, 3456, tools::text_body("ANSIARTISTICNAMES", "t", "Joe #12 @3456", "hi\r\n"));
  post.header.to_user = 7;
  post.header.to_system = 8;
  post.body += std::string(70000, 'x');  // a length beyond 16 bits is shown whole
  make_tree("", {post});
  ASSERT_EQ(run({}), kExitDone);
  EXPECT_EQ(row_text(4, 13, 14), "    12@3456   ");
  EXPECT_EQ(row_text(6, 13, 14), "     7@8      ");
  EXPECT_EQ(row_text(8, 13, 14), "    26/0      ");
  EXPECT_EQ(row_text(10, 13, 14), " ANSIARTISTICN");
  char length_field[32];
  std::snprintf(length_field, sizeof length_field, " %11zu  ", post.body.size());
  EXPECT_EQ(row_text(12, 13, 14), length_field);
  EXPECT_EQ(cell_attr(13, 4), 0x3F);
  EXPECT_EQ(row_text(10, 69, 1), "1");
  EXPECT_EQ(cell_attr(69, 10), 0x1E);
  // With the only record done the bar is full: 20 cells, columns 11 to 30.
  for (unsigned x = 11; x <= 30; ++x) {
    EXPECT_EQ(cell_char(x, 16), 0xB2) << x;
    EXPECT_EQ(cell_attr(x, 16), 0x1F) << x;
  }
  // A run of zero seconds has no quotient to show, and the rate reads 99.99 instead.
  EXPECT_TRUE(has_message("Run Time: 0 seconds    99.99 msgs/sec"));
}

// --quiet on a terminal: the platform is told before anything is drawn, and
// only what went wrong reaches the message line's stream; the screen buffer
// is the one any run leaves.
TEST_F(DriverTest, QuietPassesOnlyTroubleToTheStreamAndKeepsTheScreen) {
  // The folder nodir does not exist, so opening the log fails and gives the run one thing to
  // report. The run goes on without its log and still ends with kExitDone.
  make_tree("logfile=nodir/x.log\r\n", tools::sample_records(4));
  platform.terminal = true;
  ASSERT_EQ(run({"-q"}), kExitDone);
  EXPECT_TRUE(platform.quieted);
  EXPECT_EQ(
      platform.message_lines,
      std::vector<std::string>{"Unable to open logfile net/nodir/x.log: No such file or directory (net/nodir/x.log)"});
  EXPECT_EQ(platform.out, "");
  EXPECT_EQ(cell_char(0, 0), 0xDA) << "the screen buffer is drawn as in any run";
  EXPECT_EQ(row_text(21, 6, 9), "Run Time:");

  // The same platform is used again without -q: a quiet state kept anywhere outside the run would
  // still hold back the run time line.
  make_tree("", tools::sample_records(4));
  platform.quieted = false;
  platform.terminal = false;
  platform.message_lines.clear();
  ASSERT_EQ(run({}), kExitDone);
  EXPECT_FALSE(platform.quieted) << "quiet does not outlive its run";
  EXPECT_TRUE(has_message("Run Time: "));
}

// The screen's cells are the run's: once the run has put the terminal back,
// the platform holds none of them (a later frame would read a run that is
// gone), and what the run left is what the release saw.
TEST_F(DriverTest, TheRunTakesItsCellsAwayFromThePlatformWhenItEnds) {
  make_tree("", tools::sample_records(2));
  ASSERT_EQ(run({}), kExitDone);
  EXPECT_EQ(platform.releases, 1);
  // The checks after this one read released_cells, the cells as they stood at the release, because
  // nothing is attached any more.
  EXPECT_EQ(platform.attached, nullptr);
  EXPECT_EQ(testing::cell_char(platform.released_cells, 0, 0), 0xDA);
  EXPECT_EQ(testing::row_text(platform.released_cells, 21, 6, 9), "Run Time:");
}

// After a handler took a message, the screen redrawn shows the title line and
// the packet length, and none of the handled record's fields: they were on
// the screen the handler's start cleared.
TEST_F(DriverTest, TheScreenRedrawnAfterAHandlerShowsNoFieldsOfTheHandledRecord) {
  // The mail comes last, so no later record fills the fields again and the rows show the redrawn
  // screen itself. Only the mail carries the SYSOP name that the mailto entry asks for, hence one
  // child.
  PacketRecord post = tools::text_record(3, 0, 11, 111, tools::text_body("", "t", "Ann #11 @111", "hi\r\n"));
  PacketRecord mail = tools::text_record(7, 0, 22, 222, tools::text_body("SYSOP", "t", "Joe #22 @222", "hi\r\n"));
  const std::size_t length = tools::encode_packet({post, mail}).size();
  for (const bool frame_due : {true, false}) {
    SCOPED_TRACE(frame_due ? "every record formatted" : "fields noted, not formatted");
    enter(Dialect::Dos);
    make_tree("strip=\r\nfixwwiv=no\r\nmailto.\"SYSOP\"=true\r\n", {post, mail});
    // The result must not depend on when fields are drawn. With frame_due false they are only
    // noted, and a note that outlived the handler would be drawn into the new screen.
    platform.frame_due = frame_due;
    // The test double answers for the handler with a result the run takes as success; no process
    // is started.
    platform.child = [](const std::vector<std::string>&) { return SpawnResult{true, 0, 0}; };
    platform.children.clear();
    ASSERT_EQ(run({}), kExitDone);
    ASSERT_EQ(platform.children.size(), 1u);
    EXPECT_EQ(row_text(1, 2, 29), "\360 WWIVnet file: net/local.net");
    char length_text[16];
    std::snprintf(length_text, sizeof length_text, "%8zu", length);
    EXPECT_EQ(row_text(10, 51, 8), length_text);
    for (unsigned row : {4u, 6u, 8u, 10u, 12u}) EXPECT_EQ(row_text(row, 13, 14), std::string(14, ' ')) << row;
    EXPECT_EQ(row_text(10, 69, 4), "    ") << "no message number";
    EXPECT_TRUE(has_message("'true' completed successfully."));
  }
}

TEST_F(DriverTest, RateCountsEveryHeaderRead) {
  make_tree("", tools::sample_records(10));
  platform.seconds_per_wait_ms = 100;  // each 100 ms of waiting is a second of run time
  // Ten headers in eleven seconds make 10 / 11 = 0.909, shown as 0.91.
  ASSERT_EQ(run({"-s100"}), kExitDone);
  // Eleven delays (the last before the read that finds the end), ten headers.
  EXPECT_TRUE(has_message("Run Time: 11 seconds    0.91 msgs/sec")) << platform.message_lines.back();
}

TEST_F(DriverTest, PacketAttemptsWaitAfterEachFailure) {
  make_tree("");
  // The name is tried in four forms: in the network's folder, as it stands, then with .net added,
  // first as it stands and last in the folder. A wait of 200 ms follows each failure, the last one
  // included, so four failures give four waits.
  ASSERT_EQ(run({"nothing"}), kExitCannotOpen);
  EXPECT_EQ(platform.waits, (std::vector<unsigned>{200, 200, 200, 200}));
  EXPECT_EQ(platform.message_lines,
            (std::vector<std::string>{"Unable to open net/nothing. No such file or directory (net/nothing)",
                                      "Unable to open nothing. No such file or directory (nothing)",
                                      "Unable to open nothing.net. No such file or directory (nothing.net)",
                                      "Unable to open net/nothing.net. No such file or directory (net/nothing.net)"}));
}

TEST_F(DriverTest, EndOfRunLeavesAttribute7AndClearsOnlyWhenAsked) {
  make_tree("");
  ASSERT_EQ(run({}), kExitDone);
  EXPECT_EQ(cell_char(0, 0), 0xDA) << "the final screen stays";
  EXPECT_EQ(platform.releases, 1);

  // With clrscr, cells in the first and the last row (24 * 80 is where row 24 begins) must read
  // 0x0720: a blank in the low byte and attribute 7 in the high one.
  make_tree("clrscr=yes\r\n");
  ASSERT_EQ(run({}), kExitDone);
  for (unsigned x : {0u, 40u, 79u}) {
    EXPECT_EQ(cells()[24 * 80 + x], 0x0720);
    EXPECT_EQ(cells()[x], 0x0720);
  }
}

TEST_F(DriverTest, WriteFailuresLeaveThePacketAndEndWithStatus3) {
  // The numbers after the path are, in turn, the bytes that fit before the disk is full, then the
  // errors for flush, open and rename. UINT64_MAX sets no limit in practice, so each row fails at
  // one step: after 100 bytes, at the flush, or at the rename.
  struct Case {
    const char* name;
    FileFault fault;
    const char* message;
  } cases[] = {
      {"full disk", {"LOCAL.N$$", 100, 0, 0, 0}, "Unable to write net/LOCAL.N$$: No space left on device"},
      {"flush", {"LOCAL.N$$", UINT64_MAX, EIO, 0, 0}, "Unable to write net/LOCAL.N$$: Input/output error"},
      {"rename", {"LOCAL.N$$", UINT64_MAX, 0, 0, EXDEV}, "Unable to replace net/local.net by net/LOCAL.N$$"},
  };
  for (const auto& c : cases) {
    make_tree("strip=tag\r\n", tools::sample_records(30));
    const auto before = tools::read_file("net/LOCAL.NET");
    // A new packet left by the row before would satisfy the check that this run leaves one, so it
    // is removed first. The fresh platform likewise carries this row's fault alone.
    std::filesystem::remove("net/LOCAL.N$$");
    TestPlatform fresh;
    fresh.add_fault(c.fault);
    std::vector<const char*> args = {"pakwash"};
    EXPECT_EQ(pakwash_main(1, args.data(), Dialect::Dos, fresh), kExitReplaceFailed) << c.name;
    // All three failures come before the old packet is replaced, so its bytes stand. The new
    // packet is left beside it, unlike after a signal, where the run takes it away.
    EXPECT_EQ(tools::read_file("net/LOCAL.NET"), before) << c.name;
    EXPECT_TRUE(std::filesystem::exists("net/LOCAL.N$$")) << c.name;
    bool shown = false;
    for (const auto& m : fresh.message_lines) shown |= m.find(c.message) != std::string::npos;
    EXPECT_TRUE(shown) << c.name << ": " << (fresh.message_lines.empty() ? "" : fresh.message_lines.back());
  }
}

TEST_F(DriverTest, CtrlHeldAtStartUpMakesABackupWithoutAutobackup) {
  // The round without a key shows that the settings alone make no backup; without it, a file found
  // in the Ctrl round would prove nothing about the key.
  for (std::uint8_t shift : {std::uint8_t{0}, kCtrl}) {
    make_tree("", tools::sample_records(5));
    const auto before = tools::read_file("net/LOCAL.NET");
    // TEMP starts empty in both rounds, so the number of files in it is the number of backups this
    // run made.
    std::filesystem::remove_all("TEMP");
    std::filesystem::create_directory("TEMP");
    platform.shift = shift;
    ASSERT_EQ(run({}), kExitDone);
    std::vector<std::filesystem::path> backups;
    for (const auto& entry : std::filesystem::directory_iterator("TEMP")) backups.push_back(entry.path());
    if (shift == 0) {
      EXPECT_TRUE(backups.empty());
    } else {
      ASSERT_EQ(backups.size(), 1u);
      EXPECT_EQ(backups[0].filename().string().rfind("pbak", 0), 0u) << backups[0];
      EXPECT_EQ(tools::read_file(backups[0].string()), before) << "the packet as it was before the pass";
    }
  }
  platform.shift = 0;
}

TEST_F(DriverTest, BothDialectsWalkTheSamePacket) {
  // Holds the packet written under the first dialect, which the second one's is compared with; it
  // is empty until then.
  std::vector<std::uint8_t> first_result;
  for (Dialect d : {Dialect::Dos, Dialect::Os2}) {
    tools::TreeOptions options;
    options.ini = "[pakwash]\r\nversion=2.14\r\n";
    options.os2_records = d == Dialect::Os2;
    options.records = tools::sample_records(12);
    tools::write_tree(".", options);
    platform.shows.clear();
    ASSERT_EQ(run({}, d), kExitDone);
    // FIXWWIV alone selects copy mode; both builds write the same new packet.
    if (first_result.empty()) {
      first_result = tools::read_file("net/LOCAL.NET");
    } else {
      EXPECT_EQ(tools::read_file("net/LOCAL.NET"), first_result);
    }
    EXPECT_EQ(row_text(1, 2, 14), "\xF0 WWIVnet file");
    // A show call gives a byte offset and a byte count, at two bytes a cell: row 16, column 11 is
    // 2 * (16 * 80 + 11) = 2582, and the 20 cells of the bar are 40 bytes.
    const ShowCall bar{2 * (16 * 80 + 11), 40};
    const bool bar_shown = std::find(platform.shows.begin(), platform.shows.end(), bar) != platform.shows.end();
    EXPECT_EQ(bar_shown, d == Dialect::Os2) << "only the show-call dialect shows the bar itself";
  }
}

TEST_F(DriverTest, MarkingModeWalksEveryHeaderAndChangesNothing) {
  auto records = tools::sample_records(9);
  records[4].header.main_type = kDeletedMark;  // already deleted: walked like any other
  // With strip and fixwwiv both off the run marks in place instead of writing a new packet. No
  // deletion rule is given either, so the bytes have to come out the same.
  make_tree("strip=\r\nfixwwiv=no\r\n", records);
  const auto before = tools::read_file("net/LOCAL.NET");
  platform.seconds_per_wait_ms = 10;
  ASSERT_EQ(run({"-s10"}), kExitDone);
  EXPECT_EQ(tools::read_file("net/LOCAL.NET"), before);
  EXPECT_FALSE(std::filesystem::exists("net/LOCAL.N$$")) << "marking mode has no new packet";
  EXPECT_EQ(row_text(10, 69, 2), "9 ");
  // Ten delays of 10 ms are ten seconds here: nine headers read in ten seconds.
  EXPECT_TRUE(has_message("Run Time: 10 seconds    0.90 msgs/sec")) << platform.message_lines.back();
}

TEST_F(DriverTest, EarlyStopsWait400MsBeforeTheirStatus) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> packet;
    FileFault fault;
    int status;
    const char* message;
  } cases[] = {
      {"compressed", {0xFE, 0xFF, 1, 2, 3}, {}, kExitCompressed, "File net/local.net is compressed - aborting."},
      {"no temp file",
       tools::encode_packet(tools::sample_records(2)),
       {"LOCAL.N$$", UINT64_MAX, 0, EACCES, 0},
       kExitCannotOpen,
       "Unable to open temp output file net/LOCAL.N$$. Permission denied (net/LOCAL.N$$)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    make_tree("strip=tag\r\n");
    tools::write_file("net/LOCAL.NET", c.packet);
    TestPlatform fresh;
    if (!c.fault.path_suffix.empty()) fresh.add_fault(c.fault);
    std::vector<const char*> args = {"pakwash"};
    EXPECT_EQ(pakwash_main(1, args.data(), Dialect::Dos, fresh), c.status);
    // The 400 ms must be the only wait on record: a stop that also waited 200 ms, as a failed
    // attempt to open the packet does, would not pass.
    EXPECT_EQ(fresh.waits, std::vector<unsigned>{400});
    ASSERT_FALSE(fresh.message_lines.empty());
    EXPECT_EQ(fresh.message_lines.back(), c.message);
    EXPECT_EQ(tools::read_file("net/LOCAL.NET"), c.packet);
  }
}

TEST_F(DriverTest, ShortTypeTwentySixBodyAtTheEndAndDeletedRecordsAreShown) {
  // A type 26 body of 9 bytes at the very end: its subtype is peeked from
  // what the file holds. Before it, a record that carries the deleted mark.
  auto deleted = tools::text_record(3, 0, 1, 2, tools::text_body("", "t", "Joe #1 @2", "x\r\n"));
  // The mark goes into the type field after the body was built as for type 3, so the record keeps
  // its text and differs in the header alone.
  deleted.header.main_type = kDeletedMark;
  tools::PacketRecord short_post;
  short_post.header.main_type = 26;
  // The length is given because the text holds zero bytes; taken as a C string it would end after
  // GAMES.
  short_post.body = std::string("GAMES\0t\0x", 9);
  // The screen keeps the fields of the last record walked, so each order brings one of the two
  // into view.
  for (const bool deleted_last : {true, false}) {
    SCOPED_TRACE(deleted_last);
    make_tree("strip=\r\nfixwwiv=no\r\n", deleted_last ? std::vector<tools::PacketRecord>{short_post, deleted}
                                                       : std::vector<tools::PacketRecord>{deleted, short_post});
    ASSERT_EQ(run({}), kExitDone);
    EXPECT_EQ(row_text(10, 13, 14), deleted_last ? " DELETED      " : " GAMES        ");
  }
}

TEST_F(DriverTest, FinalScreenAfterAPass) {
  auto post = tools::text_record(3, 0, 12, 3456, tools::text_body("", "Hi", "Joe #12 @3456", "hello\r\n"));
  post.header.to_user = 1;
  post.header.to_system = 1;
  // Two records are walked and the fields on the screen belong to the second: From 12@3456, type
  // 3/0, Msg # 2.
  make_tree("strip=\r\nfixwwiv=no\r\n", {tools::sample_records(3)[0], post});
  ASSERT_EQ(run({}), kExitDone);
  // Both tables give 25 rows of 80 cells, one character a cell, so a change to the layout may need
  // the same place edited in both. The drawing characters stand for the screen's own bytes: the
  // top left corner is 0xDA in the buffer and the shading of the bar is 0xB2, as other tests here
  // check directly.
  const std::vector<std::string> glyphs = {
      "┌─PAKWASH 2.14                                                               ──┐",
      "│ ≡ WWIVnet file: net/local.net                                                │",
      "│   ANSI TAG FIXWWIV PATH BELL HICOLOR USERTITLE HIASCII ANSITAG               │",
      "│                                         Leftshift - cancel delete            │",
      "│   From   :     12@3456                  Rightshift- cancel stripping         │",
      "│                                         ALT - fast mode                      │",
      "│   To     :      1@1                                                          │",
      "│                                      █▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀█  │",
      "│   Type   :      3/0                  █                                    █  │",
      "│                                      █                                    █  │",
      "│   Type   :  Post                     █ File size      856b   Msg # 2      █  │",
      "│                                      █ Deleted   0 msgs,        0 bytes   █  │",
      "│   Length :           25              █                                    █  │",
      "│                                      █                                    █  │",
      "│     ┌────────────────────────────┐   █                                    █  │",
      "│     │                            │   █ ANSI:      0b  Tagl:      0b       █  │",
      "│     │    ▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓▓    │   █ Path:      0b  Bell:      0b       █  │",
      "│     │                            │   █                                    █  │",
      "│     └────────────────────────────┘   █▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄█  │",
      "│                                                                              │",
      "│   █▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀█   │",
      "│   █ Run Time: 0 seconds    99.99 msgs/sec                                █   │",
      "│   █▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄█   │",
      "│                                                                              │",
      "└──────────────────────────────────────────────────────────────────────────────┘",
  };
  const std::vector<std::string> attributes = {
      "..WWWWWWWWWWWW..................................................................",
      "..ggggggggggggggggggggggggggggg.................................................",
      "....dddd.ddd.ddddddd.dddd.dddd.ddddddd.ddddddddd.ddddddd.ddddddd................",
      "..........................................ggggggggggggggggggggggggg.............",
      ".............ffffffffffffff...............gggggggggggggggggggggggggggg..........",
      "..........................................ggggggggggggggg.......................",
      ".............ffffffffffffff.....................................................",
      "................................................................................",
      ".............ffffffffffffff.....................................................",
      "................................................................................",
      ".............ffffffffffffff..............YYYYYYYYYYWWWWWWWWYYYYYYYYY.Y..........",
      ".........................................YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY.......",
      ".............ffffffffffffff.....................................................",
      "................................................................................",
      "................................................................................",
      ".........................................YYYYYYYYYYYYYYYYYYYYYYYYYYYY...........",
      "...........WWWWWWWWWWWWWWWWWWWW..........YYYYYYYYYYYYYYYYYYYYYYYYYYYY...........",
      "................................................................................",
      "................................................................................",
      "................................................................................",
      "....cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc....",
      "....crrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrc....",
      "....cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc....",
      "................................................................................",
      "................................................................................",
  };
  testing::expect_grid(cells(), glyphs, attributes);
}

TEST_F(DriverTest, MemoryReportNamesTheRecordThatDidNotFitAndKeepsTheLog) {
  // A record far larger than the reader's buffer needs memory of its own size.
  auto big = tools::text_record(3, 0, 1, 10, tools::text_body("", "Big", "Joe #1 @10", std::string(3 << 20, 'x')));
  make_tree("strip=tag\r\nlogfile=pakwash.log\r\n", {tools::sample_records(2)[0], big});
  const auto before = tools::read_file("net/LOCAL.NET");
  // The memory asked for covers the record whole, header and body, so the number in the message is
  // the size of the encoded record.
  const std::size_t extent = tools::encode_record(big).size();
  int status = 0;
  {
    // The failure is confined to this block, because the strings and checks after it need memory
    // of their own. That is why the status is carried out in a variable declared before it.
    testing::FailingAllocations no_memory(extent);
    status = run({});
  }
  EXPECT_EQ(status, kExitMemory);
  EXPECT_NE(platform.err.find("malloc " + std::to_string(extent) + " bytes for 'packet record'."), std::string::npos)
      << platform.err;
  // Off a terminal no one watches the screen: no six-second pause.
  EXPECT_EQ(std::count(platform.waits.begin(), platform.waits.end(), 6000u), 0);
  EXPECT_EQ(tools::read_file("net/LOCAL.NET"), before);
  // The run line reached the log although the run ended early, and the
  // log's last line says why it ended.
  const std::string log = tools::read_text("net/pakwash.log");
  EXPECT_NE(log.find("PAKWASH 2.14, file WWIVnet:net/local.net, run "), std::string::npos);
  const std::string reason = "A memory allocation error has occured, attempting to malloc " + std::to_string(extent) +
                             " bytes for 'packet record'.\r\n";
  // Checked before the subtraction: with a log shorter than the reason, log.size() - reason.size()
  // would wrap to a huge offset and substr would throw.
  ASSERT_GE(log.size(), reason.size());
  EXPECT_EQ(log.substr(log.size() - reason.size()), reason) << log;
}

TEST_F(DriverTest, CheckFileThatCannotBeFlushedStopsTheReplace) {
  // Copy mode: the deleted records' copies are not known to be on disk, so
  // the new packet, which lacks those records, must not replace the old one.
  make_tree("strip=tag\r\nallusers=2\r\nlogfile=pakwash.log\r\n", tools::sample_records(30));
  const auto before = tools::read_file("net/LOCAL.NET");
  TestPlatform fresh;
  // Only the flush is made to fail. The writes of the copies go through, so the loss comes to
  // light when the run asks for them to be on disk, which has to happen before the packet is
  // replaced.
  fresh.add_fault({.path_suffix = "check.net", .flush_error = EIO});
  std::vector<const char*> args = {"pakwash"};
  EXPECT_EQ(pakwash_main(1, args.data(), Dialect::Dos, fresh), kExitReplaceFailed);
  EXPECT_EQ(tools::read_file("net/LOCAL.NET"), before);
  ASSERT_FALSE(fresh.message_lines.empty());
  EXPECT_EQ(fresh.message_lines.back(), "Unable to write check file net/check.net: Input/output error");
  // The log must hold the reason too, so it has to be still open when the check file fails.
  EXPECT_NE(
      tools::read_text("net/pakwash.log").find("Unable to write check file net/check.net: Input/output error\r\n"),
      std::string::npos);
}

}  // namespace
}  // namespace pakwash

namespace pakwash {
namespace {

// A lock that can't be taken for another reason than another run (no right to
// open the directory, a file system without locks) is a refusal: no run goes
// ahead unguarded, and nothing is written.
TEST_F(DriverTest, ALockThatCantBeTakenAtAllIsARefusal) {
  for (const int error : {EACCES, ENOLCK}) {
    SCOPED_TRACE(error);
    make_tree("strip=tag\r\nlogfile=run.log\r\n", tools::sample_records(10));
    const auto before = tools::read_file("net/LOCAL.NET");
    TestPlatform fresh;
    // The suffix ends in a slash and so fits the folder net/ itself, whose lock is meant, and not
    // the files inside it.
    fresh.add_fault({.path_suffix = "net/", .lock_error = error});
    std::vector<const char*> args = {"pakwash"};
    EXPECT_EQ(pakwash_main(1, args.data(), Dialect::Dos, fresh), kExitCannotOpen);
    EXPECT_EQ(tools::read_file("net/LOCAL.NET"), before);
    // There is no new packet and no log, so a refused run must not get as far as leaving either
    // behind.
    EXPECT_FALSE(std::filesystem::exists("net/LOCAL.N$$"));
    EXPECT_FALSE(std::filesystem::exists("net/run.log"));
    const std::string want = "Unable to lock net/: " + std::string(std::strerror(error)) + " - aborting.";
    EXPECT_NE(std::find(fresh.message_lines.begin(), fresh.message_lines.end(), want), fresh.message_lines.end())
        << (fresh.message_lines.empty() ? "" : fresh.message_lines.back());
  }
}

// The packet's own lock is a refusal too when it can't be taken at all
// (ENOLCK: a file system without locks), in both modes: without it WWIV's
// writers would append while the run washes.
TEST_F(DriverTest, APacketLockThatCantBeTakenAtAllIsARefusal) {
  for (const Dialect run_dialect : {Dialect::Dos, Dialect::Os2}) {
    for (const char* strip : {"strip=tag\r\n", "strip=\r\n"}) {
      SCOPED_TRACE(strip);
      make_tree(std::string(strip) + "logfile=run.log\r\n13@1313=ALL\r\n", tools::sample_records(10));
      const auto before = tools::read_file("net/LOCAL.NET");
      TestPlatform fresh;
      // This suffix fits the packet and not the folder, so the folder's lock is granted and the
      // run is refused at the second lock.
      fresh.add_fault({.path_suffix = "net/LOCAL.NET", .lock_error = ENOLCK});
      std::vector<const char*> args = {"pakwash"};
      EXPECT_EQ(pakwash_main(1, args.data(), run_dialect, fresh), kExitCannotOpen);
      EXPECT_EQ(tools::read_file("net/LOCAL.NET"), before);
      EXPECT_FALSE(std::filesystem::exists("net/LOCAL.N$$"));
      EXPECT_FALSE(std::filesystem::exists("net/run.log"));
      EXPECT_FALSE(std::filesystem::exists("net/check.net"));
      EXPECT_FALSE(std::filesystem::exists("net/network2.bsy"));
      const std::string want = "Unable to lock net/local.net: " + std::string(std::strerror(ENOLCK)) + " - aborting.";
      EXPECT_NE(std::find(fresh.message_lines.begin(), fresh.message_lines.end(), want), fresh.message_lines.end())
          << (fresh.message_lines.empty() ? "" : fresh.message_lines.back());
    }
  }
}

// Marking mode writes no deleted mark before its copy is on disk: when the
// check file's last flush fails, the messages stay unmarked in the packet,
// and the run says why.
TEST_F(DriverTest, MarkingModeWritesNoMarkWhoseCopyCouldNotBeFlushed) {
  const PacketRecord spam = tools::text_record(3, 0, 13, 1313, tools::text_body("", "t", "Spam #13 @1313", "x\r\n"));
  const PacketRecord kept = tools::text_record(3, 0, 5, 50, tools::text_body("", "t", "Joe #5 @50", "hi\r\n"));
  // The run whose flush works is the counterpart: without it, an unchanged packet could also mean
  // that the rule never matched.
  for (const bool flush_fails : {false, true}) {
    SCOPED_TRACE(flush_fails ? "the flush fails" : "the flush works");
    make_tree("strip=\r\nfixwwiv=no\r\n13@1313=ALL\r\n", {spam, kept, spam});
    std::filesystem::remove("net/check.net");
    const auto before = tools::read_file("net/LOCAL.NET");
    TestPlatform fresh;
    if (flush_fails) fresh.add_fault({.path_suffix = "check.net", .flush_error = EIO});
    std::vector<const char*> args = {"pakwash", "-s0"};
    // Both runs end with kExitDone. In marking mode a lost copy just leaves its message undeleted,
    // whereas in copy mode it stops the replace and the run ends with kExitReplaceFailed.
    EXPECT_EQ(pakwash_main(2, args.data(), Dialect::Dos, fresh), kExitDone);
    const auto after = tools::read_file("net/LOCAL.NET");
    // This counts the reports, not the deleted marks: two copies are lost and one line tells of
    // it.
    const std::size_t marks = std::count(fresh.message_lines.begin(), fresh.message_lines.end(),
                                         std::string("Unable to write check file net/check.net: Input/output error"));
    if (flush_fails) {
      EXPECT_EQ(after, before) << "no mark without its copy on disk";
      EXPECT_EQ(marks, 1u);
    } else {
      EXPECT_NE(after, before);
      // The first record starts at offset 0 and its main type lies in bytes 8 and 9; 0xFF in both
      // makes 65535, the deleted mark.
      EXPECT_EQ(after[8], 0xFF);
      EXPECT_EQ(after[9], 0xFF);
      EXPECT_EQ(marks, 0u);
    }
  }
}

// A signal that ends the run, noted by the platform, is looked at between
// records: the record in hand is carried out whole, the next one is not
// begun, and the run cleans up and ends with 128 + the signal.
TEST_F(DriverTest, AnEndingSignalBetweenRecordsEndsTheRunWithItsStatusAndCleansUp) {
  struct Case {
    const char* mode;
    const char* lines;
    int after_checks;  // the signal comes after this many looks at the flag
  } cases[] = {
      {"copy mode, at once", "strip=bell\r\nlogfile=pakwash.log\r\n", 0},
      {"copy mode, mid-pass", "strip=bell\r\nlogfile=pakwash.log\r\n", 3},
      {"marking mode, mid-pass", "strip=\r\nfixwwiv=no\r\nallusers=ALL\r\nlogfile=pakwash.log\r\n", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    make_tree(c.lines, tools::sample_records(12));
    const std::vector<std::uint8_t> before = tools::read_file("net/LOCAL.NET");
    int looks = 0;
    // looks++ compares before it counts: with after_checks at 3 the first three looks get 0, and
    // the fourth and later ones get 15. Once it has come the signal stays on, however often the
    // run looks. The lambda refers to looks and c, which end with the round, so it is taken away
    // after the run.
    platform.signal_function = [&] { return looks++ >= c.after_checks ? 15 : 0; };
    platform.message_lines.clear();
    // 128 + 15 is 143, the status a shell reports for a process that signal 15 ended.
    EXPECT_EQ(run({}), 128 + 15);
    platform.signal_function = nullptr;
    EXPECT_TRUE(has_message("Interrupted by signal 15"));
    EXPECT_FALSE(std::filesystem::exists("net/LOCAL.N$$"));
    const std::vector<std::uint8_t> after = tools::read_file("net/LOCAL.NET");
    ASSERT_EQ(after.size(), before.size()) << "copy mode replaces nothing; marking mode only marks";
    // Line ends are stripped from the tail so that rfind finds the break before the last line. In
    // a log of one line rfind gives npos, and npos + 1 is 0, which takes the whole text.
    std::string log = tools::read_text("net/pakwash.log");
    while (!log.empty() && (log.back() == '\n' || log.back() == '\r')) log.pop_back();
    EXPECT_EQ(log.substr(log.rfind('\n') + 1), "Interrupted by signal 15");
    // The terminal is put back on this way out too.
    EXPECT_GE(platform.releases, 1);
    // Both files are removed so that the next row starts without this row's log and copies.
    std::filesystem::remove("net/pakwash.log");
    std::filesystem::remove("net/check.net");
  }
}

}  // namespace
}  // namespace pakwash
