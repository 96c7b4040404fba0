// The file services the logic needs, with WWIV's path conventions applied on
// POSIX: a backslash is a directory separator, and each component of a path
// that is not there under its exact name falls back to a case-insensitive
// match in its directory: every directory of the path (NET\\WWIVNET\\ finds
// net/wwivnet/), and the last component of a file opened as an existing one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/byte_file.h"
#include "platform/io_status.h"

namespace pakwash {

// The files a sysop names (Existing*, CreateKeep) may be reached through a
// symbolic link, but must be regular files: a FIFO, a device or a socket is
// refused (kNotRegular*), and the open never waits for a FIFO's other end.
enum class OpenMode {
  ExistingReadWrite,  // the packet: must exist, never created or truncated
  ExistingReadOnly,   // config.dat, networks.dat
  // The files the program makes for itself (LOCAL.N$$, P-WNETD.NET, a
  // backup, paktool's temporary files): whatever stands at the name is taken
  // away, the name only, never a link's target (a directory is EISDIR), and
  // a new file is created there without following a link. So nothing is
  // ever written into a file that was already there.
  CreateAnew,
  // The check file and the log: created if missing, never emptied, and every
  // write goes to the end of the file as it is then (O_APPEND), so that
  // several runs can add to one file.
  CreateKeep,
};

struct OpenOptions {
  OpenMode mode = OpenMode::ExistingReadOnly;
  // Refuse a final path component that is a symbolic link (CreateAnew too:
  // the link is then not taken away).
  bool no_follow = false;
  // CreateAnew in a directory that others write to (TEMP): a name that
  // anything stands at is taken (EEXIST), and nothing there is taken away;
  // the new file is made for its owner alone (0600), for the caller to give
  // it its bits.
  bool exclusive = false;
};

// An exclusive advisory lock, held until the object goes. The system
// releases it whenever the process ends, however it ends, so no stale lock
// is ever left behind.
class DirectoryLock {
 public:
  virtual ~DirectoryLock() = default;
};

// WWIV's tosser marks a network directory busy with a semaphore file that it
// makes with O_CREAT | O_EXCL and removes when it ends; while it stands,
// another tosser waits for it, and gives up after a while.
class BusyMark {
 public:
  virtual ~BusyMark() = default;
};

struct BusyClaim {
  enum class State {
    Made,      // this process made the file; `mark` removes it when it goes
    Ancestor,  // a process this one descends from holds it open (it started this run)
    Busy,      // someone else holds it
  };
  State state = State::Made;
  std::unique_ptr<BusyMark> mark;
  std::string holder;  // Busy: who made it, when the file says so (this program's own runs)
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
  //   file's owner or cut its other links off. The whole new content is then
  //   written and flushed to the side file path + ".pakwash-new", with its
  //   length and a checksum; the file itself is overwritten, cut to size and
  //   flushed, and the side file is removed. The file keeps its inode and
  //   bits. Killed in between, the side file stays for
  //   finish_interrupted_replace.
  // - A file without any write bit is refused (EACCES), also for root.
  // On failure path is as it was and the temporary file is removed; only an
  // I/O error in the middle of an overwrite in place leaves the side file.
  virtual IoStatus replace_contents(const std::string& path, const std::string& content) = 0;
  // Before path is read: a complete side file that this user left beside it
  // (an overwrite in place cut off) is written over the file and removed; an
  // incomplete one is removed, and the file, untouched, stays as it is. A
  // side file of another user is left alone. The default has no side files.
  virtual IoStatus finish_interrupted_replace(const std::string& path);

  // Renames from over to. When they lie on different file systems, copies from
  // into a temporary file beside to, flushes it, renames it over to, and removes
  // from. On failure `to` is unchanged.
  virtual IoStatus replace_file(const std::string& from, const std::string& to) = 0;
  // The replace of a file by one this process wrote, by names that others
  // may change meanwhile (a network directory writable by other users): from
  // must still lead to the file `fresh` (no link, nothing swapped in;
  // kNewFileSwapped otherwise), and `to` to the file `old` (kTargetSwapped
  // otherwise), or to nothing when `old` is absent or the file went (a
  // handler removed it): then from takes the name `to` exactly as given, and
  // never over a file that appeared there meanwhile. On any failure neither
  // name changes. `to` is taken as given, not matched in another case.
  virtual IoStatus replace_checked(const std::string& from, const FileIdentity& fresh, const std::string& to,
                                   const std::optional<FileIdentity>& old);
  virtual IoStatus remove(const std::string& path) = 0;
  virtual bool exists(const std::string& path) = 0;
  virtual IoResult<std::string> current_directory() = 0;

  // The path as the system sees it: backslashes become "/", each directory of
  // the path its case-insensitive match (by a directory only) when the exact
  // one is missing, and for an existing file the case-insensitive match of
  // its last component. A path that ends in "/" names a directory.
  virtual std::string resolve_existing(const std::string& path) = 0;
  // The file a symbolic link at path names, as an absolute path with every
  // link resolved; path itself (as resolve_existing gives it) when its last
  // component is no link, or when the link leads nowhere.
  virtual std::string through_link(const std::string& path);
  // Where the name would lead, for telling two names of one file apart: the
  // absolute path with every link resolved, also for a file that is not
  // there yet (its directory resolved, its name as given).
  virtual std::string real_path(const std::string& path);
  // The identity of the file a name leads to now, through links; ENOENT
  // when nothing is there.
  virtual IoResult<FileIdentity> identity_of(const std::string& path);
  // True when the name itself is a symbolic link that another user owns:
  // a link this process should not follow into a place of that user's
  // choosing (as the kernel's protected_symlinks rule decides for sticky
  // directories). File systems without owners have none.
  virtual bool foreign_link(const std::string& path);

  // Makes the semaphore file at path as WWIV's tosser does (O_EXCL), so that
  // a tosser started meanwhile waits for this process. An existing one is
  // Ancestor when a process this one descends from holds it open, and is
  // removed and made anew when it is stale: older than 24 hours (the
  // tosser's own rule), or made by a run of this program that is gone. A
  // run killed without a chance to remove it leaves nothing for long: a
  // watcher process removes it the moment the run's process is gone. The
  // default (memory, the dry run) makes nothing: Made, without a mark.
  virtual IoResult<BusyClaim> claim_busy_file(const std::string& path);

  // The files created from now on as kept files (CreateKeep, append: a new
  // check file, a new log) get no wider permission bits than these (the
  // packet's), and the owner and group of the directory they are made in,
  // where the system lets this process give them. The default keeps none.
  virtual void limit_new_files(std::uint32_t bits) { (void)bits; }

  // Takes the lock of a directory ("" is the current directory) without
  // waiting; EWOULDBLOCK when another process holds it, any other errno
  // when it can't be taken at all (no right to open the directory).
  virtual IoResult<std::unique_ptr<DirectoryLock>> lock_directory(const std::string& directory) = 0;
};

// Backslashes to slashes; nothing else changes.
std::string native_separators(const std::string& path);

// The directory part of a path, separators made native, with its last
// separator; "" for a bare name.
std::string directory_of(const std::string& path);

// The absolute form of a path by its text alone: separators made native, a
// relative path taken from current_directory (itself absolute), "." and ".."
// and repeated "/" resolved. No link is followed, nothing is looked up.
std::string lexical_absolute(const std::string& current_directory, const std::string& path);

// For the file systems that keep absolute "/" paths of their own (memory,
// overlay): the directory part ("/" at the top) and the last component.
std::string parent_of(const std::string& absolute_path);
std::string name_of(const std::string& absolute_path);

}  // namespace pakwash
