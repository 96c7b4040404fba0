/*
 * Draws the 80 by 25 text screen on a test platform and compares the resulting cell buffer, glyphs
 * and attributes apart, with golden rows. The parameterized tests run once for each of the two
 * dialects, on a fixture that gives every test its own platform and run context with an
 * initialised buffer. screen_init lays down the full layout, and display_stripwords then changes
 * row 2 alone, so its tests copy the golden rows and swap that one. A separate OS/2 test reads the
 * show calls the platform recorded, and the last test checks that the shift state is read afresh
 * at each call.
 */
#include "app/run/progress_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/run/run_context.h"
#include "platform/terminal_renderer.h"
#include "platform/test_platform.h"
#include "support/dvideo.h"
#include "tests/support/screen_grid.h"

namespace pakwash {
namespace {

using testing::attribute_row;
using testing::expect_grid;
using testing::glyph_row;

// The screen right after screen_init (letters of the attributes: see
// tests/support/screen_grid.h).
const std::vector<std::string> kGoldenGlyphs = {
    "┌─PAKWASH 2.14                                                               ──┐",
    "│                                                                              │",
    "│                                                                              │",
    "│                                         Leftshift - cancel delete            │",
    "│   From   :                              Rightshift- cancel stripping         │",
    "│                                         ALT - fast mode                      │",
    "│   To     :                                                                   │",
    "│                                      █▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀█  │",
    "│   Type   :                           █                                    █  │",
    "│                                      █                                    █  │",
    "│   Type   :                           █ File size        0b   Msg #        █  │",
    "│                                      █ Deleted   0 msgs,        0 bytes   █  │",
    "│   Length :                           █                                    █  │",
    "│                                      █                                    █  │",
    "│     ┌────────────────────────────┐   █                                    █  │",
    "│     │                            │   █ ANSI:      0b  Tagl:      0b       █  │",
    "│     │    ▓▓▓▓▓▓▓▓▓▓▒▒▒▒▒▒▒▒▒▒    │   █ Path:      0b  Bell:      0b       █  │",
    "│     │                            │   █                                    █  │",
    "│     └────────────────────────────┘   █▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄█  │",
    "│                                                                              │",
    "│   █▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀█   │",
    "│   █                                                                      █   │",
    "│   █▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄█   │",
    "│                                                                              │",
    "└──────────────────────────────────────────────────────────────────────────────┘",
};

// One letter per cell, in the same 25 rows of 80 as the glyphs, so a change to the layout has to
// be made in both tables. Row 2 is all dots here, and a later test expects 0x1B at column 3 of
// that row, so a dot matches 0x1B.
const std::vector<std::string> kGoldenAttributes = {
    "..WWWWWWWWWWWW..................................................................",
    "................................................................................",
    "................................................................................",
    "..........................................ggggggggggggggggggggggggg.............",
    "..........................................gggggggggggggggggggggggggggg..........",
    "..........................................ggggggggggggggg.......................",
    "................................................................................",
    "................................................................................",
    "................................................................................",
    "................................................................................",
    ".........................................YYYYYYYYYYYYYYYYYYYYYYYYYYY............",
    ".........................................YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY.......",
    "................................................................................",
    "................................................................................",
    "................................................................................",
    ".........................................YYYYYYYYYYYYYYYYYYYYYYYYYYYY...........",
    "...........pppppppppppppppppppp..........YYYYYYYYYYYYYYYYYYYYYYYYYYYY...........",
    "................................................................................",
    "................................................................................",
    "................................................................................",
    "....cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc....",
    "....crrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrc....",
    "....cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc....",
    "................................................................................",
    "................................................................................",
};

// Gives the readable suffix of each test's name. Every value but Dos yields "Os2", so a third
// dialect in the list would produce a duplicate name, which GoogleTest rejects.
const char* dialect_name(const ::testing::TestParamInfo<Dialect>& info) {
  return info.param == Dialect::Dos ? "Dos" : "Os2";
}

class ProgressScreen : public ::testing::TestWithParam<Dialect> {
 protected:
  void SetUp() override {
    // The context is replaced before its buffer is set up; in the other order the assignment would
    // put a context without the prepared buffer in its place.
    run = RunContext{platform, GetParam()};
    run.screen.init_vmem();
  }

