#include "support/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "support/dialect.h"
#include "support/dvideo.h"

namespace pakwash {

namespace {

constexpr unsigned kMessageRow = 21;

void draw_message_box() {
  for (unsigned x = 5; x <= 74; ++x) put_cell(x, kMessageRow, ' ', 0x0C00);
  for (unsigned x = 4; x <= 74; ++x) {
    put_cell(x, 20, 0xDF, 0x0B00);
    put_cell(x, 22, 0xDC, 0x0B00);
  }
  for (unsigned y = 20; y <= 22; ++y) {
    put_cell(4, y, 0xDB, 0x0B00);
    put_cell(75, y, 0xDB, 0x0B00);
  }
}

ScreenCatchUp screen_catch_up = nullptr;

}  // namespace

void set_screen_catch_up(ScreenCatchUp catch_up) { screen_catch_up = catch_up; }

void catch_up_screen() {
  if (screen_catch_up != nullptr) screen_catch_up();
}

void errmsg(const char* format, ...) {
  char text[kFormattedTextMax + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);

  catch_up_screen();
  if (text[0] == '\0') {
    draw_message_box();
    return;
  }
  for (unsigned x = 5; x <= 74; ++x) put_cell(x, kMessageRow, ' ', 0x0C00);
  UpdateScreen();
  if (char* line_feed = std::strchr(text, '\n')) *line_feed = '\0';
  dprintf(5, kMessageRow, 0x0C, " %s", text);
  if (text[0] != '\0') sys().message_line(text);
}

void delay(unsigned milliseconds) {
  catch_up_screen();
  sys().wait_ms(milliseconds);
}

void end_program(int status) { throw ProgramExit{status}; }

void memory_exhausted(std::size_t size, const char* what) {
  console_clear();
  char line[200];
  sys().write_stderr("\aA memory allocation error has occured, attempting to \n");
  std::snprintf(line, sizeof line, "malloc %zu bytes for '%s'.\n", size, what);
  sys().write_stderr(line);
  sys().write_stderr("Exiting and leaving original net file unchanged.\n\n");
  sys().write_stderr("  (6-second pause...)\n");
  sys().wait_ms(6000);
  end_program(10);
}

std::vector<std::uint8_t> safe_buffer(std::size_t size, const char* what) {
  if (size == 0) size = 1;
  try {
    return std::vector<std::uint8_t>(size);
  } catch (const std::bad_alloc&) {
    memory_exhausted(size, what);
  } catch (const std::length_error&) {
    memory_exhausted(size, what);
  }
}

}  // namespace pakwash
