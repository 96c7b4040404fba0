// Flushes a file to stable storage on a thread of its own while the program
// goes on writing it. A disk that keeps written data in a cache of its own
// (and a virtual machine's disk, whose host does) writes it only when asked
// to flush: asked once, at the end, the writer then waits for all of it.
// Asked along the way, the disk works while the program does, and the last
// flush finds little left to write.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace pakwash {

class BackgroundFlusher {
 public:
  // The file descriptor stays the caller's; it must outlive this object.
  explicit BackgroundFlusher(int fd);
  // Stops the thread, after the flush it is in (if any).
  ~BackgroundFlusher();
  BackgroundFlusher(const BackgroundFlusher&) = delete;
  BackgroundFlusher& operator=(const BackgroundFlusher&) = delete;

  // Asks for a flush of what was written so far and returns at once. A
  // flush asked for while one is under way follows it.
  void request();
  // Waits until no flush is under way (one only asked for is dropped: the
  // caller flushes itself now) and returns the errno of the first flush that
  // failed, or 0. A failure stays: every later call returns it again.
  int settle();
  // False when no thread could be started: requests then do nothing, and
  // only the caller's own flush writes the data out.
  bool running() const { return thread_.joinable(); }

 private:
  void work();

  int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool requested_ = false;
  bool busy_ = false;
  bool stopping_ = false;
  int error_ = 0;
  std::thread thread_;
};

}  // namespace pakwash
