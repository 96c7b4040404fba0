#include "support/messages.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/platform.h"
#include "support/dvideo.h"

namespace pakwash {

namespace {

constexpr unsigned kMessageRow = 21;

void draw_message_box(Screen& screen) {
  for (unsigned x = 5; x <= 74; ++x) screen.put_cell(x, kMessageRow, ' ', 0x0C00);
  for (unsigned x = 4; x <= 74; ++x) {
    screen.put_cell(x, 20, 0xDF, 0x0B00);
    screen.put_cell(x, 22, 0xDC, 0x0B00);
  }
  for (unsigned y = 20; y <= 22; ++y) {
    screen.put_cell(4, y, 0xDB, 0x0B00);
    screen.put_cell(75, y, 0xDB, 0x0B00);
  }
}

// The message row's cells from `first` on: a blank, the text, and blanks up
// to the 70th cell; a longer text runs on past it. A busy pass shows a
// message for many records, so the row is put together as bytes and widened
// into cells 16 at a step, each byte beside its attribute byte (the last
// step overlaps the one before rather than running past the row).
void write_message_cells(ScreenBuffer& vmem, std::size_t first, std::string_view text) {
  constexpr std::size_t kRowCells = 70;
  constexpr std::size_t kMost = (kFormattedTextMax + 1 + 15) / 16 * 16;
  char row[kMost];
  row[0] = ' ';
  std::memcpy(row + 1, text.data(), text.size());
  std::memset(row + 1 + text.size(), ' ', kMost - 1 - text.size());
  const std::size_t cells = std::max(kRowCells, 1 + text.size());
#if defined(__SSE2__)
  {
    const __m128i attribute = _mm_set1_epi8(0x0C);
    for (std::size_t i = 0;; i += 16) {
      const std::size_t at = std::min(i, cells - 16);
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(vmem.data() + first + at), _mm_unpacklo_epi8(bytes, attribute));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(vmem.data() + first + at + 8), _mm_unpackhi_epi8(bytes, attribute));
      if (at + 16 >= cells) break;
    }
  }
#else
  for (std::size_t i = 0; i < cells; ++i)
    vmem[first + i] = static_cast<std::uint16_t>(0x0C00 | static_cast<std::uint8_t>(row[i]));
#endif
}

void before_wait(const Screen& screen) {
  if (screen.before_wait_hook) screen.before_wait_hook();
}

void show_message(Screen& screen, std::string_view text, bool trouble);

constexpr const char* kMemoryFirstLine = "A memory allocation error has occured, attempting to ";

// A MemoryExhausted for the given second line, with the log's last line:
// the report's first two lines as one. Nothing here allocates.
MemoryExhausted exhausted_with(const char* second_line) {
  MemoryExhausted exhausted;
  exhausted.status = 10;
  std::snprintf(exhausted.second_line.data(), exhausted.second_line.size(), "%s", second_line);
  std::snprintf(exhausted.reason.data(), exhausted.reason.size(), "%s%.*s", kMemoryFirstLine,
                static_cast<int>(std::strcspn(second_line, "\n")), second_line);
  return exhausted;
}

}  // namespace

// Screen cleared, the four lines with the given second one, the pause, and
// status 10. Nothing here allocates: memory has just run out. The pause is
// for an operator who reads the screen: off a terminal (cron) and under
// --quiet no one does, and the run ends at once.
void report_exhausted_memory(Screen& screen, const MemoryExhausted& exhausted) {
  Platform& platform = screen.platform();
  screen.console_clear();
  char first_line[80];
  std::snprintf(first_line, sizeof first_line, "\a%s\n", kMemoryFirstLine);
  platform.write_stderr(first_line);
  platform.write_stderr(exhausted.second_line.data());
  platform.write_stderr("Exiting and leaving original net file unchanged.\n\n");
  platform.write_stderr("  (6-second pause...)\n");
  if (platform.screen_is_terminal() && !screen.quiet_run) platform.wait_ms(6000);
  ProgramExit exit{exhausted.status};
  exit.reason = exhausted.reason;
  throw exit;
}

