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
#include <iterator>
#include <optional>
#include <utility>

#include "platform/decimal.h"
#include "platform/linux_shift_state.h"
#include "platform/posix_files.h"

extern char** environ;

namespace pakwash {

namespace {

// Message lines collected off a terminal are written once the next would not
// fit in this many bytes, or once the first of them has waited this long. A
// pass that shows a line for most records looks at the clock for each
// record; a single record that shows many looks at it every so many lines.
constexpr std::size_t kMessageLinesBatch = std::size_t{16} * 1024;
constexpr std::int64_t kMessageLinesDelayNs = 50'000'000;
constexpr unsigned kMessageLinesPerClockLook = 32;

// A clock for that delay: milliseconds are enough, and Linux has a cheaper
// clock of that grain.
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
// A handler has no object to reach but a static: what the handlers and the
// waits they interrupt share is this one object, and the handlers touch only
// its sig_atomic_t members.

// The signals that end a run. SIGPIPE is not among them: it is ignored, and
// a write to a closed pipe fails with EPIPE instead.
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};
constexpr int kHandledSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGWINCH, SIGPIPE};
struct SavedAction {
  struct sigaction action;
  bool installed;
};

struct SignalState {
  // The first signal that asked the run to end, or 0. The handler only sets
  // it: everything else (the handler program, LOCAL.N$$, the log, the
  // terminal) is put right by the run itself, outside the handler.
  volatile std::sig_atomic_t ending_signal_number = 0;
  volatile std::sig_atomic_t winch_pending = 0;
  // The rest only the platform object that took the signals writes, outside
  // any handler.
  SavedAction saved_actions[std::size(kHandledSignals)]{};
  bool taken = false;                // a platform object has the signals
  bool pipe_ignored_before = false;  // SIGPIPE was ignored when we started: a child keeps that
};
SignalState signal_state;

void on_ending_signal(int signal_number) {
  if (signal_state.ending_signal_number == 0) signal_state.ending_signal_number = signal_number;
}

void on_window_change(int) { signal_state.winch_pending = 1; }

bool is_ending_signal(int signal_number) {
  return std::find(std::begin(kEndingSignals), std::end(kEndingSignals), signal_number) != std::end(kEndingSignals);
}

bool take_signals() {
  if (signal_state.taken) return false;  // another platform object has them
  signal_state.ending_signal_number = 0;
  for (std::size_t i = 0; i < std::size(kHandledSignals); ++i) {
    const int signal_number = kHandledSignals[i];
    SavedAction& saved = signal_state.saved_actions[i];
    saved.installed = false;
    if (::sigaction(signal_number, nullptr, &saved.action) != 0) continue;
    if (signal_number == SIGPIPE) signal_state.pipe_ignored_before = saved.action.sa_handler == SIG_IGN;
    // A signal that was ignored when we started (nohup) stays ignored.
    if (is_ending_signal(signal_number) && saved.action.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    if (signal_number == SIGWINCH) {
      action.sa_handler = on_window_change;
      action.sa_flags = SA_RESTART;
    } else if (signal_number == SIGPIPE) {
      action.sa_handler = SIG_IGN;
    } else {
      // No SA_RESTART: a wait, a sleep or a lock that the signal interrupts
      // comes back with EINTR, and the run sees the flag at once.
      action.sa_handler = on_ending_signal;
      for (int other : kEndingSignals) sigaddset(&action.sa_mask, other);
    }
    saved.installed = ::sigaction(signal_number, &action, nullptr) == 0;
  }
  signal_state.taken = true;
  return true;
}

void give_back_signals() {
  for (std::size_t i = 0; i < std::size(kHandledSignals); ++i) {
    SavedAction& saved = signal_state.saved_actions[i];
    if (saved.installed) ::sigaction(kHandledSignals[i], &saved.action, nullptr);
    saved.installed = false;
  }
  signal_state.taken = false;
}

// Standard output and standard error are not the user's files: when they
// are gone (a closed pipe, a full disk) there is no one to tell, and the pass
// goes on. A write that a signal to end the run interrupts is given up, so
// that a reader that stopped reading can't hold the run.
void write_stream(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR && signal_state.ending_signal_number == 0) continue;
      return;
    }
    if (n == 0) return;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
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

