// The handler dispatch in-process, with scripted children: which lines start
// which program with which arguments, the hand-off file as the handler sees
// it, the console line, the outcomes on the message line, and a hand-off file
// that can't be written.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "app/handlers/wnetd.h"
#include "support/dvideo.h"
#include "tests/support/run_fixture.h"

namespace pakwash {
namespace {

using tools::PacketRecord;
using tools::text_body;
using tools::text_record;
using Argv = std::vector<std::string>;

// The run's network directory followed by the file's name. Handlers are given only the bare name
// as an argument, while the tests look for the file by this path from the working directory.
constexpr const char* kHandOff = "net/P-WNETD.NET";

// Main type 7, where the addressee is the first text of the body; that is the text the mailto.
// lines are matched against. The sender line agrees with user 1 at system 10 in the header.
PacketRecord email_to(const std::string& addressee, const std::string& text = "hello\r\n") {
  return text_record(7, 0, 1, 10, text_body(addressee, "Title", "Joe #1 @10", text));
}
PacketRecord post_in(const std::string& subtype) {
  return text_record(26, 0, 2, 20, text_body(subtype, "Title", "Ann #2 @20", "post\r\n"));
}

// A test calls init() to load handler lines from a profile, then offer() to put one record through
// WNetD. Whatever program that starts is played by platform.child, which notes the hand-off file
// and part of the screen and gives back the next scripted result.
class WNetDTest : public testing::RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    prepare();
  }
  // The network directory, network 2 active, the child exits with 0 and
  // keeps what it found in the hand-off file.
  void prepare() {
    // Does not fail when the directory is there already, so prepare() can be called again for each
    // case of a table.
    std::filesystem::create_directory("net");
    run.net.dir = "net/";
    run.ActiveNetwork = 2;
    exit_codes.clear();
    seen.clear();
    platform.children.clear();
    platform.waits.clear();
    // Called when the child has already been added to platform.children, which is why its own
    // index is the size less one. With one scripted result, the second child gets index 1, finds
    // no entry and exits with 0.
    platform.child = [this](const Argv&) {
      seen.push_back(std::filesystem::exists(kHandOff) ? tools::read_file(kHandOff) : std::vector<std::uint8_t>{});
      // The cells where the screen shows "ALT - fast mode", 15 characters long.
      screen_during_child = row_text(5, 42, 15);
      const std::size_t n = platform.children.size() - 1;
      return n < exit_codes.size() ? exit_codes[n] : SpawnResult{true, 0, 0};
    };
  }
  int init(const std::string& lines) {
    open_profile(lines);
    return wnetd.InitWNetD(run);
  }
  // Encodes the record, reads the header back from those same bytes and offers both, so header and
  // bytes agree. The encoding is kept in a member because the tests compare it with what the
  // handler saw.
  int offer(const PacketRecord& r) {
    record_bytes = tools::encode_record(r);
    MessageRecord record;
    record.offset = 0;
    record.header = decode_header(std::span<const std::uint8_t, kHeaderSize>(record_bytes.data(), kHeaderSize));
    record.bytes = record_bytes;
    return wnetd.WNetD(run, check, record, explanation);
  }
  Argv programs() const {
    Argv names;
    for (const Argv& argv : platform.children) names.push_back(argv.at(0));
    return names;
  }

  HandlerDispatch wnetd;                // the run's handler lines
  CheckFile check;                      // the run's check file, which a handler's run lets go of
  std::vector<SpawnResult> exit_codes;  // by child, from the first; beyond: exit 0
  std::vector<std::vector<std::uint8_t>> seen;
  std::string screen_during_child;
  std::vector<std::uint8_t> record_bytes;
};

TEST_F(WNetDTest, InitCountsEveryPrefixedLineAndSetsTheIdent) {
  EXPECT_EQ(init("version=2.14\r\n"
                 "mailto.\"Sysop\"=prog\r\n"
                 "MAILTO.Sysop=prog\r\n"  // no quote: counted all the same
                 "Mailto.\r\n"
                 "postto.\"ANSI\"=prog\r\n"
                 "strip=ansi\r\n"
                 "; mailto.\"x\"=y\r\n"),  // a comment is not stored
            4);
  EXPECT_EQ(wnetd.nMailToLines, 3);
  EXPECT_EQ(wnetd.nPostToLines, 1);
  EXPECT_EQ(platform.env.at("WNETD_IDENT"), "PAKWASH");
}

