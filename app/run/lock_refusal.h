// The words of a refusal to work in a directory that something else holds:
// the packet directory's lock that every run and paktool restore take, and
// WWIV 5's tosser semaphore network2.bsy. A run and restore refuse in the
// same words; each adds its own ending (" - aborting.", "; nothing was
// restored") and its own status.
#pragma once

#include <string>

#include "platform/io_status.h"

namespace pakwash {

// Who refuses: a run speaks of another run, restore of a run.
enum class Refuser { Run, Restore };

struct LockRefusal {
  std::string text;   // without its ending
  bool busy = false;  // another run holds the lock: a run ends with status 75, to be tried again later
};

// The directory as the refusals name it: "the current directory" for "".
std::string shown_directory(const std::string& directory);

// The directory's lock could not be taken: held by another run
// (EWOULDBLOCK), or not to be had at all, and why.
LockRefusal directory_lock_refusal(Refuser who, const std::string& directory, const IoStatus& failure);

// The tosser holds its semaphore at `semaphore` in `directory`.
std::string tosser_working(const std::string& directory, const std::string& semaphore);

}  // namespace pakwash
