/*
 * Runs single message records through the copy step and checks their fate, the new body, the
 * counters, the screen cells and the check file. hold() encodes a record in memory; the fixture's
 * copy_step() lets write_out_msg decide, has commit_verdict carry the decision out, and then shows
 * the counters. start() sets up a fresh run for given profile lines, so a test that needs other
 * settings calls it before its first record. A long body can also be changed in place through a
 * lender, which HeldPacket plays here, and the results must match those of the copying way.
 */
#include "app/copy/copy_step.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/copy/strip_settings.h"
#include "app/copy/word_filter.h"
#include "app/pass/verdict_commit.h"
#include "app/rules/check_file.h"
#include "app/run/progress_screen.h"
#include "app/run/run_log.h"
#include "support/dvideo.h"
#include "support/netmisc.h"
#include "tests/support/run_fixture.h"
#include "tools/bbs_tree.h"

namespace pakwash {
namespace {

using namespace std::string_literals;

using tools::PacketRecord;

// A record as the walk hands it over: its bytes live in the test.
struct Held {
  // record.bytes refers to this vector, so a Held has to live as long as its record is in use. A
  // copied Held would have a record that still refers to the bytes of the first one.
  std::vector<std::uint8_t> bytes;
  MessageRecord record;
};

// The header is decoded from the encoded bytes rather than taken from r, so header and bytes agree
// as they would for a record read from a packet.
Held hold(const PacketRecord& r, std::uint64_t offset = 0) {
  Held h;
  h.bytes = tools::encode_record(r);
  h.record.offset = offset;
  h.record.header = decode_header(std::span<const std::uint8_t, kHeaderSize>(h.bytes.data(), kHeaderSize));
  h.record.bytes = h.bytes;
  return h;
}

// An unencoded record of type 3/0 from user 5 at system 1234, the kind the stripper works on.
// Another sender line changes only the body, not the header's user and system.
PacketRecord post(const std::string& text, const std::string& sender = "Joe #5 @1234") {
  return tools::text_record(3, 0, 5, 1234, tools::text_body("", "Title", sender, text));
}

std::string text_of(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

class CopyStepTest : public testing::RunFixture {
 protected:
  // The copy step as the pass takes it: its verdict carried out, then the
  // stripping counters on the screen.
  Decision copy_step(RunContext& run, const MessageRecord& record) {
    // write_out_msg only decides; counting and deleting follow from commit_verdict. The two may
    // differ: a record condemned by the first is still kept when the second cannot write its copy.
    const Decision decision = commit_verdict(run, check, record, copy.write_out_msg(run, record));
    if (decision.unreadable.ok()) show_strip_counters(run);
    return decision;
  }
  CheckFile check;             // the run's, closed by start()
  CopyStep copy{explanation};  // the run's, made anew by start()
  void SetUp() override {
    RunFixture::SetUp();
    start("strip=tag bell ansi\r\n");
  }
  // A run with these profile lines: the strip settings are read, and the
  // check file goes to net/ in the BBS directory.
  void start(const std::string& lines) {
    // The new RunContext sets the counters back to zero, and the new CopyStep drops the old word
    // list, so a test using the word filter must call InitializeSwearWords again afterwards. The
    // profile has to be open before parse_stripline reads it. The platform is not replaced here: a
    // fault or shift state set earlier is still in force.
    run = RunContext{platform, Dialect::Dos};
    check.close_check_file();
    copy = CopyStep{explanation};
    open_profile(lines);
    run.net.dir = "net/";
    std::filesystem::create_directories("net");
    parse_stripline(run);
  }
  // Nothing of the check file is left open into the next test.
  void TearDown() override {
    check.close_check_file();
    RunFixture::TearDown();
  }
};

TEST_F(CopyStepTest, RecordsKeptAsTheyAreOrWithTheirNewBody) {
  // String literals are split after \x04 and \x03 where a hex digit follows, since "\x041" would
  // be read as one longer escape. The lower-case wwiv row shows that equal length is not enough
  // for Kept: the bytes are compared too.
  struct Case {
    const char* what;
    PacketRecord record;
    Fate fate;
    std::string new_body;  // Fate::KeptChanged
  } cases[] = {
      {"nothing to strip", post("Hello\r\n"), Fate::Kept, ""},
      {"WWIV already in capitals", post("WWIV rules\r\n"), Fate::Kept, ""},
      {"only gained WWIV: same length, changed", post("wwiv rules\r\n"), Fate::KeptChanged,
       tools::text_body("", "Title", "Joe #5 @1234", "WWIV rules\r\n")},
      {"ANSI and a tag line removed",
       post("\x1b[1mHi\x07\r\n\x04"
            "1tag\r\n"),
       Fate::KeptChanged, tools::text_body("", "Title", "Joe #5 @1234", "Hi\r\n")},
      {"type 4 is never stripped", tools::text_record(4, 0, 5, 1234, "\x1b[1mHi\x07"), Fate::Kept, ""},
      {"type 15 is stripped as plain text", tools::text_record(15, 0, 5, 1234, "Read\x07\r\n"), Fate::KeptChanged,
       "Read\r\n"},
      {"empty body", tools::text_record(3, 0, 5, 1234, ""), Fate::Kept, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Held h = hold(c.record);
    const Decision d = copy_step(run, h.record);
    EXPECT_EQ(d.fate, c.fate);
    if (c.fate == Fate::KeptChanged) {
      EXPECT_EQ(text_of(d.new_body), c.new_body);
    }
  }
}

TEST_F(CopyStepTest, EncodedBodiesAreNotStripped) {
  PacketRecord r = post("\x1b[1mHi\x07\r\n");
  // The same text loses its ANSI and bell codes when encoding is 0, so only this field accounts
  // for the different fate.
  r.header.encoding = 1;
  EXPECT_EQ(copy_step(run, hold(r).record).fate, Fate::Kept);
}

TEST_F(CopyStepTest, HiAsciiChangeIsWrittenWithoutCountersOrFlag) {
  start("strip=hiascii\r\nfixwwiv=no\r\n");
  // 0x82 becomes a plain e, one byte for one byte, so the length stays the same and the record
  // must still come out as changed.
  const Held h = hold(post("Caf\x82\r\n"));
  const Decision d = copy_step(run, h.record);
  ASSERT_EQ(d.fate, Fate::KeptChanged);
  EXPECT_EQ(text_of(d.new_body), tools::text_body("", "Title", "Joe #5 @1234", "Cafe\r\n"));
  EXPECT_EQ(run.GlobalChangedFlag, 0);
}

TEST_F(CopyStepTest, ChangedLengthShowsTheCountersThatAreNotZero) {
  run.screen.init_vmem();
  // Taken before the step, because a counter of zero leaves its cells alone and they must read the
  // same afterwards.
  const std::string before_path = row_text(16, 47, 6);
  const Held h =
      hold(post("\x1b[1;33mHi\r\n\x04"
                "1tag\r\n\x07"));
  copy_step(run, h.record);
  EXPECT_EQ(run.GlobalChangedFlag, 0);
  // row_text takes the row first, cell_attr the column first. The seven-byte colour sequence
  // counts 6, just as the four-byte ESC[1m counts 3 in the test of condemned records; the tag line
  // counts all 7 of its bytes, line end included, and the bell 1.
  EXPECT_EQ(row_text(15, 47, 6), "     6");
  EXPECT_EQ(cell_attr(47, 15), 0x1F);
  EXPECT_EQ(row_text(15, 62, 6), "     7");
  EXPECT_EQ(row_text(16, 62, 6), "     1");
  EXPECT_EQ(row_text(16, 47, 6), before_path);  // run.counters.pathdel is 0: not written
}

// Where no one sees the cells (off a terminal) a changed record leaves the
// counters and the strip words as they were; the counters stay changed and
// are drawn once a screen is seen again.
TEST_F(CopyStepTest, CellsNoOneSeesKeepTheirCountersAndStripWords) {
  run.screen.init_vmem();
  platform.cells_seen = false;
  const ScreenBuffer before = run.screen.vmem;
  const Held h =
      hold(post("\x1b[1;33mHi\r\n\x04"
                "1tag\r\n\x07"));
  const Decision d = copy_step(run, h.record);
  EXPECT_EQ(d.fate, Fate::KeptChanged);
  EXPECT_EQ(run.screen.vmem, before);
  EXPECT_EQ(run.GlobalChangedFlag, 1);

  platform.cells_seen = true;
  // The flag left at 1 is what makes this call draw the counters although no further record has
  // changed.
  show_strip_counters(run);
  EXPECT_EQ(run.GlobalChangedFlag, 0);
  EXPECT_EQ(row_text(15, 47, 6), "     6");
  EXPECT_EQ(row_text(15, 62, 6), "     7");
  // This record has the same strip mask as the unseen one. Its words must be drawn all the same,
  // so a mask met while nobody could see the cells may not be remembered as shown.
  copy_step(run, hold(post("Hi\r\n")).record);
  EXPECT_EQ(cell_attr(4, 2), 0x1E);  // ANSI
}

TEST_F(CopyStepTest, RecordStripWordsAreShown) {
  run.screen.init_vmem();
  copy_step(run, hold(post("Hi\r\n")).record);
  EXPECT_EQ(cell_attr(4, 2), 0x1E);  // ANSI
  // Type 4 is not stripped, so the ANSI word goes from its lit attribute 0x1E to the dim 0x18.
  copy_step(run, hold(tools::text_record(4, 0, 5, 1234, "x")).record);
  EXPECT_EQ(cell_attr(4, 2), 0x18);
}

TEST_F(CopyStepTest, StripWordsComeBackAfterTheScreenWasDrawnAnew) {
  run.screen.init_vmem();
  screen_init(run.screen);
  const Held h = hold(post("Hi\r\n"));
  copy_step(run, h.record);
  const std::string words = row_text(2, 4, 60);
  ASSERT_EQ(words.substr(0, 9), "ANSI TAG ");
  screen_init(run.screen);  // as after a handler ran
  ASSERT_NE(row_text(2, 4, 60), words);
  // The words are normally redrawn when the mask changes. Here it does not change, so the step
  // must also notice that the screen was drawn anew, or the words would stay missing.
  copy_step(run, h.record);  // the same mask as before
  EXPECT_EQ(row_text(2, 4, 60), words);
  EXPECT_EQ(cell_attr(4, 2), 0x1E);
}

TEST_F(CopyStepTest, RightShiftCopiesWithoutStripping) {
  const Held h = hold(post("\x1b[1mHi\x07\r\n"));
  platform.shift = kRightShift;
  EXPECT_EQ(copy_step(run, h.record).fate, Fate::Kept);
  ASSERT_EQ(platform.message_lines.size(), 1u);
  EXPECT_EQ(platform.message_lines[0], "RIGHTSHIFT - not stripping");
  EXPECT_EQ(run.counters.ansidel, 0u);

  // The shift state stays set until a test clears it. The same record is now changed, which shows
  // that the key alone held the stripping back.
  platform.shift = 0;
  EXPECT_EQ(copy_step(run, h.record).fate, Fate::KeptChanged);
}

TEST_F(CopyStepTest, Type15GoesToTheStripperEvenWithAnEmptyMask) {
  struct Case {
    const char* what;
    std::uint16_t main_type;
    bool notice;
  } cases[] = {
      {"type 15", 15, true},
      {"type 3", 3, false},
      {"type 4", 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform.message_lines.clear();
    PacketRecord r = tools::text_record(c.main_type, 0, 5, 1234, "Read\x07\r\n");
    // With an empty mask and right shift held, the body stays as it is for each type, so the fate
    // cannot tell whether the stripper was entered. The right shift notice can: it appears for
    // type 15 and not for types 3 and 4.
    r.header.encoding = 1;  // the mask is empty
    platform.shift = kRightShift;
    EXPECT_EQ(copy_step(run, hold(r).record).fate, Fate::Kept);
    EXPECT_EQ(platform.message_lines.size(), c.notice ? 1u : 0u);
  }
}

TEST_F(CopyStepTest, CondemnedRecordStaysWhenItsCopyCannotBeWritten) {
  start("strip=ansi usertitle\r\nusertitles.evil=LAMER\r\n");
  // The sender's [lamer] matches LAMER without regard to case, so the record is condemned. Its
  // copy goes to check.net, which cannot be opened, and a message may not be dropped without that
  // copy.
  platform.add_fault({.path_suffix = "check.net", .open_error = EACCES});
  const Held h = hold(post("Hi\r\n", "Joe #5 @1234 [lamer]"));
  const Decision d = copy_step(run, h.record);
  EXPECT_EQ(d.fate, Fate::Kept);
  EXPECT_EQ(run.counters.msgdel, 0);
  EXPECT_EQ(run.counters.bytesdel, 0u);
}

// What the stripper removed from a message that the word filter condemns
// counts, and is logged, only once the message has left with its copy.
TEST_F(CopyStepTest, StrippingOfACondemnedRecordCountsOnlyWhenItsCopyIsWritten) {
  struct Case {
    const char* what;
    bool copy_fails;
    Fate fate;
    std::uint32_t ansi, bell;
    std::string log;
  } cases[] = {
      {"copied", false, Fate::Deleted, 3, 1,
       "From     5@1234  type     3/0     ans=3        tag=0       \r\n"
       "Word     5@1234  type     3/0     len=   31b\r\n"},
      {"copy fails", true, Fate::Kept, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start("strip=ansi bell\r\nTEXT.\"kill\":d=ALL\r\n");
    // Must follow start(), which has just replaced both the copy step holding the words and the
    // profile they are read from.
    copy.words().InitializeSwearWords(run.ini, explanation);
    if (c.copy_fails) platform.add_fault({.path_suffix = "check.net", .open_error = EACCES});
    ASSERT_TRUE(run.log.open(platform.files(), run.run_files, run.screen, "run.log", ""));
    const Held h = hold(post("\x1b[1mkill\x07\r\n"));
    EXPECT_EQ(copy_step(run, h.record).fate, c.fate);
    // Closed before it is read back, so that the whole log is in the file.
    run.log.close();
    EXPECT_EQ(run.counters.ansidel, c.ansi);
    EXPECT_EQ(run.counters.belldel, c.bell);
    const std::string log = tools::read_text("run.log");
    // Only the part from the first "From " on is compared, which leaves out whatever the log
    // writes at its opening. Without such a line the result is empty, as expected when the copy
    // fails.
    EXPECT_EQ(log.find("From ") == std::string::npos ? "" : log.substr(log.find("From ")), c.log);
    check.close_check_file();
    // Both files go, so that the next case reads only what it wrote itself.
    std::filesystem::remove("run.log");
    std::filesystem::remove("net/check.net");
  }
}

TEST_F(CopyStepTest, CondemnedRecordGoesUnstrippedToTheCheckFile) {
  start("strip=ansi usertitle\r\nusertitles.evil=LAMER\r\n");
  // The title holds ANSI that is stripped before the sender line is judged.
  PacketRecord r =
      tools::text_record(3, 0, 5, 1234, tools::text_body("", "T\x1b[1mitle", "Joe #5 @1234 [lamer]", "Hi\r\n"));
  // The list of systems belongs to the encoded record, so the comparison at the end also proves
  // that it reaches the check file.
  r.systems = {7, 8};
  const Held h = hold(r);
  const Decision d = copy_step(run, h.record);
  EXPECT_EQ(d.fate, Fate::Deleted);
  EXPECT_EQ(run.counters.msgdel, 1);
  EXPECT_EQ(run.counters.bytesdel, h.bytes.size());  // the size before stripping
  // Flushed and closed before the file is compared; the flush must itself report success.
  ASSERT_TRUE(check.flush_check_file(run).ok());
  check.close_check_file();
  EXPECT_EQ(tools::read_file("net/check.net"), h.bytes);
}

TEST_F(CopyStepTest, BodiesOfAnyLengthAreStrippedWholeInOneBuffer) {
  // Long, short, long again: what a longer body left in the buffer never
  // shows in a shorter one.
  struct Case {
    std::size_t lines;
  } cases[] = {{8000}, {1}, {5000}, {0}};
  // start() is not called between the cases, so all four bodies pass through the same CopyStep and
  // its buffer. With 0 lines only the tag line is there to remove, and the clean text is empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    std::string text, clean;
    for (std::size_t i = 0; i < c.lines; ++i) {
      text += "\x1b[1mline\x07 " + std::to_string(i) + "\r\n";
      clean += "line " + std::to_string(i) + "\r\n";
    }
    text +=
        "\x04"
        "1tag\r\n";
    const Held h = hold(post(text));
    const Decision d = copy_step(run, h.record);
    ASSERT_EQ(d.fate, Fate::KeptChanged);
    // Compared inside EXPECT_TRUE, so a failure does not print bodies of thousands of lines.
    EXPECT_TRUE(text_of(d.new_body) == tools::text_body("", "Title", "Joe #5 @1234", clean));
  }
}

// The walk's side of a long body changed where it lies: the record's bytes
// are the test's, and the packet's own bytes are kept apart to be read back.
class HeldPacket final : public RecordBytesLender {
 public:
  // Keeps a copy of the bytes as they are now, so it must be made before the step changes them.
  // The record then points to this object and held_ is a reference: both have to stay in place
  // while the step runs.
  explicit HeldPacket(Held& held) : held_(held), packet_(held.bytes) { held.record.lender = this; }

  // Hands out the record's own bytes for writing, not a copy; packet_ stays untouched. The count
  // lets a test check that the body was really changed in place.
  std::span<std::uint8_t> lend(const MessageRecord&) override {
    ++lent;
    return held_.bytes;
  }
  // Puts the packet's bytes back over the changes. With read_error set it leaves the changed bytes
  // standing and reports the error, like a packet that can no longer be read.
  IoStatus restore(const MessageRecord&) override {
    if (read_error != 0) return IoStatus{read_error};
    held_.bytes = packet_;
    return {};
  }
  // offset indexes packet_ from its start, which fits because hold() leaves the record at offset 0
  // by default. The length is checked before std::equal runs, so a range past the end gives false
  // instead of reading beyond the vector.
  IoResult<bool> same_as_packet(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    if (read_error != 0) return io_fail<bool>(read_error);
    return io_ok(offset + bytes.size() <= packet_.size() &&
                 std::equal(bytes.begin(), bytes.end(), packet_.begin() + static_cast<std::ptrdiff_t>(offset)));
  }

  int lent = 0;
  int read_error = 0;

 private:
  Held& held_;
  std::vector<std::uint8_t> packet_;
};

// Longer than the walk's block: stripped where it lies, with the same result
// as in the run's buffer.
TEST_F(CopyStepTest, ALongBodyIsChangedWhereItLiesWithTheSameResult) {
  // 2 << 20 is 2,097,152 characters, so the body is long enough whatever the few bytes around the
  // filler are.
  const std::string filler(2 << 20, 'x');
  struct Case {
    const char* what;
    std::string lines;
    std::string text;
    std::string sender;
    Fate fate;
  } cases[] = {
      {"shorter", "strip=tag bell ansi\r\n",
       filler + "\x1b[1mbold\x07\r\n\x04"
                "1tag\r\n",
       "Joe #5 @1234", Fate::KeptChanged},
      {"the same length, other bytes", "strip=tag bell ansi\r\n", filler + " wwiv Wwiv\r\n", "Joe #5 @1234",
       Fate::KeptChanged},
      {"looked at, every byte the same", "strip=hicolor bell\r\n",
       filler + " \x03"
                "1good\r\n",
       "Joe #5 @1234", Fate::Kept},
      // Near the start: the DOS build looks at the first 32,768 positions.
      {"censored", "strip=tag\r\nTEXT.\"spam\"=ALL\r\n", "spam " + filler, "Joe #5 @1234", Fate::KeptChanged},
      {"condemned by its user title", "strip=ansi usertitle\r\nusertitles.evil=LAMER\r\n", filler + "\x1b[1m\r\n",
       "Joe #5 @1234 [lamer]", Fate::Deleted},
      {"condemned by a word", "strip=ansi\r\nTEXT.\"kill\":d=ALL\r\n", "\x1b[1mkill " + filler, "Joe #5 @1234",
       Fate::Deleted},
  };
  // Each case runs twice from a fresh start(): first without a lender, through the run's buffer,
  // then with HeldPacket, in place. Fate, new body and check file must agree.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const PacketRecord r = post(c.text, c.sender);

    start(c.lines);
    copy.words().InitializeSwearWords(run.ini, explanation);
    const Held copied = hold(r);
    const Decision by_copy = copy_step(run, copied.record);
    // Taken out into a vector of its own, because start() below replaces the copy step that
    // produced it.
    const std::vector<std::uint8_t> new_body_by_copy(by_copy.new_body.begin(), by_copy.new_body.end());
    ASSERT_TRUE(check.flush_check_file(run).ok());
    check.close_check_file();
    const auto check_by_copy =
        std::filesystem::exists("net/check.net") ? tools::read_file("net/check.net") : std::vector<std::uint8_t>{};
    // Removed so that the second run begins without a check file and cannot pass on what the first
    // one left.
    std::filesystem::remove("net/check.net");

    start(c.lines);
    copy.words().InitializeSwearWords(run.ini, explanation);
    Held in_place = hold(r);
    HeldPacket packet(in_place);
    const Decision d = copy_step(run, in_place.record);
    ASSERT_TRUE(d.unreadable.ok());
    EXPECT_EQ(packet.lent, 1);
    EXPECT_EQ(d.fate, c.fate);
    EXPECT_EQ(by_copy.fate, c.fate);
    EXPECT_TRUE(std::vector<std::uint8_t>(d.new_body.begin(), d.new_body.end()) == new_body_by_copy);
    // A kept record is passed on as it is and a deleted one is copied as it was, so both need the
    // original bytes back. For a changed record the new bytes are the result, and nothing is
    // restored.
    if (c.fate == Fate::Kept || c.fate == Fate::Deleted) {
      EXPECT_TRUE(in_place.bytes == copied.bytes) << "the record's bytes are the packet's again";
    }
    ASSERT_TRUE(check.flush_check_file(run).ok());
    check.close_check_file();
    // From here to the end of the loop body this name hides the fixture's check file, so flushing
    // and closing have to come before it.
    const auto check =
        std::filesystem::exists("net/check.net") ? tools::read_file("net/check.net") : std::vector<std::uint8_t>{};
    EXPECT_TRUE(check == check_by_copy);
    if (c.fate == Fate::Deleted) {
      EXPECT_TRUE(check == copied.bytes) << "the copy is the record as it stood";
    }
    std::filesystem::remove("net/check.net");
  }
}

TEST_F(CopyStepTest, ALongBodyThatCannotBeReadBackEndsThePass) {
  const std::string filler(2 << 20, 'x');
  struct Case {
    const char* what;
    std::string lines;
    std::string text;
    std::string sender;
  } cases[] = {
      {"to compare it", "strip=hicolor bell\r\n",
       filler + " \x03"
                "1good\r\n",
       "Joe #5 @1234"},
      {"for its copy", "strip=ansi usertitle\r\nusertitles.evil=LAMER\r\n", filler + "\x1b[1m\r\n",
       "Joe #5 @1234 [lamer]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start(c.lines);
    Held in_place = hold(post(c.text, c.sender));
    HeldPacket packet(in_place);
    // Set after the packet is made: lend() still works and the body gets changed, but both ways
    // back to the original bytes fail. The first case fails when comparing, the second when
    // restoring the record for its copy.
    packet.read_error = EIO;
    const Decision d = copy_step(run, in_place.record);
    EXPECT_EQ(d.unreadable.error, EIO);
    EXPECT_EQ(run.counters.msgdel, 0);
    check.close_check_file();
    // The file may be absent or present but empty; what must not happen is that changed bytes end
    // up in it as the copy.
    EXPECT_FALSE(std::filesystem::exists("net/check.net") && std::filesystem::file_size("net/check.net") > 0);
  }
}

TEST_F(CopyStepTest, HiColorAloneKeepsABodyWhoseColoursAreAllGood) {
  struct Case {
    const char* what;
    std::string text;
    Fate fate;
    std::string stripped;
  } cases[] = {
      {"good colours only",
       "\x03"
       "5Hi\x03"
       "0 there\r\n",
       Fate::Kept, ""},
      {"no colour code", "Hi there\r\n", Fate::Kept, ""},
      {"a bad one among good ones",
       "\x03"
       "5Hi\x03"
       "a there\x03"
       "1\r\n",
       Fate::KeptChanged,
       "\x03"
       "5Hi there\x03"
       "1\r\n"},
      {"a colour code as the last byte", "Hi\x03", Fate::Kept, ""},
      {"a bad colour as the last two bytes",
       "Hi\x03"
       "a",
       Fate::KeptChanged, "Hi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // fixwwiv=no leaves the colour codes as the only thing that can change a body. With
    // goodcolors=09 the codes 0, 1 and 5 pass, while code a is removed together with its \x03, two
    // bytes in all. A \x03 at the very end has no code after it and stays.
    start("strip=hicolor\r\nfixwwiv=no\r\ngoodcolors=09\r\n");
    const Held h = hold(post(c.text));
    const Decision d = copy_step(run, h.record);
    EXPECT_EQ(d.fate, c.fate);
    if (c.fate == Fate::KeptChanged) {
      EXPECT_EQ(text_of(d.new_body), tools::text_body("", "Title", "Joe #5 @1234", c.stripped));
    }
  }
}

}  // namespace
}  // namespace pakwash
