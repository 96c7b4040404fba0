#include "app/run/progress_screen.h"

#include "app/run/program_version.h"

#include <cstring>

#include "app/run/strip_kinds.h"
#include "support/dvideo.h"
#include "support/messages.h"

namespace pakwash {

namespace {

// Code page 437 frame characters.
constexpr std::uint8_t kHorizontal = 0xC4;
constexpr std::uint8_t kVertical = 0xB3;
constexpr std::uint8_t kTopLeft = 0xDA;
constexpr std::uint8_t kTopRight = 0xBF;
constexpr std::uint8_t kBottomLeft = 0xC0;
constexpr std::uint8_t kBottomRight = 0xD9;
constexpr std::uint8_t kFullBlock = 0xDB;
constexpr std::uint8_t kUpperHalf = 0xDF;
constexpr std::uint8_t kLowerHalf = 0xDC;
constexpr std::uint8_t kDarkShade = 0xB2;
constexpr std::uint8_t kMediumShade = 0xB1;

constexpr std::uint16_t kFrameWord = 0x1B00;  // bright cyan on blue
constexpr std::uint16_t kEmptyBarWord = 0x7800;

void horizontal_run(Screen& screen, unsigned row, unsigned first, unsigned last, std::uint8_t character,
                    std::uint16_t word) {
  for (unsigned x = first; x <= last; ++x) screen.put_cell(x, row, character, word);
}

void vertical_run(Screen& screen, unsigned column, unsigned first, unsigned last, std::uint8_t character,
                  std::uint16_t word) {
  for (unsigned y = first; y <= last; ++y) screen.put_cell(column, y, character, word);
}

}  // namespace

void screen_init(Screen& screen) {
  screen.console_set_attribute(0x1B);
  screen.console_clear();

  // The version text lands on the last two of the four corner characters, so
  // the top line reads as a frame with the name set into it.
  screen.dprintf(0, 0, 0x1B, "\xDA\xC4\xC4\xC4");
  screen.dprintf(2, 0, 0x1F, "%s", longversion());
  screen.dprintf(77, 0, 0x1B, "\xC4\xC4\xBF");
  screen.dprintf(4, 4, 0x1B, "From   :");
  screen.dprintf(4, 6, 0x1B, "To     :");
  screen.dprintf(4, 8, 0x1B, "Type   :");
  screen.dprintf(4, 10, 0x1B, "Type   :");  // the type's name goes here
  screen.dprintf(4, 12, 0x1B, "Length :");

  errmsg(screen, "%s", "");  // an empty text draws the message box

  // Outer frame: bottom line, both sides, then the bottom corners over them.
  horizontal_run(screen, 24, 0, 79, kHorizontal, kFrameWord);
  vertical_run(screen, 0, 1, 24, kVertical, kFrameWord);
  vertical_run(screen, 79, 1, 24, kVertical, kFrameWord);
  screen.put_cell(0, 24, kBottomLeft, kFrameWord);
  screen.put_cell(79, 24, kBottomRight, kFrameWord);

  // Ctrl's start-up backup is left out of the help on purpose.
  screen.dprintf(42, 3, 0x17, "Leftshift - cancel delete");
  screen.dprintf(42, 4, 0x17, "Rightshift- cancel stripping");
  screen.dprintf(42, 5, 0x17, "ALT - fast mode");

  // Statistics box.
  horizontal_run(screen, 7, 40, 75, kUpperHalf, kFrameWord);
  horizontal_run(screen, 18, 40, 75, kLowerHalf, kFrameWord);
  vertical_run(screen, 39, 7, 18, kFullBlock, kFrameWord);
  vertical_run(screen, 76, 7, 18, kFullBlock, kFrameWord);

  // The driver later writes its numbers into the fields of these texts.
  screen.dprintf(41, 10, 0x1E, "File size %8lub   Msg #", 0UL);
  screen.dprintf(41, 11, 0x1E, "Deleted %3d msgs, %8lu bytes", 0, 0UL);
  screen.dprintf(41, 15, 0x1E, "ANSI: %6lub  Tagl: %6lub", 0UL, 0UL);
  screen.dprintf(41, 16, 0x1E, "Path: %6lub  Bell: %6lub", 0UL, 0UL);

  // Progress box: lines, sides, then the corners over them.
  horizontal_run(screen, 14, 7, 34, kHorizontal, kFrameWord);
  horizontal_run(screen, 18, 7, 34, kHorizontal, kFrameWord);
  vertical_run(screen, 6, 15, 17, kVertical, kFrameWord);
  vertical_run(screen, 35, 15, 17, kVertical, kFrameWord);
  screen.put_cell(6, 14, kTopLeft, kFrameWord);
  screen.put_cell(35, 14, kTopRight, kFrameWord);
  screen.put_cell(6, 18, kBottomLeft, kFrameWord);
  screen.put_cell(35, 18, kBottomRight, kFrameWord);

  // The empty bar: its first half darker than its second.
  horizontal_run(screen, 16, 11, 20, kDarkShade, kEmptyBarWord);
  horizontal_run(screen, 16, 21, 30, kMediumShade, kEmptyBarWord);

  screen.UpdateScreen();
  screen.console_gotoxy(1, 25);
}

void display_stripwords(Screen& screen, std::uint16_t mask) {
  unsigned column = 4;
  // The blank between two words is not written: whatever is there stays.
  for (unsigned bit = 0; strip_words[bit] != nullptr; ++bit) {
    const bool in_force = ((mask >> bit) & 1U) != 0;
    screen.dputs(column, 2, in_force ? 0x1E : 0x18, strip_words[bit]);
    column += static_cast<unsigned>(std::strlen(strip_words[bit])) + 1;
  }
}

std::uint8_t KBShiftStat(Platform& platform) { return platform.shift_state(); }

}  // namespace pakwash
