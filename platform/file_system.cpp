/*
 * Builds default file services out of the interface's other virtual calls, and holds the path
 * functions that work on text alone. In replace_checked both names are looked up through
 * identity_of and compared with what the caller remembers before replace_file does the rename. For
 * real_path, the matched name from resolve_existing is made absolute by lexical_absolute.
 */
#include "platform/file_system.h"

#include <algorithm>
#include <vector>

namespace pakwash {

// File systems without links: a name leads where its text says.
std::string FileSystem::through_link(const std::string& path) { return resolve_existing(path); }

IoResult<FileIdentity> FileSystem::identity_of(const std::string& path) {
  // Asks an open handle, so a name that can't be opened for reading yields open's error.
  auto opened = open(path, OpenOptions{OpenMode::ExistingReadOnly});
  if (!opened.ok()) return io_fail<FileIdentity>(opened.error);
  return opened.value->identity();
}

IoStatus FileSystem::finish_interrupted_replace(const std::string&) { return {}; }

bool FileSystem::foreign_link(const std::string&) { return false; }

IoResult<BusyClaim> FileSystem::claim_busy_file(const std::string&) { return io_ok(BusyClaim{}); }

// File systems of one process (memory, the dry run): nobody else changes a
// name, so the look before the rename is all there is to it.
IoStatus FileSystem::replace_checked(const std::string& from, const FileIdentity& fresh, const std::string& to,
                                     const std::optional<FileIdentity>& old) {
  const IoResult<FileIdentity> written = identity_of(from);
  // A new file that has vanished counts as swapped.
  if (!written.ok()) return {written.error == ENOENT ? kNewFileSwapped : written.error};
  if (written.value != fresh) return {kNewFileSwapped};
  const IoResult<FileIdentity> target = identity_of(to);
  // Without old, anything found at the target is refused; a target that is gone passes either way.
  if (target.ok() && (!old || target.value != *old)) return {kTargetSwapped};
  if (!target.ok() && target.error != ENOENT) return target.status();
  return replace_file(from, to);
}

std::string FileSystem::real_path(const std::string& path) {
  const IoResult<std::string> current = current_directory();
  return lexical_absolute(current.ok() ? current.value : std::string("/"), resolve_existing(path));
}

std::string native_separators(const std::string& path) {
  std::string native = path;
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
}

std::string directory_of(const std::string& path) {
  const std::string native = native_separators(path);
  const std::size_t slash = native.rfind('/');
  // Keeps the slash, so "/a" gives "/" and not the "" of a bare name.
  return slash == std::string::npos ? std::string() : native.substr(0, slash + 1);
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
      // At the top ".." has nothing to drop: "/a/../../b" becomes "/b".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    // After the last part this is size + 1, which ends the loop.
    pos = slash + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

std::string parent_of(const std::string& absolute_path) {
  const std::size_t slash = absolute_path.rfind('/');
  // For "/a" the cut below would give an empty string instead of the root.
  if (slash == 0 || slash == std::string::npos) return "/";
  return absolute_path.substr(0, slash);
}

// Without a slash, npos + 1 wraps to 0 and the whole text is the name.
std::string name_of(const std::string& absolute_path) { return absolute_path.substr(absolute_path.rfind('/') + 1); }

}  // namespace pakwash
