// The message line (errmsg), the ends of a run, and the memory-exhausted
// report that allocation failures give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pakwash {

// Longest text errmsg and dprintf format; longer results are cut.
inline constexpr std::size_t kFormattedTextMax = 150;

// Some fields of the progress screen are formatted only when a frame is due.
// The pass hands in the function that brings them up to date; errmsg calls it
// first, so that every message stands on a screen that shows its record.
using ScreenCatchUp = void (*)();
void set_screen_catch_up(ScreenCatchUp catch_up);
void catch_up_screen();

// Formats like printf, cuts the text at kFormattedTextMax characters and at its
// first line feed, and shows it on the message line (row 21). An empty text
// draws the empty message box instead.
void errmsg(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Waits, with the screen caught up first (the platform draws it before the
// wait), so that what the operator sees during the wait is the current record.
void delay(unsigned milliseconds);

// Thrown to end the program with a status; main() catches it, so destructors
// run (files closed, terminal restored) on every early stop.
struct ProgramExit {
  int status;
};
[[noreturn]] void end_program(int status);

// The memory-exhausted report: screen cleared, four lines on standard error,
// 6000 ms wait, status 10.
[[noreturn]] void memory_exhausted(std::size_t size, const char* what);

// A zeroed buffer of `size` bytes (0 counts as 1); on allocation failure the
// run ends with memory_exhausted(size, what).
std::vector<std::uint8_t> safe_buffer(std::size_t size, const char* what);

}  // namespace pakwash
