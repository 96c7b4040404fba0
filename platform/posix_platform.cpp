#include "platform/posix_platform.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/linux_shift_state.h"
#include "platform/posix_files.h"

extern char** environ;

namespace pakwash {

namespace {

// About 30 frames a second at most: the pass ticks once per record, and
// drawing for every record would cost more than the pass itself.
constexpr auto kFrameInterval = std::chrono::milliseconds(33);

// Message lines collected off a terminal are written once they fill this
// many bytes, or once the first of them has waited this long.
constexpr std::size_t kMessageLinesBatch = 16 * 1024;
constexpr std::int64_t kMessageLinesDelayNs = 50'000'000;

// A clock for that delay, read at every message line: milliseconds are
// enough, and Linux has a cheaper clock of that grain.
std::int64_t lines_clock_ns() {
#if defined(CLOCK_MONOTONIC_COARSE)
  struct timespec now {};
  if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &now) == 0)
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
#endif
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// --- Signals -----------------------------------------------------------------
// State that signal handlers touch is file-scoped: a handler has no object.

volatile std::sig_atomic_t winch_pending = 0;
// Set while the terminal shows our screen with the cursor hidden.
volatile std::sig_atomic_t restore_armed = 0;

// The bytes that put the terminal back, built ahead of time because a signal
// handler can't build strings. Two slots: the one in use is never rewritten,
// so a signal arriving during an update still sees a whole sequence.
struct RestoreBytes {
  char bytes[256];
  std::size_t length;
};
RestoreBytes restore_slots[2];
volatile std::sig_atomic_t restore_active = 0;

constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGWINCH};
struct SavedAction {
  struct sigaction action;
  bool installed;
};
SavedAction saved_actions[std::size(kHandledSignals)];
bool signals_taken = false;

void write_restore_sequence() {
  const RestoreBytes& slot = restore_slots[restore_active];
  const char* p = slot.bytes;
  std::size_t left = slot.length;
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// An interrupted run must not leave the terminal with a hidden cursor and
// stray colours. SA_RESETHAND has put the default action back, so raising
// the signal again ends the process the way the signal meant to, once this
// handler returns.
void on_ending_signal(int signal_number) {
  const int saved_errno = errno;
  if (restore_armed) write_restore_sequence();
  ::raise(signal_number);
  errno = saved_errno;
}

void on_window_change(int) { winch_pending = 1; }

bool take_signals() {
  if (signals_taken) return false;  // another platform object has them
  for (std::size_t i = 0; i < std::size(kHandledSignals); ++i) {
    const int signal_number = kHandledSignals[i];
    SavedAction& saved = saved_actions[i];
    saved.installed = false;
    if (::sigaction(signal_number, nullptr, &saved.action) != 0) continue;
    // A signal that was ignored when we started (nohup) stays ignored.
    if (signal_number != SIGWINCH && saved.action.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    if (signal_number == SIGWINCH) {
      action.sa_handler = on_window_change;
      action.sa_flags = SA_RESTART;
    } else {
      action.sa_handler = on_ending_signal;
      action.sa_flags = SA_RESETHAND;
    }
    saved.installed = ::sigaction(signal_number, &action, nullptr) == 0;
  }
  signals_taken = true;
  return true;
}

void give_back_signals() {
  for (std::size_t i = 0; i < std::size(kHandledSignals); ++i) {
    if (saved_actions[i].installed) ::sigaction(kHandledSignals[i], &saved_actions[i].action, nullptr);
    saved_actions[i].installed = false;
  }
  signals_taken = false;
}

// --- Terminal ----------------------------------------------------------------

std::pair<int, int> terminal_size() {
  struct winsize size {};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    return {size.ws_col, size.ws_row};
  }
  return {kScreenColumns, kScreenRows};
}

#if defined(__linux__) && defined(TIOCLINUX)
// The console ioctl's subcode that reports the shift state.
constexpr char kGetShiftState = 6;

int query_console_shift(int fd, std::uint8_t& state) {
  char argument = kGetShiftState;
  if (::ioctl(fd, TIOCLINUX, &argument) != 0) return errno;
  state = static_cast<std::uint8_t>(argument);
  return 0;
}
#endif

}  // namespace

