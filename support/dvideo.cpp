#include "support/dvideo.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "support/dialect.h"
#include "support/messages.h"

namespace pakwash {

ScreenBuffer vmem{};
std::uint16_t attrib = 0x0007;

namespace {

std::uint8_t console_attribute = 0x07;
int cursor_column = 1;  // counted from 1
int cursor_row = 1;

std::uint16_t attribute_word(unsigned attribute) {
  return attribute < 0x100 ? static_cast<std::uint16_t>(attribute << 8) : static_cast<std::uint16_t>(attribute);
}

bool shows_by_calls() { return dialect == Dialect::Os2; }

}  // namespace

ScreenBuffer& init_vmem() {
  sys().screen_attach(vmem, shows_by_calls() ? ScreenModel::ShowCalls : ScreenModel::AlwaysVisible);
  return vmem;
}

void UpdateScreen() {
  if (shows_by_calls()) sys().screen_show(0, sizeof vmem);
}

void dputs(unsigned column, unsigned row, unsigned attribute, const char* text) {
  const std::uint16_t word = attribute_word(attribute);
  const std::size_t first = static_cast<std::size_t>(row) * kScreenColumns + column;
  if (first >= vmem.size()) return;
  // A text that runs past column 79 goes on at the start of the next row; it
  // stops at the last cell of the screen rather than writing past it.
  std::size_t cell = first;
  for (const char* p = text; *p != '\0' && cell < vmem.size(); ++p, ++cell) {
    vmem[cell] = static_cast<std::uint16_t>(word | static_cast<std::uint8_t>(*p));
  }
  if (shows_by_calls() && cell > first) sys().screen_show(2 * first, 2 * (cell - first));
}

void dprintf(unsigned column, unsigned row, unsigned attribute, const char* format, ...) {
  char text[kFormattedTextMax + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);  // cuts, never overruns
  va_end(args);
  dputs(column, row, attribute, text);
}

void put_cell(unsigned column, unsigned row, std::uint8_t character, std::uint16_t attribute_word) {
  if (column >= kScreenColumns || row >= kScreenRows) return;
  vmem[row * kScreenColumns + column] = static_cast<std::uint16_t>((attribute_word & 0xFF00) | character);
}

void show_cells(unsigned column, unsigned row, unsigned count) {
  if (!shows_by_calls()) return;
  const std::size_t first = static_cast<std::size_t>(row) * kScreenColumns + column;
  if (first >= vmem.size() || count == 0) return;
  const std::size_t n = std::min<std::size_t>(count, vmem.size() - first);
  sys().screen_show(2 * first, 2 * n);
}

void reset_screen_state() {
  vmem.fill(0);
  attrib = 0x0007;
  console_attribute = 0x07;
  cursor_column = 1;
  cursor_row = 1;
}

void console_set_attribute(std::uint8_t attribute) { console_attribute = attribute; }

void console_clear() {
  // Fields that the pass noted but has not formatted yet belong to the screen
  // being cleared: formatted now, they go with it, and can't come back over
  // the next screen (a handler's, or the one redrawn after it).
  catch_up_screen();
  vmem.fill(static_cast<std::uint16_t>((console_attribute << 8) | ' '));
  cursor_column = 1;
  cursor_row = 1;
  sys().console_cursor(cursor_column, cursor_row);
  // The console writes the screen itself, in both builds.
  sys().screen_show(0, sizeof vmem);
}

void console_gotoxy(int column, int row) {
  cursor_column = column;
  cursor_row = row;
  sys().console_cursor(column, row);
}

void console_print(std::string_view text) {
  if (!sys().screen_is_terminal()) {
    // Under --quiet console output is a notice: it reaches no one.
    if (!quiet()) sys().write_stdout(text);
    return;
  }
  // Console output as the PC console does it through the run-time library's
  // text-mode stream: characters at the cursor in the console attribute, a
  // line feed written as CR LF (down, and back to column 1), a carriage
  // return to column 1.
  for (char ch : text) {
    if (ch == '\n') {
      if (cursor_row < kScreenRows) ++cursor_row;
      cursor_column = 1;
      continue;
    }
    if (ch == '\r') {
      cursor_column = 1;
      continue;
    }
    if (cursor_column >= 1 && cursor_column <= kScreenColumns && cursor_row >= 1 && cursor_row <= kScreenRows) {
      put_cell(cursor_column - 1, cursor_row - 1, static_cast<std::uint8_t>(ch),
               static_cast<std::uint16_t>(console_attribute << 8));
    }
    if (++cursor_column > kScreenColumns) {
      cursor_column = 1;
      if (cursor_row < kScreenRows) ++cursor_row;
    }
  }
  sys().console_cursor(cursor_column, cursor_row);
  sys().screen_show(0, sizeof vmem);
}

}  // namespace pakwash
