// The one interface through which the logic reaches the system: the screen's
// presentation, the shift state, waits, the console, files, environment,
// clock and child processes. posix_platform.h implements it for Linux;
// test_platform.h is the test double.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace pakwash {

// 80 x 25 cells, row after row; character code in the low byte, PC attribute
// in the high byte.
inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;
inline constexpr int kScreenCells = kScreenColumns * kScreenRows;
using ScreenBuffer = std::array<std::uint16_t, kScreenCells>;

// How written cells become visible.
enum class ScreenModel {
  AlwaysVisible,  // the buffer is the display: every written cell shows
  ShowCalls,      // only the byte ranges named by show() calls are visible
};

// Shift-state bits.
inline constexpr std::uint8_t kRightShift = 0x01;
inline constexpr std::uint8_t kLeftShift = 0x02;
inline constexpr std::uint8_t kCtrl = 0x04;
inline constexpr std::uint8_t kAlt = 0x08;

struct SpawnResult {
  bool started = false;
  int exit_code = 0;    // when started: the exit status (128 + signal for a signal death)
  int start_error = 0;  // when not started: errno of the failed start
  // The handler's time ran out, or it stopped for the terminal (which is not
  // its process group's), and it was ended: exit_code is then 128 + the last
  // signal sent to its process group, whatever the handler answered.
  bool timed_out = false;
  // A signal that ends the run came while the child ran, and the child was
  // ended for it (as for a timeout).
  bool interrupted = false;
};

// How long a handler may run before it is ended; 0: as long as it takes.
struct ChildLimits {
  unsigned timeout_seconds = 0;
};

// After SIGTERM, this long for the handler's process group to go before
// SIGKILL follows (a test may shorten it: see PosixWaits).
inline constexpr unsigned kChildKillGraceMs = 5000;

class Platform {
 public:
  virtual ~Platform() = default;

  // --- Screen presentation -------------------------------------------------
  // The buffer to present and how it becomes visible. Called by init_vmem.
  virtual void screen_attach(const ScreenBuffer& cells, ScreenModel model) = 0;
  // ShowCalls model: the byte range [offset, offset + length) of the buffer is
  // now visible. Cheap: no drawing happens here.
  virtual void screen_show(std::size_t byte_offset, std::size_t byte_length) = 0;
  // True when a frame would be drawn now: on a terminal, once the frame
  // interval has passed; off a terminal, once message lines have waited long
  // enough to be written (screen_tick writes them). The pass asks it for
  // every record, so it must cost next to nothing.
  virtual bool screen_frame_due() const = 0;
  // A point at which a frame may be drawn, when the frame interval has passed.
  // The pass calls it once per record; it must cost next to nothing.
  virtual void screen_tick() = 0;
  // Draws what is visible now (before waits, child processes and the end).
  virtual void screen_present() = 0;
  // The console cursor, counted from 1 (column 1..80, row 1..25).
  virtual void console_cursor(int column, int row) = 0;
  // True when the screen is drawn on a terminal.
  virtual bool screen_is_terminal() const = 0;
  // False when nothing will ever look at the cells: no terminal draws them
  // and nobody reads them. Then a message puts nothing into them and only
  // its line goes out. True unless a platform knows better.
  virtual bool screen_cells_seen() const { return true; }
  // A text errmsg showed on the message line. Off a terminal it is written to
  // standard error as one line; on a terminal the screen already shows it.
  virtual void message_line(std::string_view text) = 0;
  // --quiet: nothing of the screen is drawn, also on a terminal, and the
  // message lines that reach message_line go to standard error as they do
  // off a terminal. Called before anything is drawn.
  virtual void screen_quiet() {}
  // Restores the terminal (colours reset, cursor visible, cursor placed)
  // and lets go of the attached cells, which are the run's. Called at the
  // end of a run, while the cells are still there; also safe to call more
  // than once.
  virtual void screen_release() = 0;

  // --- Keyboard ------------------------------------------------------------
  virtual std::uint8_t shift_state() = 0;

  // --- Time ----------------------------------------------------------------
  virtual void wait_ms(unsigned milliseconds) = 0;
  // How long the pause lasts that leaves a failed run's last message on the
  // screen before the run ends: the program's `milliseconds`, or less where
  // a test shortens the program's waits.
  virtual unsigned ending_pause_ms(unsigned milliseconds) const { return milliseconds; }
  virtual std::int64_t now_seconds() = 0;
  // The local time in the standard library's ctime form, ending with "\n".
  virtual std::string ctime_text() = 0;

  // --- Standard streams ----------------------------------------------------
  virtual void write_stdout(std::string_view text) = 0;
  virtual void write_stderr(std::string_view text) = 0;

  // --- Environment ---------------------------------------------------------
  virtual std::optional<std::string> get_env(const std::string& name) = 0;
  virtual void set_env(const std::string& name, const std::string& value) = 0;

  // --- Signals -------------------------------------------------------------
  // 0, or the first signal that asked the run to end (SIGTERM, SIGINT,
  // SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM). The signal handler only sets
  // it; the walk asks between records, and waits for a delay or a child come
  // back early once it is set. Cheap: it reads one flag.
  virtual int ending_signal() const = 0;

  // --- Files ---------------------------------------------------------------
  virtual FileSystem& files() = 0;

  // --- Child processes -----------------------------------------------------
  // Runs argv[0] looked up along PATH with argv (never a shell) and the
  // inherited environment, in a process group of its own, and waits for it.
  // The screen is presented and the terminal put back to its normal state
  // while the child runs. When the limit's time runs out, or a signal ends
  // the run meanwhile, the child's group gets SIGTERM and, kChildKillGraceMs
  // later, SIGKILL.
  virtual SpawnResult run_child(const std::vector<std::string>& argv, ChildLimits limits = {}) = 0;
  // Whether run_child could start `program`: a name with a "/" is that file,
  // any other is looked up along PATH; true when it is an executable regular
  // file. Nothing is started.
  virtual bool program_found(const std::string& program) = 0;
  // What run_child would find for `program` along the directories of
  // `path_list` (a PATH value; the current PATH for nullopt): the file it
  // would start, or "" and the first regular file of that name that is not
  // executable ("" too when there is none). A name with a "/" is that file.
  struct ProgramLookup {
    std::string found;
    std::string not_executable;
  };
  virtual ProgramLookup look_up_program(const std::string& program, const std::optional<std::string>& path_list) {
    (void)path_list;
    return ProgramLookup{program_found(program) ? program : std::string(), std::string()};
  }
};

}  // namespace pakwash
