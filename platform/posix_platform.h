// The Platform for Linux: POSIX files, real waits, posix_spawnp (each child
// in a process group of its own, with a time limit), the signals that end a
// run as a flag, SIGPIPE ignored, the terminal renderer on standard output
// when it is a terminal, and the shift state of a Linux virtual console.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/platform.h"
#include "platform/terminal_renderer.h"

namespace pakwash {

class PosixFileSystem;

// How long the platform's own waits last: the least time between two frames
// on a terminal, the grace a handler's process group has between SIGTERM and
// SIGKILL, a handler's time limit, and the pause that leaves a failed run's
// last message on the screen before the run ends. A run takes the program's
// own; a test shortens them, so that it need not wait seconds for a handler
// to be ended. They pace the run and never change what it writes: the log
// still names the time limit the profile gives.
struct PosixWaits {
  std::chrono::milliseconds frame_interval{33};  // about 30 frames a second at most
  std::chrono::milliseconds kill_grace{kChildKillGraceMs};
  // A time limit of n seconds lasts n seconds / this.
  unsigned time_limit_divisor = 1;
  // The pause before a failed run ends (200 or 400 ms) lasts its time / this.
  unsigned ending_pause_divisor = 1;
};

// The largest divisor that PAKWASH_TEST_WAIT_DIVISOR may give: a 1 s limit
// still lasts 10 ms, the grace 50 ms.
inline constexpr unsigned kMaxTestWaitDivisor = 100;

// The program's own waits, each divided by PAKWASH_TEST_WAIT_DIVISOR when
// `value` (that variable's value, if set) is a whole number from 1 to
// kMaxTestWaitDivisor; anything else leaves them as they are. A testing
// knob, read once at start-up: it can only shorten a wait, within bounds.
PosixWaits waits_for_test_divisor(const char* value);

// What becomes of the signals that end a run.
enum class RunSignals {
  Noted,    // a run: they are noted for the run to end itself cleanly, SIGPIPE is ignored
  Default,  // a tool that writes nothing it must clean up: they keep their usual effect
};

class PosixPlatform final : public Platform {
 public:
  explicit PosixPlatform(RunSignals signals = RunSignals::Noted, PosixWaits waits = {});
  ~PosixPlatform() override;  // restores the terminal

  void screen_attach(const ScreenBuffer& cells, ScreenModel model) override;
  void screen_show(std::size_t byte_offset, std::size_t byte_length) override;
  bool screen_frame_due() const override;
  void screen_tick() override;
  void screen_present() override;
  void console_cursor(int column, int row) override;
  bool screen_is_terminal() const override { return terminal_; }
  // Off a terminal (or under --quiet) the cells are never drawn.
  bool screen_cells_seen() const override { return terminal_; }
  void message_line(std::string_view text) override;
  void screen_release() override;
  void screen_quiet() override;

  std::uint8_t shift_state() override;

  void wait_ms(unsigned milliseconds) override;
  unsigned ending_pause_ms(unsigned milliseconds) const override {
    return milliseconds / std::max(waits_.ending_pause_divisor, 1u);
  }
  std::int64_t now_seconds() override;
  std::string ctime_text() override;

  void write_stdout(std::string_view text) override;
  void write_stderr(std::string_view text) override;

  std::optional<std::string> get_env(const std::string& name) override;
  void set_env(const std::string& name, const std::string& value) override;

  FileSystem& files() override;
  SpawnResult run_child(const std::vector<std::string>& argv, ChildLimits limits = {}) override;
  int ending_signal() const override;
  bool program_found(const std::string& program) override;
  ProgramLookup look_up_program(const std::string& program, const std::optional<std::string>& path_list) override;

 private:
  void draw(bool force);

  std::unique_ptr<PosixFileSystem> files_;
  PosixWaits waits_;
  bool terminal_ = false;
  bool started_ = false;  // begin_sequence written
  const ScreenBuffer* cells_ = nullptr;
  ScreenModel model_ = ScreenModel::AlwaysVisible;
  ScreenBuffer visible_{};  // ShowCalls model: what the show calls made visible
  bool dirty_ = false;
  std::unique_ptr<TerminalRenderer> renderer_;
  std::chrono::steady_clock::time_point last_frame_{};
  int cursor_column_ = 1;
  int cursor_row_ = 25;
  int console_fd_ = -1;        // a Linux virtual console for the shift state, or -1
  bool owns_signals_ = false;  // this object installed the signal handlers (ending ones, SIGWINCH, SIGPIPE)

  // Off a terminal the message lines go to standard error. A busy pass shows
  // hundreds of thousands of them, and a write for each would cost more than
  // the pass itself: they are collected and written together, at the latest
  // when the collection is large or old, and always before anything else
  // reaches standard output or standard error, before a wait, before a child
  // process runs, and at the end. So they keep their order with every other
  // output, and a reader of the stream sees them within a moment.
  // The lines wait in a buffer of a fixed size, allocated at the first; the
  // clock is looked at once for every few lines.
  std::vector<char> lines_;
  std::size_t lines_length_ = 0;
  std::int64_t lines_since_ = 0;  // nanoseconds, when the first of them came
  unsigned lines_unclocked_ = 0;  // lines since the clock was last looked at
  void flush_message_lines();

  void write_out(std::string_view bytes);
};

}  // namespace pakwash
