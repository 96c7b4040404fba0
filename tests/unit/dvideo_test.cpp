#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/dvideo.h"
#include "support/messages.h"
#include "tests/support/run_fixture.h"

namespace pakwash {
namespace {

using testing::row_text;
using testing::RunFixture;

class ScreenBufferTest : public RunFixture {};

TEST_F(ScreenBufferTest, AttributeByteAndAttributeWordGiveTheSameCells) {
  run.screen.dputs(0, 0, 0x1B, "ab");
  const std::uint16_t first = run.screen.vmem[0], second = run.screen.vmem[1];
  run.screen.vmem.fill(0);
  run.screen.dputs(0, 0, 0x1B00, "ab");
  EXPECT_EQ(run.screen.vmem[0], first);
  EXPECT_EQ(run.screen.vmem[1], second);
  EXPECT_EQ(first, 0x1B00 | 'a');
  EXPECT_EQ(second, 0x1B00 | 'b');
}

TEST_F(ScreenBufferTest, TextPastColumn79WrapsOntoTheNextRowAndStopsAtTheLastCell) {
  run.screen.dputs(75, 3, 0x07, "0123456789");
  EXPECT_EQ(row_text(3, 75, 5), "01234");
  EXPECT_EQ(row_text(4, 0, 5), "56789");
  EXPECT_EQ(cell_char(5, 4), 0);

  run.screen.vmem.fill(0);
  run.screen.dputs(78, 24, 0x07, "abcdef");  // would run past the buffer
  EXPECT_EQ(row_text(24, 78, 2), "ab");
  run.screen.dputs(0, 25, 0x07, "x");  // wholly outside: nothing happens
}

TEST_F(ScreenBufferTest, FormattedTextIsCutAt150Characters) {
  const std::string long_text(400, 'x');
  run.screen.dprintf(0, 0, 0x07, "%s", long_text.c_str());
  EXPECT_EQ(cell_char(149 % 80, 149 / 80), 'x');
  EXPECT_EQ(cell_char(150 % 80, 150 / 80), 0);
}

TEST_F(ScreenBufferTest, ShowCallDialectShowsExactlyTheCellsWritten) {
  restart(Dialect::Os2);
  run.screen.init_vmem();
  run.screen.dputs(10, 2, 0x1E, "TAG");
  ASSERT_FALSE(platform.shows.empty());
  EXPECT_EQ(platform.shows.back(), (ShowCall{2 * (2 * 80 + 10), 6}));
  platform.shows.clear();
  restart(Dialect::Dos);
  run.screen.init_vmem();
  run.screen.dputs(10, 2, 0x1E, "TAG");
  EXPECT_TRUE(platform.shows.empty()) << "the always-visible dialect needs no show calls";
}

// On a terminal console output lands in the screen as the DOS run-time's
// text stream writes it: a line feed is CR LF, so that the line after the
// handler's "found. Executing:" starts at column 1, not where it ended.
TEST_F(ScreenBufferTest, ConsoleOutputOnATerminalEndsALineWithCrLf) {
  platform.terminal = true;
  run.screen.init_vmem();
  run.screen.console_set_attribute(0x07);
  run.screen.console_clear();
  run.screen.console_print("7/Sysop found. Executing: take P-WNETD.NET .0 \n\nnext");
  EXPECT_EQ(row_text(0, 0, 46), "7/Sysop found. Executing: take P-WNETD.NET .0 ");
  EXPECT_EQ(row_text(2, 0, 4), "next");
  EXPECT_EQ(platform.cursor_column, 5);
  EXPECT_EQ(platform.cursor_row, 3);
  EXPECT_EQ(platform.out, "") << "on a terminal the console writes the screen";

  // Off a terminal it is plain text on standard output, as given.
  platform.terminal = false;
  run.screen.console_print("a\nb\n");
  EXPECT_EQ(platform.out, "a\nb\n");
}

class MessageLineTest : public RunFixture {};

TEST_F(MessageLineTest, EmptyTextDrawsTheBox) {
  errmsg(run.screen, "%s", "");
  EXPECT_EQ(cell_char(4, 20), 0xDB);
  EXPECT_EQ(cell_char(5, 20), 0xDF);
  EXPECT_EQ(cell_char(74, 22), 0xDC);
  EXPECT_EQ(cell_char(75, 21), 0xDB);
  EXPECT_EQ(cell_attr(75, 21), 0x0B);
  EXPECT_EQ(cell_char(5, 21), ' ');
  EXPECT_EQ(cell_attr(5, 21), 0x0C);
  EXPECT_TRUE(platform.message_lines.empty());
}

TEST_F(MessageLineTest, TextStartsAtColumn6AndEndsAtItsFirstLineFeed) {
  errmsg(run.screen, "Unable to open %s.\n", "net/local.net");
  EXPECT_EQ(row_text(21, 5, 30), " Unable to open net/local.net.");
  EXPECT_EQ(cell_char(35, 21), ' ');
  EXPECT_EQ(cell_attr(6, 21), 0x0C);
  ASSERT_EQ(platform.message_lines.size(), 1u);
  EXPECT_EQ(platform.message_lines[0], "Unable to open net/local.net.");

  // A shorter text blanks what the longer one left.
  errmsg(run.screen, "ok");
  EXPECT_EQ(row_text(21, 5, 30), " ok                           ");
}

TEST_F(MessageLineTest, LongTextIsCutAt150AndRunsIntoTheNextRow) {
  const std::string text(300, 'm');
  errmsg(run.screen, "%s", text.c_str());
  ASSERT_EQ(platform.message_lines.size(), 1u);
  EXPECT_EQ(platform.message_lines[0], std::string(150, 'm'));
  EXPECT_EQ(cell_char(79, 21), 'm');
  EXPECT_EQ(cell_char(0, 22), 'm');
}

// Where no one will see the cells (off a terminal) a message leaves them
// alone, and the record's fields it would have caught up wait for the next
// frame; the line goes out as it would anyway, cut as on the screen.
TEST_F(MessageLineTest, CellsNoOneSeesAreLeftAloneAndOnlyTheLineGoesOut) {
  struct Case {
    const char* name;
    std::string text;
    bool trouble;
    bool quiet;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"a notice", "Deleting message from 1@2", false, false, {"Deleting message from 1@2"}},
      {"cut at its line feed", "first\nsecond", false, false, {"first"}},
      {"cut at 150", std::string(300, 'm'), false, false, {std::string(150, 'm')}},
      {"empty: the box is not drawn either", "", false, false, {}},
      {"a line feed first", "\nrest", false, false, {}},
      {"a notice under --quiet", "Deleting message from 1@2", false, true, {}},
      {"trouble under --quiet", "Unable to open x.", true, true, {"Unable to open x."}},
  };
  int caught_up = 0;
  for (const Dialect d : {Dialect::Dos, Dialect::Os2}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (d == Dialect::Os2 ? " OS/2" : " DOS"));
      restart(d);
      run.screen.init_vmem();
      platform.cells_seen = false;
      run.screen.quiet_run = c.quiet;
      run.screen.screen_catch_up = [&caught_up] { ++caught_up; };
      for (std::size_t i = 0; i < run.screen.vmem.size(); ++i)
        run.screen.vmem[i] = static_cast<std::uint16_t>(0x1700 | ('A' + i % 26));
      const ScreenBuffer before = run.screen.vmem;
      platform.shows.clear();
      platform.message_lines.clear();
      caught_up = 0;
      if (c.trouble)
        errmsg_trouble(run.screen, "%s", c.text.c_str());
      else
        errmsg_text(run.screen, c.text);
      EXPECT_EQ(run.screen.vmem, before);
      EXPECT_TRUE(platform.shows.empty());
      EXPECT_EQ(caught_up, 0);
      EXPECT_EQ(platform.message_lines, c.lines);
      run.screen.screen_catch_up = nullptr;
      run.screen.quiet_run = false;
    }
  }
}

TEST_F(MessageLineTest, SafeBufferReportsExhaustionWithStatus10) {
  platform.terminal = true;  // the pause is for one who watches the screen
  // The buffer's allocation knows no screen: the run's top reports it on the
  // run's.
  try {
    try {
      (void)safe_buffer(SIZE_MAX, "msg text (for strip/copy)");
      FAIL() << "no exit";
    } catch (const MemoryExhausted& exhausted) {
      EXPECT_TRUE(platform.err.empty()) << "nothing is reported where the allocation failed";
      report_exhausted_memory(run.screen, exhausted);
    }
  } catch (const ProgramExit& exit) {
    EXPECT_EQ(exit.status, 10);
  }
  EXPECT_NE(platform.err.find("\aA memory allocation error has occured, attempting to \nmalloc "), std::string::npos);
  EXPECT_NE(platform.err.find(" bytes for 'msg text (for strip/copy)'.\n"
                              "Exiting and leaving original net file unchanged.\n\n  (6-second pause...)\n"),
            std::string::npos)
      << platform.err;
  EXPECT_EQ(platform.waits, std::vector<unsigned>{6000});
}

}  // namespace
}  // namespace pakwash
