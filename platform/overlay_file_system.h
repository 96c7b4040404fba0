// A FileSystem that reads through to another one and keeps every change in
// memory: the lower file system is never written, yet whoever uses the
// overlay sees its own writes, renames and removals as if they had happened.
// explain runs a whole real pass on it, so the pass reads the real packet,
// profile and network data and leaves every file as it was.
//
// A lower file is read in place; once written, it shows through with the
// written ranges laid over it, so a large packet that gets a few deleted
// marks costs memory for the marks only. A file created or replaced here
// lives in memory whole.
//
// Opening a lower file for writing only opens it for reading: the overlay
// works for anyone who may read the tree. The directory lock is granted in
// memory and takes no lock on the lower file system, so a real run is never
// kept waiting by one on the overlay.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace pakwash {

class OverlayFileSystem final : public FileSystem {
 public:
  // Relative paths are taken from the lower file system's current directory
  // as it is now.
  explicit OverlayFileSystem(FileSystem& lower);
  ~OverlayFileSystem() override;

  IoResult<std::unique_ptr<ByteFile>> open(const std::string& path, OpenOptions options) override;
  IoResult<std::string> read_all(const std::string& path) override;
  IoStatus append(const std::string& path, const std::string& text) override;
  IoStatus replace_contents(const std::string& path, const std::string& content) override;
  IoStatus replace_file(const std::string& from, const std::string& to) override;
  IoStatus remove(const std::string& path) override;
  bool exists(const std::string& path) override;
  IoResult<std::string> current_directory() override { return io_ok(current_); }
  std::string resolve_existing(const std::string& path) override;
  // Links are the lower file system's; the overlay makes none.
  std::string through_link(const std::string& path) override;
  std::string real_path(const std::string& path) override;
  IoResult<FileIdentity> identity_of(const std::string& path) override;
  IoResult<std::unique_ptr<DirectoryLock>> lock_directory(const std::string& directory) override;

  // What a user of the overlay changed, by absolute path in byte order: a
  // file made that the lower file system does not hold, a lower file
  // written, replaced or appended to, a lower file removed. A file made and
  // removed again is no change.
  struct Change {
    enum class Kind { Created, Changed, Removed };
    std::string path;
    Kind kind;
    std::uint64_t size = 0;        // the size it has now (Removed: 0)
    std::uint64_t lower_size = 0;  // the size of the lower file (Created: 0)
  };
  std::vector<Change> changes();

  // The bytes a path has in the overlay (for tests), or nothing when it has
  // no file there.
  IoResult<std::vector<std::uint8_t>> contents(const std::string& path);

 private:
  class Node;
  using NodePtr = std::shared_ptr<Node>;
  // Unreadable: something is there that this user may not open, a file or
  // a directory.
  enum class LowerKind { None, File, Directory, Unreadable };

  std::string absolute(const std::string& path) const;
  // What the lower file system has at a path, whatever the overlay did there.
  LowerKind lower_kind(const std::string& native_path);
  // True when the lower file at the path shows through (not removed here).
  bool lower_file_shows(const std::string& native_path, const std::string& absolute_path);
  // 0 when a file can be made at the path: its parent is a directory.
  int creatable(const std::string& absolute_path);
  // The directories before the last component as the lower layer finds them
  // (in another letter case, as on disk); the last component as given.
  std::string resolve_directories(const std::string& native);
  // The node of a path, made from the lower file when it has none yet; null
  // (with the reason) when neither has a file there.
  NodePtr node_for(const std::string& native_path, const std::string& absolute_path, int& error);

  FileSystem& lower_;
  std::string current_;
  std::map<std::string, NodePtr> nodes_;  // by absolute path
  std::set<std::string> removed_;         // lower files that are gone here
};

}  // namespace pakwash
