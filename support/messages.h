// The message line (errmsg) on the run's screen, the ends of a run, and the
// memory-exhausted report that allocation failures give, with the stage of
// the run that it names when the failed allocation's size and purpose are
// unknown.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/platform.h"
#include "support/dvideo.h"

namespace pakwash {

// Longest text errmsg and dprintf format; longer results are cut.
inline constexpr std::size_t kFormattedTextMax = 150;

// What follows the text of a file that could not be opened, read or
// written: the reason, and the path as it was tried on this system (with
// "/", and the letter case of the file found): "Permission denied
// (net/wwivnet/local.net)".
std::string failure_detail(FileSystem& files, int error, const std::string& path);

// Formats like printf, cuts the text at kFormattedTextMax characters and at its
// first line feed, and shows it on the message line (row 21). An empty text
// draws the empty message box instead.
void errmsg(Screen& screen, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same for a text that is formatted already (it ends at a NUL it holds):
// for the messages a busy pass shows for many records, built without printf.
void errmsg_text(Screen& screen, std::string_view text);
// errmsg_text for a text that holds no NUL and no line feed and is at most
// kFormattedTextMax characters long, so that there is nothing to cut: the
// word filter's notices, shown for every match.
void errmsg_plain(Screen& screen, std::string_view text);

// errmsg for something that went wrong: a file that can't be opened, read or
// written, a handler that couldn't be started, a lock another run holds, a
// run that ends early. It reaches standard error under --quiet too, where
// every other message (a notice) reaches no one.
void errmsg_trouble(Screen& screen, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A message text put together piece by piece, cut at kFormattedTextMax
// characters as errmsg's formatting cuts it.
class MessageText {
 public:
  MessageText& operator<<(std::string_view piece);
  MessageText& operator<<(unsigned value);  // as "%u" (and "%hu" of a 16-bit value)
  std::string_view view() const { return {text_, length_}; }
  std::size_t size() const { return length_; }
  // Back to its first `length` characters (no more than it holds).
  void cut(std::size_t length) { length_ = std::min(length, length_); }

 private:
  char text_[kFormattedTextMax];
  std::size_t length_ = 0;
};

// Waits, with the screen caught up first (the platform draws it before the
// wait), so that what the operator sees during the wait is the current record.
// A signal that ends the run cuts the wait short and ends it there
// (RunInterrupted).
void delay(Screen& screen, unsigned milliseconds);
// The same wait that a signal cuts short but never turns into an end of its
// own: for the pause of a run that is ending already.
void delay_ending(Screen& screen, unsigned milliseconds);

// Thrown when a signal asked the run to end (SIGTERM, SIGINT, ...): the driver
// catches it, cleans up (the handler ended, LOCAL.N$$ removed, the log told,
// the terminal put back, the lock let go) and ends with 128 + the signal.
struct RunInterrupted {
  int signal;
};
// Throws RunInterrupted when such a signal has come. Asked between records,
// after a handler, and around every wait. The signal handler only notes the
// signal in the platform; everything else happens here, outside it.
void check_interrupted(const Platform& platform);

// Thrown to end the program with a status; main() catches it, so destructors
// run (files closed, terminal restored) on every early stop.
struct ProgramExit {
  int status;
  // Why a run that ran out of memory ended (the report's first two lines as
  // one, for the log's last line); empty otherwise. A fixed array: it is
  // filled when nothing can be allocated.
  std::array<char, 256> reason{};
};
[[noreturn]] void end_program(int status);

// An allocation of known size and purpose failed: the run ends with status
// 10 (reason holds the log's last line already). It is thrown where the
// allocation failed, which knows no screen; the run's top, which holds the
// screen, makes the report (report_exhausted_memory). A catch of ProgramExit
// on the way ends the run as any early end does.
struct MemoryExhausted : ProgramExit {
  // The report's second line: "malloc %zu bytes for '%s'.\n".
  std::array<char, 200> second_line{};
};

// Throws MemoryExhausted for the allocation of `size` bytes for `what`.
[[noreturn]] void memory_exhausted(std::size_t size, const char* what);

// The memory-exhausted report: screen cleared, four lines on standard error,
// 6000 ms wait, then ProgramExit with status 10. The second line gives the
// size and purpose of the allocation that failed: "malloc %zu bytes for '%s'.".
[[noreturn]] void report_exhausted_memory(Screen& screen, const MemoryExhausted& exhausted);

// The stage of a run for that report: a text that lives as long as the run
// (a literal), worded to follow "while", such as "reading the profile".
// "running" until a stage is set. Each run has its own (run.stage).
class StageOfRun {
 public:
  void set(const char* stage) { text_ = stage != nullptr ? stage : kNone; }
  const char* text() const { return text_; }

 private:
  static constexpr const char* kNone = "running";
  const char* text_ = kNone;
};

// The same report for a failure whose size and purpose nobody knows (a
// std::bad_alloc from deep inside a string or a list, caught at the top of
// the run). Its second line names the stage of the run instead:
// "malloc (unknown) bytes while reading the profile.".
[[noreturn]] void memory_exhausted_in_stage(Screen& screen, const StageOfRun& stage);

// Sets the stage for a scope and puts the one before back when the scope
// ends normally. A scope left by an exception keeps its stage, so that the
// report made where the exception is caught names the stage where memory ran
// out, not the one around it.
class RunStage {
 public:
  RunStage(StageOfRun& stage, const char* text)
      : stage_(stage), previous_(stage.text()), exceptions_(std::uncaught_exceptions()) {
    stage_.set(text);
  }
  ~RunStage() {
    if (std::uncaught_exceptions() == exceptions_) stage_.set(previous_);
  }
  RunStage(const RunStage&) = delete;
  RunStage& operator=(const RunStage&) = delete;

 private:
  StageOfRun& stage_;
  const char* previous_;
  int exceptions_;
};

// Runs make(), which allocates `size` bytes for `what`, and returns what it
// made; when the allocation fails the run ends with memory_exhausted(size,
// what), so the report gives the real size and purpose. For call sites that
// know what they are about to allocate:
//   auto names = safe_allocate(count * sizeof(Name), "network names",
//                              [&] { return std::vector<Name>(count); });
//   safe_allocate(length, "packet record", [&] { buffer.resize(length); });
template <class Make>
[[nodiscard]] auto safe_allocate(std::size_t size, const char* what, Make&& make) -> decltype(make()) {
  try {
    return std::forward<Make>(make)();
  } catch (const std::bad_alloc&) {
    memory_exhausted(size, what);
  } catch (const std::length_error&) {
    // A size beyond what a container can hold is memory that can't be had.
    memory_exhausted(size, what);
  }
}

// A zeroed buffer of `size` bytes (0 counts as 1); on allocation failure the
// run ends with memory_exhausted(size, what).
[[nodiscard]] std::vector<std::uint8_t> safe_buffer(std::size_t size, const char* what);

}  // namespace pakwash
