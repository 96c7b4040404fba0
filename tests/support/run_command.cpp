/*
 * Runs a program in a child process and collects its output, exit status and peak memory under a
 * time limit. run_command sets up pipes or files and the argument and environment lists, then
 * forks; the child redirects its streams, applies the options and executes the program. The parent
 * reads the pipes until both have closed, then waits for the child itself, sending the requested
 * signal on the way when its moment comes. Past the deadline the child is killed and reaped, so
 * none is left behind.
 */
#include "tests/support/run_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern char** environ;

namespace pakwash::testing {

namespace {

// A descriptor that closes itself.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // release empties the source, so only one object ever closes the descriptor.
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the old descriptor before taking the new one, so it must not be given the descriptor it
  // already holds.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

bool make_pipe(Fd& read_end, Fd& write_end) {
  // Only the dup2 copies on 1 and 2 may reach the child's program: a daemon
  // it starts (the tmux server) must not keep the pipe open, or the end of
  // the output would never come. Close-on-exec from the start: a program
  // that another thread starts meanwhile must not inherit the pipe either.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

// In the child: fd becomes target, or the process ends.
void redirect(int fd, int target) {
  // A negative fd leaves the child with the inherited stream, which happens when /dev/null could
  // not be opened.
  if (fd < 0) return;
  // _exit rather than exit: the child is a copy of the test process and must not run its exit
  // handlers or flush its buffered output a second time.
  if (::dup2(fd, target) < 0) ::_exit(126);
}

// Names to be set are dropped from the inherited list first, so no variable appears twice, and a
// name both unset and set ends up set.
std::vector<std::string> child_environment(const CommandOptions& options) {
  std::vector<std::string> names = options.unset_env;
  for (const auto& [name, value] : options.set_env) names.push_back(name);
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    bool drop = false;
    // The "=" is part of the comparison, so dropping PATH leaves PATHEXT=... alone.
    for (const auto& name : names) drop = drop || text.compare(0, name.size() + 1, name + "=") == 0;
    if (!drop) result.push_back(text);
  }
  for (const auto& [name, value] : options.set_env) result.push_back(name + "=" + value);
  return result;
}

// Follows the shell's convention: a child ended by signal 9 gives 137.
int status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

}  // namespace

// When the setup fails before the child exists, the result is returned with its default values.
CommandResult run_command(const std::vector<std::string>& argv, const CommandOptions& options) {
  CommandResult result;
  if (argv.empty()) return result;

  Fd out_read, out_write, err_read, err_write, out_file, err_file;
  if (options.stdout_file.empty()) {
    if (!make_pipe(out_read, out_write)) return result;
  } else {
    // Opened in the parent, so a relative name is resolved against the caller's directory and not
    // against options.directory.
    out_file.reset(::open(options.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (out_file.get() < 0) return result;
  }
  if (options.stderr_file.empty()) {
    if (!make_pipe(err_read, err_write)) return result;
  } else {
    err_file.reset(::open(options.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (err_file.get() < 0) return result;
  }
  Fd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));

  // Everything the child needs is prepared before the fork.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // `env` holds pointers into these strings, so they must stay alive and unchanged until the exec.
  const std::vector<std::string> env_text = child_environment(options);
  std::vector<char*> env;
  for (const auto& e : env_text) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) return result;
  if (pid == 0) {
    redirect(null_in.get(), STDIN_FILENO);
    redirect(options.stdout_file.empty() ? out_write.get() : out_file.get(), STDOUT_FILENO);
    redirect(options.stderr_file.empty() ? err_write.get() : err_file.get(), STDERR_FILENO);
    // 126 means the child could not be prepared, 127 below that the program could not be executed.
    // A program that exits with these codes itself looks the same.
    if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) ::_exit(126);
    if (options.file_size_limit) {
      ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
      const rlimit limit = {*options.file_size_limit, *options.file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    if (options.address_space_limit) {
      const rlimit limit = {*options.address_space_limit, *options.address_space_limit};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
    }
    // execvp passes on environ and takes PATH from it, so a PATH in set_env also decides which
    // program is found.
    environ = env.data();
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  // The parent must give up its write ends, or its own copies would keep the pipes open and the
  // reads would never see the end.
  out_write.reset();
  err_write.reset();

  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  const auto deadline = started + options.timeout;
  std::optional<Clock::time_point> kill_at;
  if (options.kill_after) kill_at = started + *options.kill_after;
  bool kill_sent = false;
  // Sends the kill when its moment has come; until then, how long the
  // collector may wait for output, at most until `limit`.
  auto wait_left = [&](Clock::time_point limit) {
    auto now = Clock::now();
    if (kill_at && !kill_sent) {
      if (now >= *kill_at) {
        ::kill(pid, options.kill_signal);
        kill_sent = true;
      } else {
        limit = std::min(limit, *kill_at);
      }
    }
    if (options.kill_when && !kill_sent) {
      if (options.kill_when()) {
        ::kill(pid, options.kill_signal);
        kill_sent = true;
      } else {
        // kill_when can only be polled, so no wait lasts longer than 5 ms while it is still
        // pending.
        limit = std::min(limit, now + std::chrono::milliseconds(5));
      }
    }
    return std::chrono::duration_cast<std::chrono::microseconds>(limit - now);
  };

  // A stream sent to a file has no pipe and counts as closed. With both in files this loop is
  // skipped, and the wait loop below handles the kill and the deadline.
  bool out_open = out_read.get() >= 0, err_open = err_read.get() >= 0;
  while (out_open || err_open) {
    const auto left = wait_left(deadline);
    if (Clock::now() >= deadline) {
      result.timed_out = true;
      break;
    }
    // poll ignores an entry whose descriptor is -1, so a closed stream keeps its place and k still
    // tells output from errors.
    pollfd fds[2] = {{out_open ? out_read.get() : -1, POLLIN, 0}, {err_open ? err_read.get() : -1, POLLIN, 0}};
    // A moment already past gives a negative span, which ppoll would refuse; 0 makes it return at
    // once.
    const auto wait_us = std::max<std::chrono::microseconds::rep>(left.count(), 0);
    const timespec wait = {static_cast<time_t>(wait_us / 1000000), static_cast<long>(wait_us % 1000000) * 1000};
    const int ready = ::ppoll(fds, 2, &wait, nullptr);
    if (ready < 0 && errno == EINTR) continue;
    // Nothing to read before the wait ran out: go round again, so that wait_left can send the kill
    // or the deadline can end the loop.
    if (ready <= 0) continue;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        (k == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        (k == 0 ? out_open : err_open) = false;
      }
    }
  }

  int wait_status = 0;
  rusage usage{};
  auto finish = [&] {
    result.status = status_of(wait_status);
    // True only when the signal was sent from here and SIGKILL ended the child. With another
    // kill_signal, signal_sent alone tells that it was sent.
    result.killed = kill_sent && WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGKILL;
    result.signal_sent = kill_sent;
    result.max_rss_kb = usage.ru_maxrss;
  };
  if (!result.timed_out) {
    // Output is closed; the child may still be finishing (when it wrote to
    // files, it is all that is left to wait for).
    while (true) {
      // Called for its side effect too: a kill that falls due after the output has closed is sent
      // here.
      const auto left = wait_left(deadline);
      const pid_t done = ::wait4(pid, &wait_status, WNOHANG, &usage);
      if (done == pid) {
        finish();
        return result;
      }
      if (Clock::now() >= deadline) break;
      // At most 10 ms, so the child's end is noticed soon after it happens.
      const auto nap = std::clamp<std::chrono::microseconds::rep>(left.count(), 0, 10000);
      ::usleep(static_cast<useconds_t>(nap));
    }
    result.timed_out = true;
  }
  ::kill(pid, SIGKILL);
  ::wait4(pid, &wait_status, 0, &usage);
  // A timeout reports -1 rather than the 137 of the kill above, and finish is not called. Output
  // read so far stays in the result.
  result.status = -1;
  return result;
}

bool on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  const std::string_view all = path;
  std::size_t start = 0;
  // The <= lets an empty last entry count: in "/bin:" start reaches 5, the size, and the empty
  // entry is tried as the current directory.
  while (start <= all.size()) {
    std::size_t colon = all.find(':', start);
    if (colon == std::string_view::npos) colon = all.size();
    const std::string_view dir = all.substr(start, colon - start);
    std::string candidate(dir.empty() ? std::string_view(".") : dir);
    candidate += '/';
    candidate += name;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = colon + 1;
  }
  return false;
}

}  // namespace pakwash::testing