// --- Child processes ---------------------------------------------------------

std::chrono::steady_clock::time_point steady_now() { return std::chrono::steady_clock::now(); }

// The exit status as a shell shows it: the code, or 128 + the signal.
int shown_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Waits for pid until it ends or `until` passes (no limit when not given),
// or, when `stop_on_signal` is set, until a signal to end the run comes, or
// the child stops for the terminal: a handler runs in a process group of its
// own, not the terminal's, so one that reads it (or writes to it under
// stty tostop) is stopped, and would wait for ever. True when the child was
// reaped; its status is then in `status`.
bool wait_child(pid_t pid, int& status, std::optional<std::chrono::steady_clock::time_point> until,
                bool stop_on_signal) {
  // Polled in short sleeps: a sleep that a signal cuts short answers at
  // once, and no SIGCHLD handler or alarm (SIGALRM ends the run) is needed.
  constexpr long kPollNs = 10'000'000;
  for (;;) {
    const pid_t waited = ::waitpid(pid, &status, WNOHANG | WUNTRACED);
    if (waited == pid) {
      if (!WIFSTOPPED(status)) return true;
      const int stop = WSTOPSIG(status);
      if (stop_on_signal && (stop == SIGTTIN || stop == SIGTTOU)) return false;
    }
    if (waited < 0 && errno != EINTR) {
      status = -1;
      return true;  // the child's status is lost; it is not ours to wait for
    }
    if (stop_on_signal && signal_state.ending_signal_number != 0) return false;
    if (until && steady_now() >= *until) return false;
    struct timespec pause {
      0, kPollNs
    };
    (void)::nanosleep(&pause, nullptr);
  }
}

// Ends the child's process group: SIGTERM (with SIGCONT, so that a stopped
// group can act on it), then SIGKILL once the grace time has passed. The
// group goes whole, so that what the handler started goes with it. Returns
// the last signal sent.
int end_child_group(pid_t pid, int& status, bool& reaped, std::chrono::milliseconds grace) {
  (void)::kill(-pid, SIGTERM);
  (void)::kill(-pid, SIGCONT);
  reaped = wait_child(pid, status, steady_now() + grace, false);
  if (reaped) {
    // The handler went; what it left running in its group goes too.
    (void)::kill(-pid, SIGKILL);
    return SIGTERM;
  }
  (void)::kill(-pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  reaped = true;
  return SIGKILL;
}

SpawnResult spawn_and_wait(const std::vector<std::string>& argv, ChildLimits limits, const PosixWaits& waits) {
  SpawnResult result;
  std::vector<char*> arguments;
  arguments.reserve(argv.size() + 1);
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);

  // A process group of its own: a signal that ends the run, or the end of
  // its time, reaches the handler and everything it started, and nothing
  // else. The child starts with the signal dispositions a program expects:
  // SIGPIPE is ignored only here, not for the handler (unless it was for us).
  posix_spawnattr_t attributes;
  if (int e = ::posix_spawnattr_init(&attributes)) {
    result.start_error = e;
    return result;
  }
  sigset_t defaults;
  sigemptyset(&defaults);
  if (!signal_state.pipe_ignored_before) sigaddset(&defaults, SIGPIPE);
  sigset_t no_mask;
  sigemptyset(&no_mask);
  (void)::posix_spawnattr_setpgroup(&attributes, 0);
  (void)::posix_spawnattr_setsigdefault(&attributes, &defaults);
  (void)::posix_spawnattr_setsigmask(&attributes, &no_mask);
  (void)::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int error = ::posix_spawnp(&pid, argv[0].c_str(), nullptr, &attributes, arguments.data(), environ);
  ::posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    result.start_error = error;
    return result;
  }
  result.started = true;

  std::optional<std::chrono::steady_clock::time_point> until;
  if (limits.timeout_seconds > 0) {
    const std::chrono::milliseconds limit(std::chrono::seconds(limits.timeout_seconds));
    until = steady_now() + limit / std::max(waits.time_limit_divisor, 1u);
  }
  int status = 0;
  if (wait_child(pid, status, until, true)) {
    result.exit_code = shown_status(status);
    return result;
  }
  // Its time ran out, it stopped for the terminal, or the run is ending:
  // either way the handler did not take the message, whatever it answers to
  // SIGTERM.
  result.interrupted = signal_state.ending_signal_number != 0;
  result.timed_out = !result.interrupted;
  bool reaped = false;
  const int sent = end_child_group(pid, status, reaped, waits.kill_grace);
  result.exit_code = 128 + sent;
  return result;
}

}  // namespace