std::string failure_detail(FileSystem& files, int error, const std::string& path) {
  return IoStatus{error}.reason() + " (" + files.resolve_existing(path) + ")";
}

void errmsg(Screen& screen, const char* format, ...) {
  char text[kFormattedTextMax + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  errmsg_text(screen, text);
}

void errmsg_trouble(Screen& screen, const char* format, ...) {
  char text[kFormattedTextMax + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  show_message(screen, text, true);
}

void errmsg_text(Screen& screen, std::string_view text) { show_message(screen, text, false); }

void errmsg_plain(Screen& screen, std::string_view text) {
  Platform& platform = screen.platform();
  if (platform.screen_cells_seen()) {
    show_message(screen, text, false);
    return;
  }
  // What show_message does where no one sees the cells, less the cutting.
  if (!text.empty() && !screen.quiet_run) platform.message_line(text);
}

namespace {

void show_message(Screen& screen, std::string_view text, bool trouble) {
  Platform& platform = screen.platform();
  text = text.substr(0, std::min(text.find('\0'), kFormattedTextMax));
  if (!platform.screen_cells_seen()) {
    // No one will see the message row (nor the record's fields beside it):
    // off a terminal a busy pass shows a message for many records, and only
    // the line on standard error reaches anyone.
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && (trouble || !screen.quiet_run)) platform.message_line(text);
    return;
  }
  screen.catch_up();
  if (text.empty()) {
    draw_message_box(screen);
    return;
  }
  text = text.substr(0, text.find('\n'));
  // " %s" cut at kFormattedTextMax characters, as dprintf would cut it, over
  // the cleared row (columns 5 to 74): a busy pass shows a message for many
  // records, so the cells are written directly, each once. A long text runs
  // on past column 79, as dputs writes it.
  const std::size_t first = kMessageRow * kScreenColumns + 5;
  const std::size_t length = 1 + std::min(text.size(), kFormattedTextMax - 1);
  write_message_cells(screen.vmem, first, text.substr(0, length - 1));
  // The show calls of clearing the row and writing the text, in their order.
  screen.UpdateScreen();
  screen.show_cells(5, kMessageRow, static_cast<unsigned>(length));
  if (!text.empty() && (trouble || !screen.quiet_run)) platform.message_line(text);
}

}  // namespace

MessageText& MessageText::operator<<(std::string_view piece) {
  const std::size_t n = std::min(piece.size(), sizeof text_ - length_);
  std::memcpy(text_ + length_, piece.data(), n);
  length_ += n;
  return *this;
}

MessageText& MessageText::operator<<(unsigned value) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return *this << std::string_view(digits, static_cast<std::size_t>(end - digits));
}

void delay(Screen& screen, unsigned milliseconds) {
  check_interrupted(screen.platform());
  before_wait(screen);
  screen.catch_up();
  screen.platform().wait_ms(milliseconds);
  check_interrupted(screen.platform());
}

void delay_ending(Screen& screen, unsigned milliseconds) {
  before_wait(screen);
  screen.catch_up();
  screen.platform().wait_ms(milliseconds);
}

void check_interrupted(const Platform& platform) {
  if (const int signal = platform.ending_signal(); signal != 0) throw RunInterrupted{signal};
}

void end_program(int status) { throw ProgramExit{status}; }

void memory_exhausted(std::size_t size, const char* what) {
  char line[200];
  std::snprintf(line, sizeof line, "malloc %zu bytes for '%s'.\n", size, what != nullptr ? what : "");
  throw exhausted_with(line);
}

void memory_exhausted_in_stage(Screen& screen, const StageOfRun& stage) {
  char line[200];
  std::snprintf(line, sizeof line, "malloc (unknown) bytes while %s.\n", stage.text());
  report_exhausted_memory(screen, exhausted_with(line));
}

std::vector<std::uint8_t> safe_buffer(std::size_t size, const char* what) {
  if (size == 0) size = 1;
  return safe_allocate(size, what, [size] { return std::vector<std::uint8_t>(size); });
}

}  // namespace pakwash
