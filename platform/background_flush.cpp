#include "platform/background_flush.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace pakwash {

BackgroundFlusher::BackgroundFlusher(int fd) : fd_(fd) {
  // The thread takes no signal: the run's signals must reach the thread
  // that waits in its pauses and for its handlers, so that they end those
  // waits at once.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  const bool masked = ::pthread_sigmask(SIG_SETMASK, &all, &previous) == 0;
  try {
    thread_ = std::thread([this] { work(); });
    // Named, so that a look at the process's threads tells it apart.
    (void)::pthread_setname_np(thread_.native_handle(), "pakwash-flush");
  } catch (const std::system_error&) {
    // No thread: the data is written out by the caller's own flush.
  }
  if (masked) (void)::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

BackgroundFlusher::~BackgroundFlusher() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    requested_ = false;
  }
  changed_.notify_all();
  thread_.join();
}

void BackgroundFlusher::request() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    requested_ = true;
  }
  changed_.notify_all();
}

int BackgroundFlusher::settle() {
  std::unique_lock lock(mutex_);
  requested_ = false;
  changed_.wait(lock, [this] { return !busy_; });
  return error_;
}

void BackgroundFlusher::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return requested_ || stopping_; });
    if (stopping_) return;
    requested_ = false;
    busy_ = true;
    lock.unlock();
    int result = 0;
    while (::fdatasync(fd_) != 0) {
      if (errno == EINTR) continue;
      // A file that can't be synced (a terminal, /dev/null) has nothing on
      // stable storage to lose.
      if (errno != EINVAL) result = errno;
      break;
    }
    lock.lock();
    busy_ = false;
    if (result != 0 && error_ == 0) error_ = result;
    changed_.notify_all();
  }
}

}  // namespace pakwash