  // Declared before run because members are initialised in this order and run's initialiser takes
  // the platform; it is also destroyed after run.
  TestPlatform platform;
  // Dos only serves to construct the member; SetUp puts the tested dialect in before the test body
  // starts.
  RunContext run{platform, Dialect::Dos};
};

INSTANTIATE_TEST_SUITE_P(BothBuilds, ProgressScreen, ::testing::Values(Dialect::Dos, Dialect::Os2), dialect_name);

TEST_P(ProgressScreen, ScreenInitDrawsTheGoldenLayout) {
  screen_init(run.screen);
  expect_grid(run.screen.vmem, kGoldenGlyphs, kGoldenAttributes);
  EXPECT_EQ(platform.cursor_column, 1);
  // The cursor is counted from 1, unlike the cell coordinates, whose last row is 24: column 1, row
  // 25 is the bottom left corner.
  EXPECT_EQ(platform.cursor_row, 25);
}

TEST_P(ProgressScreen, ScreenInitCoversWhateverWasThere) {
  // Drawn again after a handler ran: the notice of the version upgrade, the
  // fields and counters of the pass and the strip words all give way to the
  // fresh layout with zeros.
  for (std::size_t i = 0; i < run.screen.vmem.size(); ++i)
    run.screen.vmem[i] = static_cast<std::uint16_t>(0x4E00 | ('0' + i % 10));
  // The loop above left no cell as the layout wants it: cell 13, for example, holds 0x4E33, the
  // digit 3 with attribute 0x4E. A cell that screen_init skips would keep such a value and fail
  // the comparison at the end.
  screen_init(run.screen);
  // Puts text on row 1, and the mask 0x1FF below lights all nine words on row 2. Both rows are
  // blank inside the frame in the golden layout, so the second screen_init has to erase them.
  run.screen.dprintf(2, 1, 0x17, "\xF0 %s file: %s", "WWIVnet", "net/local.net");
  display_stripwords(run.screen, 0x1FF);
  screen_init(run.screen);
  expect_grid(run.screen.vmem, kGoldenGlyphs, kGoldenAttributes);
}

TEST_P(ProgressScreen, ScreenInitLeavesTheDirectWriteAttributeAlone) {
  // The driver sets `attrib` itself before each run of direct writes.
  run.screen.attrib = 0x1F00;
  screen_init(run.screen);
  // Only the value on return counts: screen_init may leave attrib untouched or save and restore
  // it.
  EXPECT_EQ(run.screen.attrib, 0x1F00);
}

TEST(ProgressScreenOs2, ShowCallsMakeTheDrawingVisible) {
  TestPlatform platform;
  RunContext run(platform, Dialect::Os2);
  run.screen.init_vmem();
  // Drops what init_vmem may have recorded, so that the calls examined below come from screen_init
  // alone.
  platform.shows.clear();
  screen_init(run.screen);

  // Every text written with dprintf is shown where it was written...
  const struct {
    // Column and row count from 0 and length is in characters. The ranges may overlap: the first
    // covers columns 0 to 3 of row 0, and the title starts at column 2.
    unsigned column, row;
    std::size_t length;
  } texts[] = {
      {0, 0, 4},   {2, 0, 12},  {77, 0, 3},  {4, 4, 8},    {4, 6, 8},    {4, 8, 8},    {4, 10, 8},   {4, 12, 8},
      {42, 3, 25}, {42, 4, 28}, {42, 5, 15}, {41, 10, 27}, {41, 11, 32}, {41, 15, 28}, {41, 16, 28},
  };
  for (const auto& t : texts) {
    // A cell takes two bytes, character and attribute, so offsets and lengths double. The text at
    // column 42, row 3 with 25 characters gives offset 2 * (3 * 80 + 42) = 564 and length 50.
    const ShowCall expected{2 * (t.row * 80 + t.column), 2 * t.length};
    bool found = false;
    // The show may stand anywhere in the record; neither its position nor a repetition matters,
    // but offset and length must match exactly.
    for (const auto& show : platform.shows) found = found || show == expected;
    EXPECT_TRUE(found) << "no show of the text at (" << t.column << ", " << t.row << ")";
  }
  // ...and the direct writes of the frames, boxes and bar become visible with
  // the whole-buffer show that ends the drawing.
  ASSERT_FALSE(platform.shows.empty());
  EXPECT_EQ(platform.shows.back(), (ShowCall{0, 2 * 80 * 25}));
  // 4000 is the buffer's size in bytes, 2 * 80 * 25, so no show may reach past its end.
  for (const auto& show : platform.shows) EXPECT_LE(show.byte_offset + show.byte_length, 4000u);
}

// Row 2 after screen_init and display_stripwords: glyphs and attributes.
const std::string kStripRow = "│   ANSI TAG FIXWWIV PATH BELL HICOLOR USERTITLE HIASCII ANSITAG               │";

// The words are drawn for every copied record with its own mask, one call
// after the other on the same screen: each call rewrites all nine words, so
// that a word the previous mask lit goes dark again when this one lacks it.
TEST_P(ProgressScreen, StripWordsShowTheMask) {
  // Bit 0 is the leftmost word and bit 8 the last. Mask 0x017 has bits 0, 1, 2 and 4, which light
  // ANSI, TAG, FIXWWIV and BELL and leave PATH, bit 3, dark.
  const struct {
    std::uint16_t mask;
    const char* attributes;
  } cases[] = {
      {0x000, "....dddd.ddd.ddddddd.dddd.dddd.ddddddd.ddddddddd.ddddddd.ddddddd................"},
      {0x004, "....dddd.ddd.YYYYYYY.dddd.dddd.ddddddd.ddddddddd.ddddddd.ddddddd................"},
      {0x017, "....YYYY.YYY.YYYYYYY.dddd.YYYY.ddddddd.ddddddddd.ddddddd.ddddddd................"},
      {0x1FF, "....YYYY.YYY.YYYYYYY.YYYY.YYYY.YYYYYYY.YYYYYYYYY.YYYYYYY.YYYYYYY................"},
      {0x100, "....dddd.ddd.ddddddd.dddd.dddd.ddddddd.ddddddddd.ddddddd.YYYYYYY................"},
      {0x0A0, "....dddd.ddd.ddddddd.dddd.dddd.YYYYYYY.ddddddddd.YYYYYYY.ddddddd................"},
      // Bits 9 to 15 have no word and change nothing.
      {0xFE00, "....dddd.ddd.ddddddd.dddd.dddd.ddddddd.ddddddddd.ddddddd.ddddddd................"},
      {0xFE17, "....YYYY.YYY.YYYYYYY.dddd.YYYY.ddddddd.ddddddddd.ddddddd.ddddddd................"},
      {0x0200, "....dddd.ddd.ddddddd.dddd.dddd.ddddddd.ddddddddd.ddddddd.ddddddd................"},
  };
  screen_init(run.screen);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mask 0x" << std::hex << c.mask);
    display_stripwords(run.screen, c.mask);
    // Fresh copies for each mask, since the golden tables are shared by the tests and only row 2
    // differs.
    std::vector<std::string> glyphs = kGoldenGlyphs;
    std::vector<std::string> attributes = kGoldenAttributes;
    glyphs[2] = kStripRow;
    attributes[2] = c.attributes;
    expect_grid(run.screen.vmem, glyphs, attributes);  // row 2 changed, nothing else
  }
}

TEST_P(ProgressScreen, StripWordsLeaveTheBlanksBetweenThemAlone) {
  screen_init(run.screen);
  // Cells that display_stripwords does not own keep what they hold.
  const unsigned gaps[] = {8, 12, 20, 25, 30, 38, 48, 56, 64};
  // The gaps are the single cells after each word, the last one at column 64 behind ANSITAG. A '#'
  // with attribute 0x4F differs from the layout in both halves, so overwriting either the
  // character or the colour shows.
  for (unsigned x : gaps) run.screen.put_cell(x, 2, '#', 0x4F00);
  // This mask mixes lit and dark words, so gaps beside both kinds are covered.
  display_stripwords(run.screen, 0x017);
  for (unsigned x : gaps) {
    EXPECT_EQ(run.screen.cell_char(x, 2), '#') << "column " << x;
    EXPECT_EQ(run.screen.cell_attr(x, 2), 0x4F) << "column " << x;
  }
  // Column 3 lies just before the first word and was not marked, so it still has the blank and
  // attribute that screen_init gave it.
  EXPECT_EQ(run.screen.cell_char(3, 2), ' ');
  EXPECT_EQ(run.screen.cell_attr(3, 2), 0x1B);
}

TEST_P(ProgressScreen, ShiftStateIsPolledAtEachCall) {
  // The whole byte must come back, including bits that belong to no shift key, so a caller has to
  // test for a bit and not compare the value with one key.
  const std::uint8_t states[] = {
      0x00, kRightShift, kLeftShift, kCtrl, kAlt, kLeftShift | kAlt, 0x40 | kRightShift /* Caps Lock on */, 0xFF};
  for (std::uint8_t state : states) {
    platform.shift = state;
    EXPECT_EQ(KBShiftStat(platform), state);
  }
  int polls = 0;
  // Odd polls report Alt and even ones nothing. The function takes precedence over platform.shift,
  // still 0xFF from the loop, or the second call could not give 0. It refers to the local polls,
  // so it must not be called after this test body ends.
  platform.shift_function = [&polls] { return static_cast<std::uint8_t>(++polls % 2 ? kAlt : 0); };
  EXPECT_EQ(KBShiftStat(platform), kAlt);
  EXPECT_EQ(KBShiftStat(platform), 0);
  EXPECT_EQ(KBShiftStat(platform), kAlt);
  // Three calls made exactly three polls: KBShiftStat neither caches the state nor reads it twice.
  EXPECT_EQ(polls, 3);
}

}  // namespace
}  // namespace pakwash
