#include "platform/file_system.h"

#include <algorithm>
#include <vector>

namespace pakwash {

std::string native_separators(const std::string& path) {
  std::string native = path;
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
}

std::string lexical_absolute(const std::string& current_directory, const std::string& path) {
  std::string native = native_separators(path);
  if (native.empty() || native.front() != '/') native = current_directory + "/" + native;
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= native.size()) {
    std::size_t slash = native.find('/', pos);
    if (slash == std::string::npos) slash = native.size();
    const std::string part = native.substr(pos, slash - pos);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = slash + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

}  // namespace pakwash
