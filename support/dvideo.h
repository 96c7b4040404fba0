// The run's screen: the 80 x 25 buffer that texts are written into at a
// column and row with a PC attribute, direct cell writes, the console
// operations (attribute, clear, cursor, output) that act on the same cells,
// and the state of the message line that is drawn on it (support/messages.h).
// One run has one; it draws through the Platform it was made with.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/platform.h"
#include "support/dialect.h"

namespace pakwash {

class Screen {
 public:
  // The screen model follows the dialect: the OS/2 build shows cells by
  // calls, the DOS build's buffer is the display.
  Screen(Platform& platform, Dialect dialect) noexcept
      : platform_(&platform), shows_by_calls_(dialect == Dialect::Os2) {}
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  // A test starts a run afresh by assigning a new context.
  Screen(Screen&&) = default;
  Screen& operator=(Screen&&) = default;

  Platform& platform() const { return *platform_; }

  // The buffer and the attribute word that callers set before runs of direct writes.
  ScreenBuffer vmem{};
  std::uint16_t attrib = 0x0007;

  // --quiet, for cron: only trouble reaches the streams (support/messages.h).
  // The log is the same as in any run; the platform draws nothing of the
  // screen.
  bool quiet_run = false;
  // Some fields of the progress screen are formatted only when a frame is
  // due. The pass hands in the function that brings them up to date; a
  // message, a wait and a clear call it first, so that every message stands
  // on a screen that shows its record.
  std::function<void()> screen_catch_up;
  // Called before every wait (delay, delay_ending): a module that holds
  // something another program may be waiting for lets go of it first, so
  // that no wait of this run, and no pause an operator asked for, keeps it
  // waiting.
  std::function<void()> before_wait_hook;

  void catch_up() const {
    if (screen_catch_up) screen_catch_up();
  }
  // Whether a notice on the message line reaches anyone: false under --quiet.
  // Cheap, so that a busy pass can skip formatting notices no one sees.
  bool notices_shown() const { return !quiet_run; }

  // Hands the buffer to the platform for presentation and returns it.
  ScreenBuffer& init_vmem();
  // Makes the whole buffer visible.
  void UpdateScreen();

  // Writes the text into consecutive cells from (column, row): past column
  // 79 it continues on the next row; nothing is written past the last cell.
  // An attribute below 0x100 is an attribute byte, otherwise an attribute
  // word.
  void dputs(unsigned column, unsigned row, unsigned attribute, const char* text);
  // Formats like printf into at most 150 characters, then writes like dputs.
  void dprintf(unsigned column, unsigned row, unsigned attribute, const char* format, ...)
      __attribute__((format(printf, 5, 6)));

  // A direct cell write with an attribute word; out-of-screen cells are ignored.
  void put_cell(unsigned column, unsigned row, std::uint8_t character, std::uint16_t attribute_word) {
    if (column >= kScreenColumns || row >= kScreenRows) return;
    vmem[row * kScreenColumns + column] = static_cast<std::uint16_t>((attribute_word & 0xFF00) | character);
  }
  // Makes `count` cells from (column, row) visible after direct writes (the
  // show-call dialect needs it; the other shows them anyway).
  void show_cells(unsigned column, unsigned row, unsigned count);
  // Whether cells become visible only by show calls (the OS/2 build).
  bool shows_by_calls() const { return shows_by_calls_; }

  // The character code and attribute byte of one cell.
  std::uint8_t cell_char(unsigned column, unsigned row) const {
    return static_cast<std::uint8_t>(vmem[row * kScreenColumns + column] & 0xFF);
  }
  std::uint8_t cell_attr(unsigned column, unsigned row) const {
    return static_cast<std::uint8_t>(vmem[row * kScreenColumns + column] >> 8);
  }

  // Console operations.
  void console_set_attribute(std::uint8_t attribute) { console_attribute_ = attribute; }
  // Every cell becomes a blank in the console attribute; the cursor goes home.
  void console_clear();
  // Cursor position counted from 1.
  void console_gotoxy(int column, int row);
  // Console output at the cursor in the console attribute. Off a terminal
  // the text goes to standard output as it is.
  void console_print(std::string_view text);

 private:
  Platform* platform_;  // a pointer, so that the screen can be assigned afresh
  bool shows_by_calls_;
  std::uint8_t console_attribute_ = 0x07;
  int cursor_column_ = 1;  // counted from 1
  int cursor_row_ = 1;
};

}  // namespace pakwash