bool lock_wait_should_end() { return signal_state.taken && signal_state.ending_signal_number != 0; }

PosixWaits waits_for_test_divisor(const char* value) {
  PosixWaits waits;
  if (value == nullptr) return waits;
  // Refused unless it is digits alone up to the largest divisor.
  const auto parsed = decimal::refusing(value, kMaxTestWaitDivisor);
  if (!parsed || *parsed == 0) return waits;
  const auto divisor = static_cast<unsigned>(*parsed);
  // A frame at most every millisecond: drawing for every record of a pass
  // would cost more than the pass itself.
  waits.frame_interval = std::max(waits.frame_interval / divisor, std::chrono::milliseconds(1));
  waits.kill_grace /= divisor;
  waits.time_limit_divisor = divisor;
  waits.ending_pause_divisor = divisor;
  return waits;
}

PosixPlatform::PosixPlatform(RunSignals signals, PosixWaits waits)
    : files_(std::make_unique<PosixFileSystem>()), waits_(waits), terminal_(::isatty(STDOUT_FILENO) == 1) {
  const auto [columns, rows] = terminal_ ? terminal_size() : std::pair{kScreenColumns, kScreenRows};
  renderer_ = std::make_unique<TerminalRenderer>(columns, rows);
  // The signals that end a run are taken on and off a terminal: a run under
  // cron or a network script must clean up as well as one on a screen.
  if (signals == RunSignals::Noted) owns_signals_ = take_signals();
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
  write_stream(STDOUT_FILENO, bytes.data(), bytes.size());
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
  // Off a terminal the tick is due when message lines have waited their
  // 50 ms: a pass of plain records after one message must not hold that
  // message until its end. Nothing is pending most of the time, and then
  // this costs one test.
  if (!terminal_) return lines_length_ != 0 && lines_clock_ns() - lines_since_ >= kMessageLinesDelayNs;
  return cells_ != nullptr && std::chrono::steady_clock::now() - last_frame_ >= waits_.frame_interval;
}

void PosixPlatform::screen_tick() {
  if (!terminal_) {
    if (lines_length_ != 0 && lines_clock_ns() - lines_since_ >= kMessageLinesDelayNs) flush_message_lines();
    return;
  }
  if (cells_ == nullptr) return;
  if (!dirty_ && model_ != ScreenModel::AlwaysVisible && !signal_state.winch_pending) return;
  draw(false);
}

void PosixPlatform::screen_present() { draw(true); }

void PosixPlatform::draw(bool force) {
  if (!terminal_ || cells_ == nullptr) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - last_frame_ < waits_.frame_interval) return;
  if (signal_state.winch_pending) {
    signal_state.winch_pending = 0;
    const auto [columns, rows] = terminal_size();
    renderer_->resize(columns, rows);
    // The terminal may have reflowed what it showed: draw all of it again.
    renderer_->invalidate();
  }
  std::string out;
  if (!started_) {
    out = TerminalRenderer::begin_sequence();
    started_ = true;
  }
  out += renderer_->frame(model_ == ScreenModel::AlwaysVisible ? *cells_ : visible_);
  last_frame_ = now;
  dirty_ = false;
  if (!out.empty()) write_out(out);
}

void PosixPlatform::console_cursor(int column, int row) {
  cursor_column_ = column;
  cursor_row_ = row;
}

