#include "support/dvideo.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "support/messages.h"

namespace pakwash {

namespace {

std::uint16_t attribute_word(unsigned attribute) {
  return attribute < 0x100 ? static_cast<std::uint16_t>(attribute << 8) : static_cast<std::uint16_t>(attribute);
}

}  // namespace

ScreenBuffer& Screen::init_vmem() {
  platform_->screen_attach(vmem, shows_by_calls_ ? ScreenModel::ShowCalls : ScreenModel::AlwaysVisible);
  return vmem;
}

void Screen::UpdateScreen() {
  if (shows_by_calls_) platform_->screen_show(0, sizeof vmem);
}

void Screen::dputs(unsigned column, unsigned row, unsigned attribute, const char* text) {
  const std::uint16_t word = attribute_word(attribute);
  const std::size_t first = static_cast<std::size_t>(row) * kScreenColumns + column;
  if (first >= vmem.size()) return;
  // A text that runs past column 79 goes on at the start of the next row; it
  // stops at the last cell of the screen rather than writing past it.
  std::size_t cell = first;
  for (const char* p = text; *p != '\0' && cell < vmem.size(); ++p, ++cell) {
    vmem[cell] = static_cast<std::uint16_t>(word | static_cast<std::uint8_t>(*p));
  }
  if (shows_by_calls_ && cell > first) platform_->screen_show(2 * first, 2 * (cell - first));
}

void Screen::dprintf(unsigned column, unsigned row, unsigned attribute, const char* format, ...) {
  char text[kFormattedTextMax + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);  // cuts, never overruns
  va_end(args);
  dputs(column, row, attribute, text);
}

void Screen::show_cells(unsigned column, unsigned row, unsigned count) {
  if (!shows_by_calls_) return;
  const std::size_t first = static_cast<std::size_t>(row) * kScreenColumns + column;
  if (first >= vmem.size() || count == 0) return;
  const std::size_t n = std::min<std::size_t>(count, vmem.size() - first);
  platform_->screen_show(2 * first, 2 * n);
}

void Screen::console_clear() {
  // Fields that the pass noted but has not formatted yet belong to the screen
  // being cleared: formatted now, they go with it, and can't come back over
  // the next screen (a handler's, or the one redrawn after it).
  catch_up();
  vmem.fill(static_cast<std::uint16_t>((console_attribute_ << 8) | ' '));
  cursor_column_ = 1;
  cursor_row_ = 1;
  platform_->console_cursor(cursor_column_, cursor_row_);
  // The console writes the screen itself, in both builds.
  platform_->screen_show(0, sizeof vmem);
}

void Screen::console_gotoxy(int column, int row) {
  cursor_column_ = column;
  cursor_row_ = row;
  platform_->console_cursor(column, row);
}

void Screen::console_print(std::string_view text) {
  if (!platform_->screen_is_terminal()) {
    // Under --quiet console output is a notice: it reaches no one.
    if (!quiet_run) platform_->write_stdout(text);
    return;
  }
  // Console output as the PC console does it through the run-time library's
  // text-mode stream: characters at the cursor in the console attribute, a
  // line feed written as CR LF (down, and back to column 1), a carriage
  // return to column 1.
  for (char ch : text) {
    if (ch == '\n') {
      if (cursor_row_ < kScreenRows) ++cursor_row_;
      cursor_column_ = 1;
      continue;
    }
    if (ch == '\r') {
      cursor_column_ = 1;
      continue;
    }
    if (cursor_column_ >= 1 && cursor_column_ <= kScreenColumns && cursor_row_ >= 1 && cursor_row_ <= kScreenRows) {
      put_cell(cursor_column_ - 1, cursor_row_ - 1, static_cast<std::uint8_t>(ch),
               static_cast<std::uint16_t>(console_attribute_ << 8));
    }
    if (++cursor_column_ > kScreenColumns) {
      cursor_column_ = 1;
      if (cursor_row_ < kScreenRows) ++cursor_row_;
    }
  }
  platform_->console_cursor(cursor_column_, cursor_row_);
  platform_->screen_show(0, sizeof vmem);
}

}  // namespace pakwash
