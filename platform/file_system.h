// The file services the logic needs, with WWIV's path conventions applied on
// POSIX: a backslash is a directory separator, and a file opened as an
// existing file falls back to a case-insensitive match of its last component.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/byte_file.h"
#include "platform/io_status.h"

namespace pakwash {

enum class OpenMode {
  ExistingReadWrite,  // the packet: must exist, never created or truncated
  ExistingReadOnly,   // config.dat, networks.dat
  CreateTruncate,     // LOCAL.N$$, a backup: created or emptied, read and write
  CreateKeep,         // the check file, the hand-off file: created if missing, never emptied
};

struct OpenOptions {
  OpenMode mode = OpenMode::ExistingReadOnly;
  bool no_follow = false;  // refuse a final path component that is a symbolic link
  // CreateTruncate only: fail with EEXIST when anything stands at the name
  // (O_EXCL), so that a file made anew is never one that someone else put
  // there between its removal and its creation.
  bool exclusive = false;
  // Refuse anything but a regular file (EINVAL), without blocking on the
  // open of a FIFO or a device.
  bool regular_only = false;
};

// An exclusive advisory lock, held until the object goes. The system
// releases it whenever the process ends, however it ends, so no stale lock
// is ever left behind.
class DirectoryLock {
 public:
  virtual ~DirectoryLock() = default;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual IoResult<std::unique_ptr<ByteFile>> open(const std::string& path, OpenOptions options) = 0;

  // Whole-file helpers for the text files (wwiv.ini, the log).
  virtual IoResult<std::string> read_all(const std::string& path) = 0;
  // Appends text, creating the file (mode 0666 less umask) when missing.
  virtual IoStatus append(const std::string& path, const std::string& text) = 0;
  // Gives the file at path the new content, whole or not at all.
  // - A file this user could not open for writing is refused (EACCES, EROFS
  //   ...) before anything is written: the rename below needs only the
  //   directory's rights, and must not be a way round the file's own.
  // - Normally: content goes to a temporary file beside path, which is
  //   flushed, given the owner, group and permission bits of the file it
  //   replaces (a missing file: 0666 less the umask), and renamed over path.
  // - When the temporary file can't be given the original's owner and group,
  //   or the original has more than one hard link, a rename would change the
  //   file's owner or cut its other links off. The temporary file is then
  //   written and flushed all the same, as a whole copy beside the file for a
  //   crash in the middle, the file itself is overwritten, cut to size and
  //   flushed, and the copy is removed. The file keeps its inode and bits.
  // On failure path is as it was and the temporary file is removed; only an
  // I/O error in the middle of an overwrite in place leaves the copy behind.
  virtual IoStatus replace_contents(const std::string& path, const std::string& content) = 0;

  // Renames from over to. When they lie on different file systems, copies from
  // into a temporary file beside to, flushes it, renames it over to, and removes
  // from. On failure `to` is unchanged.
  virtual IoStatus replace_file(const std::string& from, const std::string& to) = 0;
  virtual IoStatus remove(const std::string& path) = 0;
  virtual bool exists(const std::string& path) = 0;
  virtual IoResult<std::string> current_directory() = 0;

  // The path as the system sees it: backslashes become "/", and for an
  // existing file the case-insensitive match of its last component.
  virtual std::string resolve_existing(const std::string& path) = 0;

  // Takes the lock of a directory ("" is the current directory) without
  // waiting; EWOULDBLOCK when another process holds it.
  virtual IoResult<std::unique_ptr<DirectoryLock>> lock_directory(const std::string& directory) = 0;
};

// Backslashes to slashes; nothing else changes.
std::string native_separators(const std::string& path);

// The absolute form of a path by its text alone: separators made native, a
// relative path taken from current_directory (itself absolute), "." and ".."
// and repeated "/" resolved. No link is followed, nothing is looked up.
std::string lexical_absolute(const std::string& current_directory, const std::string& path);

// For the file systems that keep absolute "/" paths of their own (memory,
// overlay): the directory part ("/" at the top) and the last component.
std::string parent_of(const std::string& absolute_path);
std::string name_of(const std::string& absolute_path);
// DOS names compare ASCII letters without regard to case.
bool ascii_equal_ignoring_case(const std::string& a, const std::string& b);

}  // namespace pakwash