PosixPlatform::PosixPlatform()
    : files_(std::make_unique<PosixFileSystem>()), terminal_(::isatty(STDOUT_FILENO) == 1) {
  const auto [columns, rows] = terminal_ ? terminal_size() : std::pair{kScreenColumns, kScreenRows};
  renderer_ = std::make_unique<TerminalRenderer>(columns, rows);
  refresh_restore_sequence();
  if (terminal_) owns_signals_ = take_signals();
#if defined(__linux__) && defined(TIOCLINUX)
  // Only a Linux virtual console answers the shift-state query; any other
  // terminal (a pty, a serial line) can't be polled, and the fd is dropped.
  UniqueFd console(::open("/dev/tty", O_RDONLY | O_CLOEXEC));
  std::uint8_t state = 0;
  if (console.valid() && query_console_shift(console.get(), state) == 0) console_fd_ = console.release();
#endif
}

PosixPlatform::~PosixPlatform() {
  flush_message_lines();
  screen_release();
  if (owns_signals_) give_back_signals();
  if (console_fd_ >= 0) ::close(console_fd_);
}

void PosixPlatform::write_out(std::string_view bytes) {
  flush_message_lines();  // what came before stays before
  // Standard output is not a user file: when it is gone there is no one to
  // tell, so a failure is dropped.
  (void)write_all_fd(STDOUT_FILENO, bytes.data(), bytes.size());
}

void PosixPlatform::refresh_restore_sequence() {
  const std::string sequence = renderer_->final_sequence(cursor_column_, cursor_row_);
  const int next = restore_active ^ 1;
  RestoreBytes& slot = restore_slots[next];
  if (sequence.size() > sizeof slot.bytes) return;
  std::memcpy(slot.bytes, sequence.data(), sequence.size());
  slot.length = sequence.size();
  restore_active = next;
}

void PosixPlatform::screen_attach(const ScreenBuffer& cells, ScreenModel model) {
  cells_ = &cells;
  model_ = model;
  dirty_ = true;
}

void PosixPlatform::screen_show(std::size_t byte_offset, std::size_t byte_length) {
  if (!terminal_ || cells_ == nullptr) return;
  constexpr std::size_t kBytes = sizeof(ScreenBuffer);
  if (byte_offset >= kBytes || byte_length == 0) return;
  byte_length = std::min(byte_length, kBytes - byte_offset);
  // Offsets count bytes, two to a cell, so a range may start or end inside one.
  std::memcpy(reinterpret_cast<unsigned char*>(visible_.data()) + byte_offset,
              reinterpret_cast<const unsigned char*>(cells_->data()) + byte_offset, byte_length);
  dirty_ = true;
}

bool PosixPlatform::screen_frame_due() const {
  return terminal_ && cells_ != nullptr && std::chrono::steady_clock::now() - last_frame_ >= kFrameInterval;
}

void PosixPlatform::screen_tick() {
  if (!terminal_ || cells_ == nullptr) return;
  if (!dirty_ && model_ != ScreenModel::AlwaysVisible && !winch_pending) return;
  draw(false);
}

void PosixPlatform::screen_present() { draw(true); }

void PosixPlatform::draw(bool force) {
  if (!terminal_ || cells_ == nullptr) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - last_frame_ < kFrameInterval) return;
  if (winch_pending) {
    winch_pending = 0;
    const auto [columns, rows] = terminal_size();
    renderer_->resize(columns, rows);
    // The terminal may have reflowed what it showed: draw all of it again.
    renderer_->invalidate();
    refresh_restore_sequence();
  }
  std::string out;
  if (!started_) {
    out = TerminalRenderer::begin_sequence();
    started_ = true;
    restore_armed = 1;
  }
  out += renderer_->frame(model_ == ScreenModel::AlwaysVisible ? *cells_ : visible_);
  last_frame_ = now;
  dirty_ = false;
  if (!out.empty()) write_out(out);
}

void PosixPlatform::console_cursor(int column, int row) {
  cursor_column_ = column;
  cursor_row_ = row;
  refresh_restore_sequence();
}

void PosixPlatform::message_line(std::string_view text) {
  // On a terminal the message line of the screen shows the text.
  if (terminal_ || text.empty()) return;
  const std::int64_t now = lines_clock_ns();
  if (stderr_pending_.empty()) {
    stderr_pending_.reserve(kMessageLinesBatch + 256);
    stderr_pending_since_ = now;
  }
  stderr_pending_.append(text);
  stderr_pending_ += '\n';
  if (stderr_pending_.size() >= kMessageLinesBatch || now - stderr_pending_since_ >= kMessageLinesDelayNs)
    flush_message_lines();
}