void PosixPlatform::message_line(std::string_view text) {
  // On a terminal the message line of the screen shows the text.
  if (terminal_ || text.empty()) return;
  if (lines_.empty()) lines_.resize(kMessageLinesBatch);
  if (text.size() + 1 > lines_.size() - lines_length_) {
    flush_message_lines();
    if (text.size() + 1 > lines_.size()) {
      // Longer than the whole buffer: written as it comes.
      std::string line(text);
      line += '\n';
      write_stream(STDERR_FILENO, line.data(), line.size());
      return;
    }
  }
  if (lines_length_ == 0) {
    lines_since_ = lines_clock_ns();
    lines_unclocked_ = 0;
  }
  std::memcpy(lines_.data() + lines_length_, text.data(), text.size());
  lines_length_ += text.size();
  lines_[lines_length_++] = '\n';
  if (++lines_unclocked_ >= kMessageLinesPerClockLook) {
    lines_unclocked_ = 0;
    if (lines_clock_ns() - lines_since_ >= kMessageLinesDelayNs) flush_message_lines();
  }
}

void PosixPlatform::flush_message_lines() {
  if (lines_length_ == 0) return;
  // Standard error is not a user file either: a failure is dropped.
  write_stream(STDERR_FILENO, lines_.data(), lines_length_);
  lines_length_ = 0;
}

void PosixPlatform::screen_quiet() {
  // What was drawn so far (nothing, as a rule) is put back; from here on the
  // platform behaves as off a terminal.
  screen_release();
  terminal_ = false;
}

void PosixPlatform::screen_release() {
  flush_message_lines();
  if (started_) {
    draw(true);
    write_out(renderer_->final_sequence(cursor_column_, cursor_row_));
    started_ = false;
  }
  // The cells are the run's and go with it: nothing is drawn from them once
  // the terminal is put back.
  cells_ = nullptr;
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
  if (milliseconds == 0 || signal_state.ending_signal_number != 0) return;
  struct timespec left {};
  left.tv_sec = static_cast<time_t>(milliseconds / 1000);
  left.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // A signal that ends the run cuts the wait short; any other resumes it.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR && signal_state.ending_signal_number == 0) {
  }
}

int PosixPlatform::ending_signal() const { return signal_state.ending_signal_number; }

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
  write_stream(STDERR_FILENO, text.data(), text.size());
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
  return !look_up_program(program, std::nullopt).found.empty();
}

Platform::ProgramLookup PosixPlatform::look_up_program(const std::string& program,
                                                       const std::optional<std::string>& path_list) {
  ProgramLookup lookup;
  if (program.empty()) return lookup;
  auto consider = [&](const std::string& candidate) {
    if (executable_file(candidate)) {
      lookup.found = candidate;
      return true;
    }
    struct stat status {};
    if (lookup.not_executable.empty() && ::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
      lookup.not_executable = candidate;
    }
    return false;
  };
  if (program.find('/') != std::string::npos) {
    consider(program);
    return lookup;
  }
  // posix_spawnp's search: the PATH directories in order, an empty entry
  // being the current directory; without PATH, the system's default.
  const char* path = std::getenv("PATH");
  const std::string directories = path_list ? *path_list : path != nullptr ? path : "/bin:/usr/bin";
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = directories.find(':', start);
    const std::string directory = directories.substr(start, colon == std::string::npos ? colon : colon - start);
    if (consider((directory.empty() ? std::string(".") : directory) + "/" + program)) return lookup;
    if (colon == std::string::npos) return lookup;
    start = colon + 1;
  }
}

SpawnResult PosixPlatform::run_child(const std::vector<std::string>& argv, ChildLimits limits) {
  flush_message_lines();  // the child's output comes after them
  screen_present();
  std::fflush(nullptr);
  // The child gets a normal terminal: colours reset, cursor visible.
  const bool screen_was_shown = terminal_ && started_;
  if (screen_was_shown) write_out(renderer_->end_sequence(cursor_column_, cursor_row_));

  SpawnResult result;
  if (argv.empty()) {
    result.start_error = EINVAL;
  } else {
    result = spawn_and_wait(argv, limits, waits_);
  }

  // The child may have written anywhere: the next frame redraws every cell.
  renderer_->invalidate();
  dirty_ = true;
  if (screen_was_shown) write_out(TerminalRenderer::begin_sequence());
  return result;
}

}  // namespace pakwash
