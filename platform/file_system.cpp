#include "platform/file_system.h"

#include <algorithm>

namespace pakwash {

std::string native_separators(const std::string& path) {
  std::string native = path;
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
}

}  // namespace pakwash
