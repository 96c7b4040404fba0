/*
 * Words the refusals for a lock or semaphore, naming the directory through shown_directory so that
 * an empty path still reads as a place.
 */
#include "app/run/lock_refusal.h"

#include <cerrno>

namespace pakwash {

std::string shown_directory(const std::string& directory) {
  return directory.empty() ? std::string("the current directory") : directory;
}

LockRefusal directory_lock_refusal(Refuser who, const std::string& directory, const IoStatus& failure) {
  // EWOULDBLOCK alone sets busy; other errors give their reason instead.
  if (failure.error == EWOULDBLOCK) {
    return LockRefusal{std::string(who == Refuser::Run ? "Another run" : "a run") + " of PAKWASH is working in " +
                           shown_directory(directory),
                       true};
  }
  return LockRefusal{"Unable to lock " + shown_directory(directory) + ": " + failure.reason(), false};
}

std::string tosser_working(const std::string& directory, const std::string& semaphore) {
  return "network2 is working in " + shown_directory(directory) + " (" + semaphore + ")";
}

}  // namespace pakwash
