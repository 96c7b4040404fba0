#include <cstdlib>

#include "platform/platform.h"

namespace pakwash {

namespace {
Platform* current_platform = nullptr;
}

Platform& sys() {
  // Every run and every test sets the platform first; reaching here without
  // one is a programming error that must not pass silently.
  if (current_platform == nullptr) std::abort();
  return *current_platform;
}

void set_platform(Platform& platform) { current_platform = &platform; }

}  // namespace pakwash
