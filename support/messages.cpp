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

// The message row's cells from `first` on: a blank, the text, and blanks up
// to the 70th cell; a longer text runs on past it. A busy pass shows a
// message for many records, so the row is put together as bytes and widened
// into cells 16 at a step, each byte beside its attribute byte (the last
// step overlaps the one before rather than running past the row).
void write_message_cells(std::size_t first, std::string_view text) {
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

ScreenCatchUp screen_catch_up = nullptr;
BeforeWait before_wait_hook = nullptr;

void before_wait() {
  if (before_wait_hook != nullptr) before_wait_hook();
}

void show_message(std::string_view text, bool trouble);

constexpr const char* kMemoryFirstLine = "A memory allocation error has occured, attempting to ";
// Screen cleared, the four lines with the given second one, the pause, and
// status 10. Nothing here allocates: memory has just run out. The pause is
// for an operator who reads the screen: off a terminal (cron) and under
// --quiet no one does, and the run ends at once.
[[noreturn]] void report_exhausted_memory(const char* second_line) {
  // The report's first two lines as one, for the log's last line.
  ProgramExit exit{10};
  std::snprintf(exit.reason.data(), exit.reason.size(), "%s%.*s", kMemoryFirstLine,
                static_cast<int>(std::strcspn(second_line, "\n")), second_line);
  console_clear();
  char first_line[80];
  std::snprintf(first_line, sizeof first_line, "\a%s\n", kMemoryFirstLine);
  sys().write_stderr(first_line);
  sys().write_stderr(second_line);
  sys().write_stderr("Exiting and leaving original net file unchanged.\n\n");
  sys().write_stderr("  (6-second pause...)\n");
  if (sys().screen_is_terminal() && !detail::quiet_run) sys().wait_ms(6000);
  throw exit;
}

}  // namespace

void set_screen_catch_up(ScreenCatchUp catch_up) { screen_catch_up = catch_up; }
void set_before_wait(BeforeWait hook) { before_wait_hook = std::move(hook); }

void catch_up_screen() {
  if (screen_catch_up != nullptr) screen_catch_up();
}

std::string failure_detail(int error, const std::string& path) {
  return IoStatus{error}.reason() + " (" + sys().files().resolve_existing(path) + ")";
}

void errmsg(const char* format, ...) {
  char text[kFormattedTextMax + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  errmsg_text(text);
}

namespace detail {
bool quiet_run = false;
}

void set_quiet(bool quiet) { detail::quiet_run = quiet; }
bool quiet() { return detail::quiet_run; }

void errmsg_trouble(const char* format, ...) {
  char text[kFormattedTextMax + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  show_message(text, true);
}

void errmsg_text(std::string_view text) { show_message(text, false); }

void errmsg_plain(std::string_view text) {
  Platform& platform = sys();
  if (platform.screen_cells_seen()) {
    show_message(text, false);
    return;
  }
  // What show_message does where no one sees the cells, less the cutting.
  if (!text.empty() && !detail::quiet_run) platform.message_line(text);
}

namespace {

void show_message(std::string_view text, bool trouble) {
  text = text.substr(0, std::min(text.find('\0'), kFormattedTextMax));
  if (!sys().screen_cells_seen()) {
    // No one will see the message row (nor the record's fields beside it):
    // off a terminal a busy pass shows a message for many records, and only
    // the line on standard error reaches anyone.
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && (trouble || !detail::quiet_run)) sys().message_line(text);
    return;
  }
  catch_up_screen();
  if (text.empty()) {
    draw_message_box();
    return;
  }
  text = text.substr(0, text.find('\n'));
  // " %s" cut at kFormattedTextMax characters, as dprintf would cut it, over
  // the cleared row (columns 5 to 74): a busy pass shows a message for many
  // records, so the cells are written directly, each once. A long text runs
  // on past column 79, as dputs writes it.
  const std::size_t first = kMessageRow * kScreenColumns + 5;
  const std::size_t length = 1 + std::min(text.size(), kFormattedTextMax - 1);
  write_message_cells(first, text.substr(0, length - 1));
  // The show calls of clearing the row and writing the text, in their order.
  UpdateScreen();
  show_cells(5, kMessageRow, static_cast<unsigned>(length));
  if (!text.empty() && (trouble || !detail::quiet_run)) sys().message_line(text);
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

void delay(unsigned milliseconds) {
  check_interrupted();
  before_wait();
  catch_up_screen();
  sys().wait_ms(milliseconds);
  check_interrupted();
}

void delay_ending(unsigned milliseconds) {
  before_wait();
  catch_up_screen();
  sys().wait_ms(milliseconds);
}

void check_interrupted() {
  if (const int signal = sys().ending_signal(); signal != 0) throw RunInterrupted{signal};
}

void end_program(int status) { throw ProgramExit{status}; }

void memory_exhausted(std::size_t size, const char* what) {
  char line[200];
  std::snprintf(line, sizeof line, "malloc %zu bytes for '%s'.\n", size, what != nullptr ? what : "");
  report_exhausted_memory(line);
}

void memory_exhausted_in_stage(const StageOfRun& stage) {
  char line[200];
  std::snprintf(line, sizeof line, "malloc (unknown) bytes while %s.\n", stage.text());
  report_exhausted_memory(line);
}

std::vector<std::uint8_t> safe_buffer(std::size_t size, const char* what) {
  if (size == 0) size = 1;
  return safe_allocate(size, what, [size] { return std::vector<std::uint8_t>(size); });
}

}  // namespace pakwash