TEST_F(WNetDTest, WhichLinesMatchWhichRecords) {
  // The 46 N's are a true prefix of the 60 in the addressee, so only the length limit keeps that
  // line from matching; with 45 the same record starts the handler.
  struct Case {
    const char* label;
    std::string lines;
    PacketRecord record;
    Argv started;  // programs, in order
  } cases[] = {
      {"SYS matches Sysop", "mailto.\"SYS\"=h\r\n", email_to("Sysop"), {"h"}},
      {"SYSOPS does not match Sysop", "mailto.\"SYSOPS\"=h\r\n", email_to("Sysop"), {}},
      {"case is ignored", "MailTo.\"sYsOp\"=h\r\n", email_to("SYSOP"), {"h"}},
      {"empty match text matches all email", "mailto.\"\"=h\r\n", email_to("Whoever"), {"h"}},
      {"more than 45 characters never match",
       "mailto.\"" + std::string(46, 'N') + "\"=h\r\n",
       email_to(std::string(60, 'N')),
       {}},
      {"45 characters do", "mailto.\"" + std::string(45, 'N') + "\"=h\r\n", email_to(std::string(60, 'N')), {"h"}},
      {"no quote: counted, never matches", "mailto.Sysop=h\r\nmailto.\"\"=e\r\n", email_to("Sysop"), {"e"}},
      {"no '=' or no word: skipped, the next line is tried",
       "mailto.\"Sysop\"\r\nmailto.\"Sysop\" h\r\nmailto.\"Sysop\"=  \r\nmailto.\"Sysop\"=next\r\n",
       email_to("Sysop"),
       {"next"}},
      {"postto. prefix of a subtype", "postto.\"ANSI\"=p\r\n", post_in("ANSIARTWORKSHOPPE"), {"p"}},
      {"postto. is not for email", "postto.\"Sysop\"=p\r\nmailto.\"Nobody\"=m\r\n", email_to("Sysop"), {}},
      {"mailto. is not for posts", "mailto.\"ANSI\"=m\r\npostto.\"NOPE\"=p\r\n", post_in("ANSI"), {}},
      {"no postto. line: posts are not offered", "mailto.\"\"=m\r\n", post_in("ANSI"), {}},
      {"no mailto. line: email is not offered", "postto.\"\"=p\r\n", email_to("Sysop"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    enter(Dialect::Dos);
    prepare();
    // wnetd is the same object for every case, so loading has to drop the lines of the case
    // before. The second case would otherwise start a program, as the SYS line of the first fits
    // Sysop.
    init(c.lines);
    EXPECT_EQ(offer(c.record), c.started.empty() ? 0 : 1);
    EXPECT_EQ(programs(), c.started);
    EXPECT_FALSE(std::filesystem::exists(kHandOff));
  }
}

// The line's first 12 words are kept, a13 and a14 fall away, and the file name and a dot with the
// network number follow, which makes 14 arguments again.
TEST_F(WNetDTest, FourteenWordsGiveTwelveThenTheFileAndTheNetwork) {
  init("mailto.\"Sysop\"= a1 a2 a3 a4 a5 a6 a7 a8 a9 a10 a11 a12 a13 a14\r\n");
  EXPECT_EQ(offer(email_to("Sysop")), 1);
  ASSERT_EQ(platform.children.size(), 1u);
  EXPECT_EQ(platform.children[0],
            (Argv{"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "a10", "a11", "a12", "P-WNETD.NET", ".2"}));
  EXPECT_EQ(platform.out, "7/Sysop found. Executing: a1 a2 a3 a4 a5 a6 a7 a8 a9 a10 a11 a12 P-WNETD.NET .2 \n\n");
}

TEST_F(WNetDTest, AFailedHandlerIsFollowedByTheNextLineInOrder) {
  init(
      "mailto.\"Sys\"=first x\r\n"
      "mailto.\"Sysop\"=second y\r\n"
      "mailto.\"\"=third\r\n");
  // Only the first child is scripted; the second falls back to exit 0, which ends the search, so
  // the third line is never tried although its empty match text would fit.
  exit_codes = {SpawnResult{true, 1, 0}};
  EXPECT_EQ(offer(email_to("Sysop")), 1);
  EXPECT_EQ(platform.children,
            (std::vector<Argv>{{"first", "x", "P-WNETD.NET", ".2"}, {"second", "y", "P-WNETD.NET", ".2"}}));
  // Written afresh for each handler, and gone after each.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], record_bytes);
  EXPECT_EQ(seen[1], record_bytes);
  EXPECT_FALSE(std::filesystem::exists(kHandOff));
  EXPECT_EQ(platform.message_lines, (Argv{"Spawn of 'first' returned 1.", "'second' completed successfully."}));
  EXPECT_EQ(platform.out,
            "7/Sys found. Executing: first x P-WNETD.NET .2 \n\n"
            "7/Sysop found. Executing: second y P-WNETD.NET .2 \n\n");
}

TEST_F(WNetDTest, OutcomesOnTheMessageLine) {
  // A record counts as handled only when the child started and returned 0. For EACCES the message
  // ends after the colon, with no reason.
  struct Case {
    SpawnResult result;
    int handled;
    std::string message;
  } cases[] = {
      {{true, 0, 0}, 1, "'h' completed successfully."},
      {{true, 3, 0}, 0, "Spawn of 'h' returned 3."},
      {{true, 255, 0}, 0, "Spawn of 'h' returned 255."},
      {{true, 128 + 9, 0}, 0, "Spawn of 'h' returned 137."},  // killed by SIGKILL
      {{true, -1, 0}, 0, "Spawn of 'h' returned -1."},        // its status was lost
      {{false, 0, ENOENT}, 0, "Spawn of 'h' failed: Path or file name not found"},
      {{false, 0, E2BIG}, 0, "Spawn of 'h' failed: Arg list too long"},
      {{false, 0, EINVAL}, 0, "Spawn of 'h' failed: Invalid argument"},
      {{false, 0, ENOEXEC}, 0, "Spawn of 'h' failed: Exec format error"},
      {{false, 0, ENOMEM}, 0, "Spawn of 'h' failed: Not enough memory"},
      {{false, 0, EACCES}, 0, "Spawn of 'h' failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    enter(Dialect::Dos);
    prepare();
    init("mailto.\"\"=h\r\n");
    // Set after prepare(), which empties the script.
    exit_codes = {c.result};
    EXPECT_EQ(offer(email_to("Sysop")), c.handled);
    EXPECT_EQ(platform.message_lines, Argv{c.message});
    EXPECT_FALSE(std::filesystem::exists(kHandOff));
  }
}

TEST_F(WNetDTest, TheHandOffFileIsTheRecordByteForByteInBothBuilds) {
  for (Dialect d : {Dialect::Dos, Dialect::Os2}) {
    SCOPED_TRACE(d == Dialect::Dos ? "pakwash" : "pakwash2");
    enter(d);
    prepare();
    init("mailto.\"\"=h\r\n");
    // Beyond 16 bits, with a destination list; bytes of every value.
    std::string text;
    // 7 and 256 share no factor, so any 256 steps in a row give every byte value once, NUL and CR
    // among them; 70000 steps also take the length past 65535.
    for (int i = 0; i < 70000; ++i) text += static_cast<char>(i * 7 + 3);
    PacketRecord r = email_to("Sysop", text);
    r.systems = {1, 2, 65535};
    r.header.time_stamp = 0x12345678;
    r.header.encoding = 0;
    ASSERT_GT(r.body.size(), 70000u);
    EXPECT_EQ(offer(r), 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], record_bytes);
  }
}

TEST_F(WNetDTest, AStaleLongerHandOffFileDoesNotLeak) {
  init("mailto.\"\"=h\r\n");
  // If the old 100000 bytes were written over without being cut, the rest of the X's would follow
  // the record in what the handler sees.
  tools::write_file(kHandOff, std::vector<std::uint8_t>(100000, 'X'));
  EXPECT_EQ(offer(email_to("Sysop")), 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], record_bytes);
  EXPECT_FALSE(std::filesystem::exists(kHandOff));
}

// Faults stay with the platform, so each case has a test of its own.
struct WriteFault {
  const char* label;
  FileFault fault;
  std::string message;
};

// Found by googletest when it prints a parameter; without it a failure would show the raw bytes of
// the struct.
void PrintTo(const WriteFault& fault, std::ostream* os) { *os << fault.label; }

class WNetDWriteFault : public WNetDTest, public ::testing::WithParamInterface<WriteFault> {};

TEST_P(WNetDWriteFault, AHandOffFileThatCanNotBeWrittenStartsNoProgram) {
  platform.add_fault(GetParam().fault);
  init("mailto.\"Sysop\"=first\r\nmailto.\"\"=second\r\n");
  EXPECT_EQ(offer(email_to("Sysop")), 0);
  EXPECT_TRUE(platform.children.empty());
  // Each matching line tries again, and says so.
  EXPECT_EQ(platform.message_lines, (Argv{GetParam().message, GetParam().message}));
  // Nothing half-written is left lying about.
  EXPECT_FALSE(std::filesystem::exists(kHandOff));
}

// The label becomes the end of the test's name, so each has to be unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Faults, WNetDWriteFault,
    ::testing::Values(WriteFault{"DiskFull", FileFault{"P-WNETD.NET", 30, 0, 0, 0},
                                 "Can't write out message to net/P-WNETD.NET: No space left on device"},
                      WriteFault{"FlushFails", FileFault{"P-WNETD.NET", UINT64_MAX, EIO, 0, 0},
                                 "Can't write out message to net/P-WNETD.NET: Input/output error"},
                      WriteFault{"OpenFails", FileFault{"P-WNETD.NET", UINT64_MAX, 0, EACCES, 0},
                                 "Can't write out message to net/P-WNETD.NET: Permission denied"}),
    [](const ::testing::TestParamInfo<WriteFault>& info) { return std::string(info.param.label); });

TEST_F(WNetDTest, TheConsoleIsClearedForTheHandlerAndTheScreenRedrawnAfter) {
  init("mailto.\"\"=h\r\n");
  EXPECT_EQ(offer(email_to("Sysop")), 1);
  EXPECT_EQ(screen_during_child, std::string(15, ' '));
  EXPECT_EQ(row_text(5, 42, 15), "ALT - fast mode");
  EXPECT_TRUE(platform.waits.empty());  // speed 0: no pause
}

TEST_F(WNetDTest, APauseOfTwiceTheSpeedFollowsEachHandler) {
  init("mailto.\"\"=h\r\nmailto.\"\"=g\r\n");
  run.speed = 150;
  // The first handler can't be started and the second succeeds; the expected two waits of 2 * 150
  // = 300 show that a failed start is followed by the pause too.
  exit_codes = {SpawnResult{false, 0, ENOENT}};
  EXPECT_EQ(offer(email_to("Sysop")), 1);
  EXPECT_EQ(platform.waits, (std::vector<unsigned>{300, 300}));
}

TEST_F(WNetDTest, ARecordCutShortIsNeverReadPastItsBytes) {
  init("mailto.\"\"=h\r\n");
  // A header that promises a long list and body, with neither present.
  PacketRecord r = email_to("Sysop");
  std::vector<std::uint8_t> head = tools::encode_record(r);
  // Cut to the bare header, while the two bytes set below make the list count 0xFFFF, or 65535
  // entries. Any place in the body worked out from the header alone would then lie far beyond the
  // end of the data.
  head.resize(kHeaderSize);
  head[12] = 0xFF;  // list_count
  head[13] = 0xFF;
  MessageRecord record;
  record.header = decode_header(std::span<const std::uint8_t, kHeaderSize>(head.data(), kHeaderSize));
  record.bytes = head;
  EXPECT_EQ(wnetd.WNetD(run, check, record, explanation), 1);  // the empty match text fits an absent body too
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], head);
}

// A second run is a second dispatch: none of the first run's lines.
TEST_F(WNetDTest, ANewRunHasNoneOfTheLinesOfTheLast) {
  init("mailto.\"\"=h\r\n");
  restart(Dialect::Dos);
  // InitWNetD is not called after this, so the counts and the lines must be empty from
  // construction.
  wnetd = HandlerDispatch{};
  prepare();
  EXPECT_EQ(wnetd.nMailToLines, 0);
  EXPECT_EQ(offer(email_to("Sysop")), 0);
  EXPECT_TRUE(platform.children.empty());
}

}  // namespace
}  // namespace pakwash
