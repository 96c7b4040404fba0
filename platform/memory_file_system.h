// A FileSystem held in memory: a map of absolute paths to file contents and a
// set of directories, with the path conventions and results of the POSIX one
// (backslashes as separators, the case-insensitive last component of an
// existing file, errno values for the same mistakes). The fuzz targets and
// in-process tests run whole passes on it without touching the disk.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace pakwash {

class MemoryFileSystem final : public FileSystem {
 public:
  // The current directory exists from the start, with every directory above it.
  explicit MemoryFileSystem(const std::string& current_directory = "/bbs");

  IoResult<std::unique_ptr<ByteFile>> open(const std::string& path, OpenOptions options) override;
  IoResult<std::string> read_all(const std::string& path) override;
  IoStatus append(const std::string& path, const std::string& text) override;
  IoStatus replace_contents(const std::string& path, const std::string& content) override;
  IoStatus replace_file(const std::string& from, const std::string& to) override;
  IoStatus remove(const std::string& path) override;
  bool exists(const std::string& path) override;
  IoResult<std::string> current_directory() override { return io_ok(current_); }
  std::string resolve_existing(const std::string& path) override;
  // Nothing else runs on this file system: the lock is always granted.
  IoResult<std::unique_ptr<DirectoryLock>> lock_directory(const std::string& directory) override;

  // --- What a test or fuzz target sets up and looks at ----------------------
  // Paths are taken like the interface takes them (relative to the current
  // directory, backslashes as separators) but without any case folding.
  // Writes a file, creating its directories.
  void put(const std::string& path, const std::vector<std::uint8_t>& bytes);
  void put(const std::string& path, const std::string& text);
  // Creates a directory with the directories above it.
  void make_directory(const std::string& path);
  // The file's bytes, or null when there is no file of exactly that name.
  const std::vector<std::uint8_t>* find(const std::string& path) const;
  // Every file, by absolute path, in byte order.
  std::vector<std::string> file_paths() const;

  // The absolute form of a path: separators made native, relative paths taken
  // from the current directory, "." and ".." and repeated "/" resolved.
  std::string absolute(const std::string& path) const;

 private:
  // A file's bytes, shared by the handles open on it. A rename moves it to a
  // new name and a removal drops the name only, as with an inode.
  using Contents = std::shared_ptr<std::vector<std::uint8_t>>;

  bool is_file(const std::string& absolute_path) const { return files_.count(absolute_path) != 0; }
  bool is_directory(const std::string& absolute_path) const { return directories_.count(absolute_path) != 0; }
  // 0 when absolute_path can be created: its parent is an existing directory.
  int creatable(const std::string& absolute_path) const;
  // resolve_existing of a path with native separators; a directory of the
  // path is matched only by a directory, and so is the last component when
  // want_directory is set.
  std::string resolve(const std::string& native, bool want_directory) const;
  // The directories before the last component resolved; the last as given.
  std::string resolve_directories(const std::string& native) const;

  std::string current_;
  std::map<std::string, Contents> files_;
  std::set<std::string> directories_;
};

}  // namespace pakwash