void PosixPlatform::flush_message_lines() {
  if (stderr_pending_.empty()) return;
  // Standard error is not a user file either: a failure is dropped.
  (void)write_all_fd(STDERR_FILENO, stderr_pending_.data(), stderr_pending_.size());
  stderr_pending_.clear();
}

void PosixPlatform::screen_quiet() {
  // What was drawn so far (nothing, as a rule) is put back; from here on the
  // platform behaves as off a terminal.
  screen_release();
  terminal_ = false;
}

void PosixPlatform::screen_release() {
  flush_message_lines();
  if (!started_) return;
  draw(true);
  restore_armed = 0;
  write_out(renderer_->final_sequence(cursor_column_, cursor_row_));
  started_ = false;
}

std::uint8_t PosixPlatform::shift_state() {
#if defined(__linux__) && defined(TIOCLINUX)
  std::uint8_t state = 0;
  if (console_fd_ >= 0 && query_console_shift(console_fd_, state) == 0) return map_linux_shift_state(state);
#endif
  return 0;
}

void PosixPlatform::wait_ms(unsigned milliseconds) {
  flush_message_lines();  // the lines so far are out before the pause
  screen_present();
  if (milliseconds == 0) return;
  struct timespec left {};
  left.tv_sec = static_cast<time_t>(milliseconds / 1000);
  left.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

std::int64_t PosixPlatform::now_seconds() { return static_cast<std::int64_t>(::time(nullptr)); }

std::string PosixPlatform::ctime_text() {
  const time_t now = ::time(nullptr);
  char text[64];
  if (::ctime_r(&now, text) == nullptr) return "\n";
  return text;
}

void PosixPlatform::write_stdout(std::string_view text) { write_out(text); }

void PosixPlatform::write_stderr(std::string_view text) {
  flush_message_lines();
  (void)write_all_fd(STDERR_FILENO, text.data(), text.size());
}

std::optional<std::string> PosixPlatform::get_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void PosixPlatform::set_env(const std::string& name, const std::string& value) {
  (void)::setenv(name.c_str(), value.c_str(), 1);
}

FileSystem& PosixPlatform::files() { return *files_; }

namespace {

bool executable_file(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

bool PosixPlatform::program_found(const std::string& program) {
  if (program.empty()) return false;
  if (program.find('/') != std::string::npos) return executable_file(program);
  // posix_spawnp's search: the PATH directories in order, an empty entry
  // being the current directory; without PATH, the system's default.
  const char* path = std::getenv("PATH");
  const std::string_view directories = path != nullptr ? path : "/bin:/usr/bin";
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = directories.find(':', start);
    const std::string_view directory = directories.substr(start, colon == std::string_view::npos ? colon : colon - start);
    std::string candidate(directory.empty() ? std::string_view(".") : directory);
    candidate += '/';
    candidate += program;
    if (executable_file(candidate)) return true;
    if (colon == std::string::npos) return false;
    start = colon + 1;
  }
}

SpawnResult PosixPlatform::run_child(const std::vector<std::string>& argv) {
  flush_message_lines();  // the child's output comes after them
  screen_present();
  std::fflush(nullptr);
  // The child gets a normal terminal: colours reset, cursor visible.
  const bool screen_was_shown = terminal_ && started_;
  if (screen_was_shown) {
    restore_armed = 0;
    write_out(renderer_->end_sequence(cursor_column_, cursor_row_));
  }

  SpawnResult result;
  if (argv.empty()) {
    result.start_error = EINVAL;
  } else {
    std::vector<char*> arguments;
    arguments.reserve(argv.size() + 1);
    for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    pid_t pid = -1;
    const int error = ::posix_spawnp(&pid, argv[0].c_str(), nullptr, nullptr, arguments.data(), environ);
    if (error != 0) {
      result.start_error = error;
    } else {
      result.started = true;
      int status = 0;
      pid_t waited;
      while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
      }
      if (waited < 0) {
        result.exit_code = -1;  // the child's status is lost
      } else if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
      } else if (WIFSIGNALED(status)) {
        result.exit_code = 128 + WTERMSIG(status);
      }
    }
  }

  // The child may have written anywhere: the next frame redraws every cell.
  renderer_->invalidate();
  dirty_ = true;
  if (screen_was_shown) {
    write_out(TerminalRenderer::begin_sequence());
    restore_armed = 1;
  }
  return result;
}

}  // namespace pakwash
