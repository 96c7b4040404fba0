// The semaphore file of WWIV's tosser (network2.bsy), made the way the tosser
// makes it, and a watcher process that removes it the moment the run's
// process is gone, however it went (SIGKILL included).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>

#include "platform/posix_files.h"

namespace pakwash {

namespace {

// The tosser's own rule: a semaphore this old was left by a tosser that died.
constexpr std::time_t kStaleSeconds = std::time_t{24} * 60 * 60;
constexpr const char* kOwnMark = "pakwash";

// The first bytes of a small file (a /proc entry, a semaphore); "" when it
// can't be read. Never waits: a FIFO planted at the name is not read.
std::string read_small(const std::string& path) {
  UniqueFd fd(open_retrying(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return {};
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  char buffer[4096];
  std::string text;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() >= sizeof buffer) break;
  }
  return text;
}

// The fields of /proc/PID/stat after the command's closing parenthesis:
// [0] the state, [1] the parent, ... [19] the start in clock ticks since boot.
std::vector<std::string> stat_fields(pid_t pid) {
  const std::string text = read_small("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = text.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream in(text.substr(close + 1));
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

std::string start_of(pid_t pid) {
  const std::vector<std::string> fields = stat_fields(pid);
  return fields.size() > 19 ? fields[19] : std::string();
}

pid_t parent_of(pid_t pid) {
  const std::vector<std::string> fields = stat_fields(pid);
  return fields.size() > 1 ? static_cast<pid_t>(std::atol(fields[1].c_str())) : 0;
}

std::string boot_id() {
  std::string id = read_small("/proc/sys/kernel/random/boot_id");
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

// What this program writes into a semaphore it makes: which process made
// it, told apart from a later process of the same number by its start and
// the machine's boot.
std::string own_mark() {
  return std::string(kOwnMark) + " " + std::to_string(::getpid()) + " " + start_of(::getpid()) + " " + boot_id() + "\n";
}

struct Mark {
  pid_t pid = 0;
  std::string start;
  std::string boot;
};

bool parse_mark(const std::string& text, Mark& mark) {
  std::istringstream in(text);
  std::string word;
  long pid = 0;
  if (!(in >> word >> pid >> mark.start >> mark.boot) || word != kOwnMark || pid <= 0) return false;
  mark.pid = static_cast<pid_t>(pid);
  return true;
}

// A semaphore made by a run of this program whose process is gone (killed
// together with its watcher, or the machine restarted).
bool left_by_gone_run(const Mark& mark) { return mark.boot != boot_id() || start_of(mark.pid) != mark.start; }

// True when a process this one descends from has the file open: WWIV's
// tosser, which runs epreproc.net's lines while it holds its semaphore.
bool held_by_ancestor(const struct stat& file) {
  pid_t pid = ::getppid();
  for (int depth = 0; pid > 1 && depth < 64; ++depth) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* dir = ::opendir(fds.c_str())) {
      bool found = false;
      while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        struct stat st;
        if (::stat((fds + "/" + entry->d_name).c_str(), &st) == 0 && st.st_dev == file.st_dev &&
            st.st_ino == file.st_ino) {
          found = true;
          break;
        }
      }
      ::closedir(dir);
      if (found) return true;
    }
    pid = parent_of(pid);
  }
  return false;
}

bool name_is(const char* path, dev_t device, ino_t inode) {
  struct stat st;
  return ::lstat(path, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

void close_range_of(unsigned first, unsigned last) {
  if (first <= last) (void)::syscall(SYS_close_range, first, last, 0u);
}

// The watcher, in a child of its own: it holds only the reading end of a
// pipe whose writing end only the run holds, so its read ends when the run's
// process is gone, however it went, and the semaphore itself, open, so that
// its inode can't be given to another file meanwhile. Then the semaphore
// goes, if it is still the file the run made. It calls only what is safe
// after a fork in a process with threads, and leaves every other descriptor
// (a standard stream a caller waits on, the locks) at once.
[[noreturn]] void watch(int reading_end, int semaphore, const char* path, dev_t device, ino_t inode) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (const int signal :
       {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) {
    ::sigaction(signal, &ignore, nullptr);
  }
  const unsigned low = static_cast<unsigned>(std::min(reading_end, semaphore));
  const unsigned high = static_cast<unsigned>(std::max(reading_end, semaphore));
  if (low > 0) close_range_of(0, low - 1);
  if (high > low + 1) close_range_of(low + 1, high - 1);
  close_range_of(high + 1, UINT_MAX);
  char byte;
  for (;;) {
    const ssize_t n = ::read(reading_end, &byte, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  if (name_is(path, device, inode)) (void)::unlink(path);
  ::_exit(0);
}

class MadeSemaphore final : public BusyMark {
 public:
  MadeSemaphore(std::string path, UniqueFd fd, dev_t device, ino_t inode)
      : path_(std::move(path)), fd_(std::move(fd)), device_(device), inode_(inode) {}

  // Starts the watcher; without one (no process to spare) the run goes on,
  // and a kill leaves the file to the next run, which removes it.
  int descriptor() const { return fd_.get(); }

  void start_watcher() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    const pid_t pid = ::fork();
    if (pid == 0) {
      watch(ends[0], fd_.get(), path_.c_str(), device_, inode_);
    }
    ::close(ends[0]);
    if (pid < 0) {
      ::close(ends[1]);
      return;
    }
    watcher_ = pid;
    writing_end_ = UniqueFd(ends[1]);
  }

  // The run's end, by any way but SIGKILL: the file goes before the run's
  // process does, so that a tosser that waits for it finds the name free.
  ~MadeSemaphore() override {
    if (name_is(path_.c_str(), device_, inode_)) (void)::unlink(path_.c_str());
    fd_.reset();
    writing_end_.reset();
    if (watcher_ > 0) {
      while (::waitpid(watcher_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }

 private:
  std::string path_;
  UniqueFd fd_;
  dev_t device_;
  ino_t inode_;
  UniqueFd writing_end_;
  pid_t watcher_ = -1;
};

// The semaphore made whole before it has its name: a file without a name
// (O_TMPFILE) in the directory gets the mark and its watcher, and then the
// name, with link, which fails when the name is taken (as O_EXCL does). A
// run killed at any moment leaves no semaphore without its mark or without
// a watcher. Where the file system has no unnamed files, the file is made
// with O_EXCL and then marked and watched, with a moment between.
// Returns 0, EEXIST when the name is taken, or another errno.
int make_semaphore(const std::string& name, std::unique_ptr<MadeSemaphore>& made) {
  const std::string in = directory_of(name);
  const std::string directory = in.empty() ? std::string(".") : in;
  const std::string mark = own_mark();
  UniqueFd fd(open_retrying(directory, O_RDWR | O_TMPFILE | O_CLOEXEC, 0644));
  const bool unnamed = fd.valid();
  if (!unnamed) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) return errno;
    fd = UniqueFd(open_retrying(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid()) return errno;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    const int error = errno;
    if (!unnamed) (void)::unlink(name.c_str());
    return error;
  }
  // The mark only tells the next run whose file it is; the tosser looks at
  // no byte of it. A mark that can't be written costs nothing more.
  (void)write_all_fd(fd.get(), mark.data(), mark.size());
  made = std::make_unique<MadeSemaphore>(name, std::move(fd), st.st_dev, st.st_ino);
  made->start_watcher();
  if (!unnamed) return 0;
  const std::string self = "/proc/self/fd/" + std::to_string(made->descriptor());
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  const int error = errno;
  made.reset();  // the watcher goes; there is no name of its to remove
  return error;
}

}  // namespace

IoResult<BusyClaim> PosixFileSystem::claim_busy_file(const std::string& path) {
  const std::string name = native_separators(path);
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::unique_ptr<MadeSemaphore> made;
    if (const int error = make_semaphore(name, made); error == 0) {
      BusyClaim claim;
      claim.state = BusyClaim::State::Made;
      claim.mark = std::move(made);
      return io_ok(std::move(claim));
    } else if (error != EEXIST) {
      return io_fail<BusyClaim>(error);
    }

    struct stat st;
    if (::lstat(name.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;  // it went meanwhile
      return io_fail<BusyClaim>(errno);
    }
    if (S_ISREG(st.st_mode) && held_by_ancestor(st)) {
      BusyClaim claim;
      claim.state = BusyClaim::State::Ancestor;
      return io_ok(std::move(claim));
    }
    Mark mark;
    const bool ours = S_ISREG(st.st_mode) && parse_mark(read_small(name), mark);
    const bool stale = std::time(nullptr) - st.st_mtime >= kStaleSeconds || (ours && left_by_gone_run(mark));
    // A killed run's watcher removes its file at any moment, also between
    // the look above and the read of the mark: a name that no longer holds
    // the file looked at is looked at afresh, not taken for a tosser's.
    if (!ours && !name_is(name.c_str(), st.st_dev, st.st_ino)) continue;
    if (!stale) {
      BusyClaim claim;
      claim.state = BusyClaim::State::Busy;
      if (ours) claim.holder = "PAKWASH process " + std::to_string(mark.pid);
      return io_ok(std::move(claim));
    }
    // Stale: it goes (the name only, and only while it is the file looked
    // at), and the file is made anew.
    if (name_is(name.c_str(), st.st_dev, st.st_ino) && ::unlink(name.c_str()) != 0 && errno != ENOENT)
      return io_fail<BusyClaim>(errno);
  }
  BusyClaim claim;
  claim.state = BusyClaim::State::Busy;
  return io_ok(std::move(claim));
}

}  // namespace pakwash
