// Turns the 80 x 25 cell buffer into terminal output: code page 437 glyphs as
// UTF-8, PC attributes as ANSI colours, and only the cells that changed since
// the last frame. Pure: it produces bytes and keeps what the terminal shows,
// so it can be tested without a terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace pakwash {

// The UTF-8 text of a code page 437 character code.
std::string_view cp437_to_utf8(std::uint8_t code);

// The SGR sequence that selects a PC text attribute (16 foreground colours,
// 8 background colours; the blink bit is ignored).
std::string attribute_sgr(std::uint8_t attribute);

class TerminalRenderer {
 public:
  // columns and rows: the terminal's size; cells outside it are not drawn and
  // never wrap.
  TerminalRenderer(int columns, int rows);

  void resize(int columns, int rows);
  // The bytes that bring the terminal from what it shows to `target`. The
  // first frame (and the first after invalidate()) draws every cell in view.
  std::string frame(const ScreenBuffer& target);
  // Forget what the terminal shows (after a child process ran, say).
  void invalidate();

  // Start of a run on the terminal: hide the cursor. End: reset colours, show
  // the cursor and place it at (column, row), counted from 1.
  static std::string begin_sequence();
  std::string end_sequence(int column, int row) const;
  // The end of the whole run: the same, and when the cursor is on the
  // screen's last row (the bottom border) a line end after it, so that the
  // shell's prompt comes below the screen instead of over its border.
  std::string final_sequence(int column, int row) const;
  // Clears the whole terminal in the default colours and homes the cursor.
  static std::string clear_sequence();

 private:
  int columns_;
  int rows_;
  bool valid_ = false;
  ScreenBuffer shown_{};
};

}  // namespace pakwash
