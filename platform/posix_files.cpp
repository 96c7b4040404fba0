#include "platform/posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/ascii_case.h"

namespace pakwash {

int UniqueFd::close() {
  if (fd_ < 0) return 0;
  const int fd = fd_;
  fd_ = -1;
  // On Linux the descriptor is gone even when close reports EINTR, so it is
  // never retried: a retry could close a descriptor opened meanwhile.
  return ::close(fd) == 0 ? 0 : errno;
}

int open_retrying(const std::string& path, int flags, mode_t mode) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

int write_all_fd(int fd, const void* data, std::size_t length) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (length > 0) {
    const ssize_t n = ::write(fd, p, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // no progress and no error: don't spin
    p += n;
    length -= static_cast<std::size_t>(n);
  }
  return 0;
}

namespace {

constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
// A file handed on for writing out in steps (the new packet, the check file)
// is also flushed in the background every this many bytes: often enough
// that the flush at the end finds little left, seldom enough that the
// flushes (each one also commits the file system's journal) cost little.
constexpr std::uint64_t kBackgroundFlushStep = 16 << 20;

// A path cut at its last "/": the directory to list, the text that goes in
// front of a found name (the directory part exactly as given), and the name.
struct PathParts {
  std::string directory;
  std::string prefix;
  std::string name;
};

PathParts split_path(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", "", path};
  return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(0, slash + 1), path.substr(slash + 1)};
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// DOS names ignore case, and WWIV's data files spell them as they like: when
// the exact name is not there, the entry of its directory whose name differs
// only in ASCII case is used, for the directories of the path as for its
// last component (NET\\WWIVNET\\LOCAL.NET finds net/wwivnet/local.net). Should
// several differ only in case, the byte-wise smallest wins, so the choice
// never depends on directory order. A directory of the path is matched only
// by a directory.
std::string find_ignoring_case(const std::string& native, bool want_directory = false);

// The path with the directories before its last component found as above;
// the last component as given. A file made anew goes into the directory that
// is there, under the exact name it was given.
std::string find_directories_ignoring_case(const std::string& native) {
  const PathParts parts = split_path(native);
  if (parts.prefix.empty() || parts.directory == "/") return native;
  const std::string directory = find_ignoring_case(parts.directory, true);
  if (directory == parts.directory) return native;
  return directory + "/" + parts.name;
}

std::string find_ignoring_case(const std::string& native, bool want_directory) {
  struct stat st;
  if (::lstat(native.c_str(), &st) == 0) return native;
  std::string with_directories = find_directories_ignoring_case(native);
  if (with_directories != native && ::lstat(with_directories.c_str(), &st) == 0) return with_directories;
  const PathParts parts = split_path(with_directories);
  if (parts.name.empty()) return with_directories;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(parts.directory.c_str()));
  if (!dir) return with_directories;
  std::string best;
  bool found = false;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!ascii::equal_ignoring_case(entry->d_name, parts.name)) continue;
    if (found && std::strcmp(entry->d_name, best.c_str()) >= 0) continue;
    if (want_directory) {
      struct stat entry_st;
      if (::stat((parts.prefix + entry->d_name).c_str(), &entry_st) != 0 || !S_ISDIR(entry_st.st_mode)) continue;
    }
    best = entry->d_name;
    found = true;
  }
  return found ? parts.prefix + best : with_directories;
}

// 0 for a regular file, else what stands there instead.
int not_regular(mode_t mode) {
  if (S_ISREG(mode)) return 0;
  if (S_ISDIR(mode)) return EISDIR;
  if (S_ISFIFO(mode)) return kNotRegularFifo;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return kNotRegularDevice;
  if (S_ISSOCK(mode)) return kNotRegularSocket;
  return kNotRegularOther;
}

// Opens a file the sysop names: through links, as he may link his log into
// /var/log, but only a regular file. The kind is looked at before the open,
// so that no device is ever opened (opening some has effects of its own),
// and again on the open descriptor, for a file swapped in meanwhile. The open
// never waits: a FIFO without a reader must not hang the run. Returns 0 or
// the errno (or kNotRegular* code).
int open_regular(const std::string& path, int flags, UniqueFd& out) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (const int e = not_regular(st.st_mode)) return e;
  }
  UniqueFd fd(open_retrying(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (!fd.valid()) {
    const int e = errno;
    // A FIFO or socket opened for writing without a reader answers ENXIO.
    if (e == ENXIO && ::stat(path.c_str(), &st) == 0 && not_regular(st.st_mode) != 0) return not_regular(st.st_mode);
    return e;
  }
  if (::fstat(fd.get(), &st) != 0) return errno;
  if (const int e = not_regular(st.st_mode)) return e;
  // On a regular file O_NONBLOCK changes nothing; it goes all the same, so
  // that the descriptor behaves as any other.
  const int status_flags = ::fcntl(fd.get(), F_GETFL);
  if (status_flags >= 0) (void)::fcntl(fd.get(), F_SETFL, status_flags & ~O_NONBLOCK);
  out = std::move(fd);
  return 0;
}

// Whether this process may follow the link `link` (as lstat saw it) that
// stands in the directory `directory`, by the kernel's rule for symbolic
// links in shared directories (fs.protected_symlinks, may_follow_link in
// fs/namei.c): when the link is the follower's own, when the directory is
// not writable by every user, or when the link's owner owns the directory.
// A link of root's is followed too: no one else can make one. The kernel
// asks for the sticky bit as well; here a world-writable directory without
// it counts as shared too, since anyone can plant a link there just as
// well. The rule is applied whatever the sysctl says, so that a root run is
// as careful in a directory of other users' files on every system.
bool may_follow_link(const struct stat& link, const std::string& directory) {
  if (link.st_uid == ::geteuid() || link.st_uid == 0) return true;
  struct stat dir;
  if (::stat(directory.c_str(), &dir) != 0) return false;
  if ((dir.st_mode & S_IWOTH) == 0) return true;
  return dir.st_uid == link.st_uid;
}

// Where the symbolic links at `path` lead, hop by hop, each one allowed by
// the rule above: 0 and the file at the end (which is no link), or
// kLinkNotFollowed, kLinkToNothing (the last link leads to nothing: no file is
// created through it), ELOOP or the errno of a failed look.
int follow_kept_links(const std::string& path, std::string& out) {
  std::string at = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0) return errno == ENOENT && hop > 0 ? kLinkToNothing : errno;
    if (!S_ISLNK(st.st_mode)) {
      out = at;
      return 0;
    }
    if (!may_follow_link(st, split_path(at).directory)) return kLinkNotFollowed;
    std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
    if (n < 0) return errno;
    if (static_cast<std::size_t>(n) >= target.size()) return ENAMETOOLONG;  // grew meanwhile: looked at again
    const std::string next(target.data(), static_cast<std::size_t>(n));
    at = next.front() == '/' ? next : split_path(at).directory + "/" + next;
  }
  return ELOOP;
}

// Opens a file the run adds to and keeps (the check file, the log): an
// existing regular file, reached through links only as the rule above
// allows, or one created at the name, never through a link. A link or a
// file put at the name between the look and the open is found by the open
// (O_NOFOLLOW, O_EXCL), and the name is looked at again, a few times.
// A kept file made new takes the owner and group of the directory it is made
// in (a root run in the BBS user's directory makes the BBS user's file, which
// WWIV's programs and the sysop can then read and write), and no wider
// permission bits than `limit` (the packet's: a copy of private mail is no
// more readable than the mail). Only root can give a file to another user;
// for anyone else it stays the running user's, in the directory's group
// where the user is one of it.
void settle_new_kept_file(int fd, const std::string& path, std::optional<std::uint32_t> limit) {
  struct stat directory;
  if (::stat(split_path(path).directory.c_str(), &directory) == 0) {
    // A file that can't be given away stays the running user's; fchown's
    // result is kept in a name, as a cast to void does not quiet GCC's
    // warning about it under _FORTIFY_SOURCE.
    const bool given = ::fchown(fd, directory.st_uid, directory.st_gid) == 0 ||
                       ::fchown(fd, static_cast<uid_t>(-1), directory.st_gid) == 0;
    (void)given;
  }
  struct stat st;
  if (limit && ::fstat(fd, &st) == 0) (void)::fchmod(fd, static_cast<mode_t>(st.st_mode & 0777 & *limit));
}

int open_kept(const std::string& path, int flags, UniqueFd& out, std::optional<std::uint32_t> limit = std::nullopt) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) return errno;
      const int fd = open_retrying(path, flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
      if (fd >= 0) {
        settle_new_kept_file(fd, path, limit);
        out = UniqueFd(fd);
        return 0;
      }
      if (errno == EEXIST) continue;  // made meanwhile: looked at again
      return errno;
    }
    std::string target = path;
    if (S_ISLNK(st.st_mode)) {
      if (flags & O_NOFOLLOW) return ELOOP;
      if (const int e = follow_kept_links(path, target)) return e;
    }
    const int e = open_regular(target, flags | O_NOFOLLOW, out);
    if (e != ELOOP && e != ENOENT) return e;  // ELOOP, ENOENT: changed meanwhile
  }
  return EAGAIN;
}

// Creates a file the program makes for itself. Whatever stands at the name
// goes first, the name only (unlink never touches a link's target), unless
// it is a directory. The new file is then created exclusively and without
// following a link, so a link planted between the two steps is refused
// rather than followed; such a race is retried a few times. With
// keep_links a link at the name is refused (ELOOP) rather than taken away:
// in a directory of other users' files (TEMP) it is not ours to remove.
int create_anew(const std::string& path, bool keep_links, UniqueFd& out, bool exclusive = false) {
  // A name that is taken stays as it is: whatever stands there is someone's.
  if (exclusive) {
    UniqueFd fd(open_retrying(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return errno;
    out = std::move(fd);
    return 0;
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return EISDIR;
      if (keep_links && S_ISLNK(st.st_mode)) return ELOOP;
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errno;
    }
    UniqueFd fd(open_retrying(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.valid()) {
      out = std::move(fd);
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

mode_t current_umask() {
  // umask can only be read by setting it. Putting it straight back is safe:
  // the program's only other thread, the background flush, creates no file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Appends everything from fd to its end to text. Returns 0 or the errno of
// the failed read.
int read_to_end(int fd, std::string& text) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

int fsync_checked(int fd) {
  if (::fsync(fd) == 0) return 0;
  // Some special files (a terminal, /dev/null) can't be synced; there is
  // nothing on stable storage to lose there.
  return errno == EINVAL ? 0 : errno;
}

// Makes a rename in `directory` durable. Best effort: some file systems
// refuse to sync a directory, and the rename itself has already happened.
void sync_directory(const std::string& directory) {
  UniqueFd dir(open_retrying(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) (void)::fsync(dir.get());
}

// A temporary file beside `target`, named after it, removed again unless
// the caller commits it by renaming it away.
class TempFile {
 public:
  // Returns 0 or errno of mkstemp.
  int create(const std::string& target) {
    std::vector<char> name(target.begin(), target.end());
    static constexpr char kSuffix[] = ".XXXXXX";
    name.insert(name.end(), kSuffix, kSuffix + sizeof kSuffix);  // with the NUL
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return errno;
    fd_ = UniqueFd(fd);
    name_ = name.data();
    (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return 0;
  }
  ~TempFile() {
    fd_.reset();
    if (!name_.empty()) ::unlink(name_.c_str());
  }
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }
  // Gives the file the owner and group of the one it replaces; true when it
  // has them now. Only a privileged run can give a file away (a root run
  // from cron must not leave the sysop's file owned by root), and a plain
  // user can only pick a group of his own: when the original belongs to
  // someone else, the answer is false.
  bool take_owner_of(const struct stat& original) {
    struct stat now;
    if (::fstat(fd_.get(), &now) != 0) return false;
    if (now.st_uid == original.st_uid && now.st_gid == original.st_gid) return true;
    if (::fchown(fd_.get(), original.st_uid, original.st_gid) != 0) return false;
    return ::fstat(fd_.get(), &now) == 0 && now.st_uid == original.st_uid && now.st_gid == original.st_gid;
  }
  // Syncs, sets the permission bits and closes: the file is then complete.
  // The bits are set after any change of owner, which would clear set-id bits.
  int finish(mode_t mode) {
    if (int e = fsync_checked(fd_.get())) return e;
    if (::fchmod(fd_.get(), mode) != 0) return errno;
    return fd_.close();
  }
  // Renames the finished file over target; afterwards nothing is removed.
  int commit(const std::string& target) {
    if (::rename(name_.c_str(), target.c_str()) != 0) return errno;
    name_.clear();
    sync_directory(split_path(target).directory);
    return 0;
  }

 private:
  UniqueFd fd_;
  std::string name_;
};

// When the file to replace is a symbolic link, the file it points to is
// replaced, so the sysop's link stays in place.
std::string through_symlink(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : path;
}

// Copies from (an open descriptor) into a temporary file beside target and
// renames it over target. target is untouched on failure.
int copy_over(int from_fd, mode_t mode, const std::string& target) {
  TempFile temp;
  if (int e = temp.create(target)) return e;
  std::vector<std::uint8_t> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(from_fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    if (int e = write_all_fd(temp.fd(), buffer.data(), static_cast<std::size_t>(n))) return e;
  }
  if (int e = temp.finish(mode)) return e;
  return temp.commit(target);
}

// Writes all of data at offset of fd, continuing after short writes and
// interruptions. Returns 0 or errno.
int write_at_fd(int fd, std::uint64_t offset, const void* bytes, std::size_t length) {
  const auto* data = static_cast<const std::uint8_t*>(bytes);
  while (length > 0) {
    const ssize_t n = ::pwrite(fd, data, length, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    data += n;
    offset += static_cast<std::uint64_t>(n);
    length -= static_cast<std::size_t>(n);
  }
  return 0;
}

// An overwrite in place can't be atomic: a kill between its steps (the
// overwrite, the cut that drops a shorter text's old tail) leaves a file that
// is neither the old one nor the new one. So the whole new content goes
// first, flushed, to a side file with a fixed name beside the file, with its
// length and a checksum in a first line; the next reader that finds a
// complete side file finishes the overwrite from it (finish_interrupted_replace).
constexpr char kSideSuffix[] = ".pakwash-new";
constexpr char kSideMagic[] = "PAKWASH-NEW";

std::uint32_t crc32_of(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= static_cast<std::uint8_t>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string side_header(std::string_view content) {
  char line[64];
  std::snprintf(line, sizeof line, "%s %zu %08x\n", kSideMagic, content.size(),
                static_cast<unsigned>(crc32_of(content)));
  return line;
}

// The content a side file holds, when it is complete: its first line's
// length and checksum agree with what follows it.
std::optional<std::string> complete_side_content(const std::string& side_text) {
  const std::size_t end = side_text.find('\n');
  if (end == std::string::npos || end > 64) return std::nullopt;
  std::string content = side_text.substr(end + 1);
  if (side_text.compare(0, end + 1, side_header(content)) != 0) return std::nullopt;
  return content;
}

// Writes the side file of `target` anew (never through a link or into a file
// that stood there), flushed, with the directory entry flushed too.
int write_side_file(const std::string& target, const std::string& content) {
  const std::string side = target + kSideSuffix;
  if (::unlink(side.c_str()) != 0 && errno != ENOENT) return errno;
  UniqueFd fd(open_retrying(side, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return errno;
  const std::string header = side_header(content);
  if (int e = write_all_fd(fd.get(), header.data(), header.size())) {
    fd.reset();
    (void)::unlink(side.c_str());
    return e;
  }
  int e = write_all_fd(fd.get(), content.data(), content.size());
  if (e == 0) e = fsync_checked(fd.get());
  if (e == 0) e = fd.close();
  if (e != 0) {
    fd.reset();
    (void)::unlink(side.c_str());
    return e;
  }
  sync_directory(split_path(target).directory);
  return 0;
}

void remove_side_file(const std::string& target) {
  if (::unlink((target + kSideSuffix).c_str()) == 0) sync_directory(split_path(target).directory);
}

// Writes content over the file open at fd, whose size was old_size, and syncs
// it. The part beyond the old end goes first: only growing can run out of
// room, and when it does the file is cut back and is as it was, and the side
// file goes. Overwriting bytes the file already holds needs no room, so what
// fails after that is an I/O error; then the side file is kept, as the one
// whole copy of the new content, for the next reader to finish from. When
// all went well the side file is removed.
int overwrite_in_place(int fd, std::uint64_t old_size, const std::string& content, const std::string& target) {
  if (content.size() > old_size) {
    const std::size_t head = static_cast<std::size_t>(old_size);
    int e = write_at_fd(fd, old_size, content.data() + head, content.size() - head);
    if (e == 0) e = fsync_checked(fd);
    if (e != 0) {
      // Best effort: the bytes past the old end are all this step added.
      if (::ftruncate(fd, static_cast<off_t>(old_size)) != 0) {
        // Nothing more can be done: the bytes the file held are untouched.
      }
      remove_side_file(target);
      return e;
    }
  }
  int e = write_at_fd(fd, 0, content.data(), std::min<std::size_t>(content.size(), static_cast<std::size_t>(old_size)));
  if (e == 0 && content.size() < old_size && ::ftruncate(fd, static_cast<off_t>(content.size())) != 0) e = errno;
  if (e == 0) e = fsync_checked(fd);
  if (e != 0) return e;
  remove_side_file(target);
  return 0;
}

// A file without any write bit is read-only, whoever runs: root's rights do
// not make it writable.
bool read_only_by_bits(const struct stat& st) { return (st.st_mode & 0222) == 0; }

}  // namespace

// --- PosixFile -------------------------------------------------------------

IoResult<std::size_t> PosixFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (!fd_.valid()) return io_fail<std::size_t>(EBADF);
  std::size_t done = 0;
  while (done < out.size()) {
    if (offset + done > kMaxOffset) break;  // nothing can be stored beyond
    const ssize_t n = ::pread(fd_.get(), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_fail<std::size_t>(errno);
    }
    if (n == 0) break;  // end of file
    done += static_cast<std::size_t>(n);
  }
  return io_ok(done);
}

IoStatus PosixFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> data) {
  if (!fd_.valid()) return {EBADF};
  // Opened to append: every write goes to the end as it is at that moment.
  if (append_) return {write_all_fd(fd_.get(), data.data(), data.size())};
  if (offset > kMaxOffset || data.size() > kMaxOffset - offset) return {EFBIG};
  return {write_at_fd(fd_.get(), offset, data.data(), data.size())};
}

IoResult<std::uint64_t> PosixFile::size() {
  if (!fd_.valid()) return io_fail<std::uint64_t>(EBADF);
  struct stat st;
  if (::fstat(fd_.get(), &st) != 0) return io_fail<std::uint64_t>(errno);
  return io_ok(static_cast<std::uint64_t>(st.st_size));
}

IoStatus PosixFile::truncate(std::uint64_t length) {
  if (!fd_.valid()) return {EBADF};
  if (length > kMaxOffset) return {EFBIG};
  while (::ftruncate(fd_.get(), static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return {errno};
  }
  return {};
}

IoStatus PosixFile::flush() {
  if (!fd_.valid()) return {EBADF};
  // A background flush that failed may have taken the error the system
  // keeps for this file: its own flush would then report nothing.
  if (flusher_ && background_error_ == 0) background_error_ = flusher_->settle();
  if (background_error_ != 0) return {background_error_};
  return {fsync_checked(fd_.get())};
}

void PosixFile::start_writeback(std::uint64_t offset, std::uint64_t length) {
  if (!fd_.valid()) return;
#if defined(__linux__)
  // Linux starts writing the range out and returns; an error here would show
  // again at the flush, which is where it is reported.
  if (offset <= kMaxOffset && length <= kMaxOffset - offset)
    (void)::sync_file_range(fd_.get(), static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
#else
  (void)offset;
#endif
  // Written out is not yet on stable storage where the disk caches writes:
  // every so many bytes a flush is asked for too, on a thread of its own.
  handed_on_ += length;
  if (handed_on_ < kBackgroundFlushStep) return;
  handed_on_ = 0;
  if (!flusher_) {
    try {
      flusher_ = std::make_unique<BackgroundFlusher>(fd_.get());
    } catch (const std::bad_alloc&) {
      return;  // it only saves time: without it, the flush at the end does all
    }
  }
  flusher_->request();
}

std::uint64_t PosixFile::copy_from(ByteFile& source, std::uint64_t from, std::uint64_t to, std::uint64_t length) {
#if defined(__linux__)
  auto* other = dynamic_cast<PosixFile*>(&source);
  // A file opened to append takes no copy at an offset.
  if (!copies_in_system_ || append_ || other == nullptr || !fd_.valid() || !other->fd_.valid()) return 0;
  if (from > kMaxOffset || to > kMaxOffset) return 0;
  length = std::min({length, kMaxOffset - from, kMaxOffset - to});
  std::uint64_t copied = 0;
  while (copied < length) {
    loff_t in = static_cast<loff_t>(from + copied);
    loff_t out = static_cast<loff_t>(to + copied);
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - copied, 1u << 30));
    const ssize_t n = ::copy_file_range(other->fd_.get(), &in, fd_.get(), &out, want, 0);
    if (n > 0) {
      copied += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Not offered for these files (another file system, an old kernel, a
    // kind of file it does not copy): never asked again for this one.
    if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
      copies_in_system_ = false;
    // The source ended (0), or the copy failed: the rest goes the ordinary
    // way, which says what went wrong, if anything still does.
    break;
  }
  return copied;
#else
  (void)source;
  (void)from;
  (void)to;
  (void)length;
  return 0;
#endif
}

IoStatus PosixFile::close() {
  flusher_.reset();  // before the descriptor it flushes goes
  return {fd_.close()};
}

IoResult<FileIdentity> PosixFile::identity() const {
  if (!fd_.valid()) return io_fail<FileIdentity>(EBADF);
  struct stat st;
  if (::fstat(fd_.get(), &st) != 0) return io_fail<FileIdentity>(errno);
  return io_ok(FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
}

std::optional<DiskIdentity> PosixFile::disk_identity() const {
  if (!fd_.valid()) return std::nullopt;
  struct statx st;
  if (::statx(fd_.get(), "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) != 0) return std::nullopt;
  DiskIdentity id;
  id.device = (static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
  id.inode = st.stx_ino;
  if (st.stx_mask & STATX_BTIME) {
    id.born_ns = static_cast<std::uint64_t>(st.stx_btime.tv_sec) * 1'000'000'000u + st.stx_btime.tv_nsec;
  }
  return id;
}

IoResult<FileOwner> PosixFile::owner() const {
  if (!fd_.valid()) return io_fail<FileOwner>(EBADF);
  struct stat st;
  if (::fstat(fd_.get(), &st) != 0) return io_fail<FileOwner>(errno);
  return io_ok(FileOwner{static_cast<std::uint32_t>(st.st_uid), static_cast<std::uint32_t>(st.st_gid),
                         static_cast<std::uint32_t>(st.st_mode & 07777)});
}

IoStatus PosixFile::give_owner(const FileOwner& owner) {
  if (!fd_.valid()) return {EBADF};
  struct stat st;
  if (::fstat(fd_.get(), &st) != 0) return {errno};
  int owner_error = 0;
  if (st.st_uid != owner.user || st.st_gid != owner.group) {
    if (::fchown(fd_.get(), owner.user, owner.group) != 0) owner_error = errno;
  }
  if (::fchmod(fd_.get(), static_cast<mode_t>(owner.mode & 07777)) != 0 && owner_error == 0) owner_error = errno;
  return {owner_error};
}

IoStatus PosixFile::lock_exclusive() {
  if (!fd_.valid()) return {EBADF};
  while (::flock(fd_.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return {errno};
    // A signal that ends the run must not wait for another program's lock.
    if (lock_wait_should_end()) return {EINTR};
  }
  return {};
}

void PosixFile::unlock() {
  if (fd_.valid()) (void)::flock(fd_.get(), LOCK_UN);
}

IoStatus PosixFile::take_owner_and_mode_of(const ByteFile& original) {
  const auto* other = dynamic_cast<const PosixFile*>(&original);
  if (!fd_.valid() || other == nullptr || !other->fd_.valid()) return {EBADF};
  struct stat from;
  struct stat now;
  if (::fstat(other->fd_.get(), &from) != 0 || ::fstat(fd_.get(), &now) != 0) return {errno};
  if ((now.st_uid != from.st_uid || now.st_gid != from.st_gid) && ::fchown(fd_.get(), from.st_uid, from.st_gid) != 0) {
    return {errno};
  }
  // After the owner: a change of owner clears set-id bits, which are not
  // given anyway.
  if (::fchmod(fd_.get(), from.st_mode & 0777) != 0) return {errno};
  return {};
}

IoStatus PosixFile::set_permission_bits(std::uint32_t bits) {
  if (!fd_.valid()) return {EBADF};
  if (::fchmod(fd_.get(), static_cast<mode_t>(bits & 0777)) != 0) return {errno};
  return {};
}

IoStatus PosixFile::let_waiters_in() {
  if (!fd_.valid()) return {EBADF};
  // flock hands the lock to no one in particular: a process that waited for
  // it must be woken and run before this one asks again, so the pause is
  // long against a wake-up, and short against a pass.
  constexpr long kPauseNs = 20'000'000;
  (void)::flock(fd_.get(), LOCK_UN);
  struct timespec pause {
    0, kPauseNs
  };
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
  while (::flock(fd_.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return {errno};
  }
  return {};
}

// --- PosixFileSystem ---------------------------------------------------------

std::string PosixFileSystem::resolve_existing(const std::string& path) {
  return find_ignoring_case(native_separators(path));
}

std::string PosixFileSystem::through_link(const std::string& path) { return through_symlink(resolve_existing(path)); }

std::string PosixFileSystem::real_path(const std::string& path) {
  const std::string native = resolve_existing(path);
  std::unique_ptr<char, decltype(&std::free)> whole(::realpath(native.c_str(), nullptr), &std::free);
  if (whole) return whole.get();
  const PathParts parts = split_path(native);
  std::unique_ptr<char, decltype(&std::free)> directory(::realpath(parts.directory.c_str(), nullptr), &std::free);
  if (directory) {
    const std::string dir = directory.get();
    return (dir == "/" ? dir : dir + "/") + parts.name;
  }
  const IoResult<std::string> current = current_directory();
  return lexical_absolute(current.ok() ? current.value : std::string("/"), native);
}

IoResult<FileIdentity> PosixFileSystem::identity_of(const std::string& path) {
  struct stat st;
  if (::stat(resolve_existing(path).c_str(), &st) != 0) return io_fail<FileIdentity>(errno);
  return io_ok(FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
}

bool PosixFileSystem::foreign_link(const std::string& path) {
  struct stat st;
  return ::lstat(native_separators(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode) && st.st_uid != ::geteuid();
}

IoResult<std::unique_ptr<ByteFile>> PosixFileSystem::open(const std::string& path, OpenOptions options) {
  using Result = IoResult<std::unique_ptr<ByteFile>>;
  std::string target;
  int flags = 0;
  switch (options.mode) {
    case OpenMode::ExistingReadWrite:
      target = resolve_existing(path);
      flags = O_RDWR;
      break;
    case OpenMode::ExistingReadOnly:
      target = resolve_existing(path);
      flags = O_RDONLY;
      break;
    case OpenMode::CreateAnew: {
      // A file made anew keeps the exact name it was given, in the directory
      // that is there.
      target = find_directories_ignoring_case(native_separators(path));
      UniqueFd fd;
      if (const int e = create_anew(target, options.no_follow, fd, options.exclusive)) return Result{nullptr, e};
      return Result{std::make_unique<PosixFile>(std::move(fd), std::move(target)), 0};
    }
    case OpenMode::CreateKeep: {
      // Kept files (the check file, the log) are added to: when one exists
      // under another case (CHECK.NET for check.net) that one is used, rather
      // than a second file beside it. Only a missing file is created, under
      // the exact name, and never through a link.
      target = resolve_existing(path);
      UniqueFd fd;
      if (const int e =
              open_kept(target, O_RDWR | O_APPEND | (options.no_follow ? O_NOFOLLOW : 0), fd, new_file_limit_)) {
        return Result{nullptr, e};
      }
      return Result{std::make_unique<PosixFile>(std::move(fd), std::move(target), true), 0};
    }
  }
  if (options.no_follow) flags |= O_NOFOLLOW;
  UniqueFd fd;
  if (const int e = open_regular(target, flags, fd)) return Result{nullptr, e};
  return Result{std::make_unique<PosixFile>(std::move(fd), std::move(target), false), 0};
}

IoResult<std::string> PosixFileSystem::read_all(const std::string& path) {
  // Only a regular file is read to its end: /dev/zero has none.
  UniqueFd fd;
  if (const int e = open_regular(resolve_existing(path), O_RDONLY, fd)) return io_fail<std::string>(e);
  std::string text;
  if (const int e = read_to_end(fd.get(), text)) return io_fail<std::string>(e);
  if (int e = fd.close()) return io_fail<std::string>(e);
  return io_ok(std::move(text));
}

IoStatus PosixFileSystem::append(const std::string& path, const std::string& text) {
  // Found case-insensitively like CreateKeep: an existing CHECK.NET is
  // appended to, never duplicated as check.net.
  UniqueFd fd;
  if (const int e = open_kept(resolve_existing(path), O_WRONLY | O_APPEND, fd, new_file_limit_)) return {e};
  if (int e = write_all_fd(fd.get(), text.data(), text.size())) return {e};
  return {fd.close()};
}

IoStatus PosixFileSystem::replace_contents(const std::string& path, const std::string& content) {
  const std::string target = through_symlink(resolve_existing(path));
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) return {errno};
    // A new file: written whole beside its name, then renamed into place.
    TempFile temp;
    if (int e = temp.create(target)) return {e};
    if (int e = write_all_fd(temp.fd(), content.data(), content.size())) return {e};
    if (int e = temp.finish(0666 & ~current_umask())) return {e};
    return {temp.commit(target)};
  }
  if (const int e = not_regular(st.st_mode)) return {e};

  // The rename below needs only the directory's rights. A file that this
  // user may not write (mode 444, someone else's) is therefore refused here,
  // before anything is written, as a write to it would be; and a file with
  // no write bit is refused also when root, who may write anything, runs.
  if (read_only_by_bits(st)) return {EACCES};
  UniqueFd original(open_retrying(target, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!original.valid()) return {errno};
  if (::fstat(original.get(), &st) != 0) return {errno};

  {
    TempFile temp;
    if (int e = temp.create(target)) return {e};
    // A rename would break the file's other hard links away from the new
    // content, and would hand the file to this user when it can't be given
    // its owner and group. Then the content is written into the file itself
    // (and the temporary file goes).
    const bool in_place = !temp.take_owner_of(st) || st.st_nlink > 1;
    if (!in_place) {
      if (int e = write_all_fd(temp.fd(), content.data(), content.size())) return {e};
      original.reset();
      if (int e = temp.finish(st.st_mode & 07777)) return {e};
      return {temp.commit(target)};
    }
  }
  // The whole new content is on disk beside the file, in the side file the
  // next reader finishes from, before the file is touched.
  if (int e = write_side_file(target, content)) return {e};
  return {overwrite_in_place(original.get(), static_cast<std::uint64_t>(st.st_size), content, target)};
}

IoStatus PosixFileSystem::finish_interrupted_replace(const std::string& path) {
  const std::string target = through_symlink(resolve_existing(path));
  const std::string side = target + kSideSuffix;
  UniqueFd fd(open_retrying(side, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return {errno == ENOENT ? 0 : errno};
  // Only a side file this user wrote is trusted with the content of the
  // file: one that someone else put there (a shared directory) is left alone.
  struct stat side_st;
  if (::fstat(fd.get(), &side_st) != 0) return {errno};
  if (!S_ISREG(side_st.st_mode) || side_st.st_uid != ::geteuid() || side_st.st_nlink != 1) return {EPERM};
  std::string text;
  if (const int e = read_to_end(fd.get(), text)) return {e};
  fd.reset();
  const std::optional<std::string> content = complete_side_content(text);
  if (!content) {
    // Cut off while it was written: the file itself was not touched yet.
    remove_side_file(target);
    return {};
  }
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) return {errno};
  if (const int e = not_regular(st.st_mode)) return {e};
  if (read_only_by_bits(st)) return {EACCES};
  UniqueFd original(open_retrying(target, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!original.valid()) return {errno};
  if (::fstat(original.get(), &st) != 0) return {errno};
  return {overwrite_in_place(original.get(), static_cast<std::uint64_t>(st.st_size), *content, target)};
}

IoStatus PosixFileSystem::replace_file(const std::string& from, const std::string& to) {
  const std::string source = resolve_existing(from);
  const std::string target = resolve_existing(to);
  if (::rename(source.c_str(), target.c_str()) == 0) {
    sync_directory(split_path(target).directory);
    return {};
  }
  if (errno != EXDEV) return {errno};

  // Different file systems: the bytes travel into a temporary file beside
  // target, which then replaces target in one rename, so target is never
  // half written.
  UniqueFd in(open_retrying(source, O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return {errno};
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return {errno};
  if (!S_ISREG(st.st_mode)) return {EXDEV};  // only a plain file can be copied across
  if (int e = copy_over(in.get(), st.st_mode & 07777, target)) return {e};
  in.reset();
  // target holds the new content now. Should from refuse to go, the
  // replacement has still happened; a leftover source is harmless, so it
  // is not reported as a failure of the replacement.
  (void)::unlink(source.c_str());
  return {};
}

namespace {

FileIdentity identity_in(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// True when the name holds, itself and not through a link, the regular file
// `id`. errno is left as lstat left it when nothing is there.
bool name_holds(const std::string& path, const FileIdentity& id) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && identity_in(st) == id;
}

// A file system that can't exchange or keep a name (EINVAL and the like):
// the caller does with what it has.
bool unsupported(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP; }

}  // namespace

IoStatus PosixFileSystem::replace_checked(const std::string& from, const FileIdentity& fresh, const std::string& to,
                                          const std::optional<FileIdentity>& old) {
  // The directories as they are on disk (NET\ for net/), the names exactly.
  const std::string source = find_directories_ignoring_case(native_separators(from));
  const std::string target = find_directories_ignoring_case(native_separators(to));
  if (!name_holds(source, fresh)) return {kNewFileSwapped};
  struct stat st;
  const bool target_there = ::lstat(target.c_str(), &st) == 0;
  if (!target_there && errno != ENOENT) return {errno};
  if (target_there && (!S_ISREG(st.st_mode) || !old || identity_in(st) != *old)) return {kTargetSwapped};
  const std::string directory = split_path(target).directory;

  if (target_there) {
    // The two names change places in one step, and then tell what they held
    // at that moment: the new file must have been at `from` and the old one
    // at `to`. If another file had come to either between the look above
    // and the exchange, both go back, and that file keeps its name.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
      const bool new_in_place = name_holds(target, fresh);
      if (!new_in_place || !name_holds(source, *old)) {
        (void)::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE);
        return {new_in_place ? kTargetSwapped : kNewFileSwapped};
      }
      // The old file's last name goes; whoever holds it open keeps it.
      (void)::unlink(source.c_str());
      sync_directory(directory);
      return {};
    }
    if (errno == EXDEV) return replace_file(from, to);
    if (!unsupported(errno)) return {errno};
    // No exchange here: the look above was the last one.
    if (::rename(source.c_str(), target.c_str()) != 0) return {errno};
    sync_directory(directory);
    return {};
  }

  // Nothing at `to`: the name is taken only while it stays free, so that a
  // file put there meanwhile is never written over.
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    sync_directory(directory);
    return {};
  }
  if (errno == EEXIST) return {kTargetSwapped};
  if (!unsupported(errno)) return {errno};
  if (::link(source.c_str(), target.c_str()) != 0) return {errno == EEXIST ? kTargetSwapped : errno};
  (void)::unlink(source.c_str());
  sync_directory(directory);
  return {};
}

IoStatus PosixFileSystem::remove(const std::string& path) {
  if (::unlink(resolve_existing(path).c_str()) != 0) return {errno};
  return {};
}

bool PosixFileSystem::exists(const std::string& path) {
  struct stat st;
  return ::stat(resolve_existing(path).c_str(), &st) == 0;
}

IoResult<std::string> PosixFileSystem::current_directory() {
  std::vector<char> buffer(256);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return io_ok(std::string(buffer.data()));
    if (errno != ERANGE) return io_fail<std::string>(errno);
    buffer.resize(buffer.size() * 2);
  }
}

namespace {

// flock on the directory's own descriptor: it stays with this process's open
// file description (not inherited by handlers, which get no descriptor), and
// the kernel drops it when the process ends.
class FlockedDirectory final : public DirectoryLock {
 public:
  explicit FlockedDirectory(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;
};

}  // namespace

IoResult<std::unique_ptr<DirectoryLock>> PosixFileSystem::lock_directory(const std::string& directory) {
  const std::string path = directory.empty() ? std::string(".") : resolve_existing(directory);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return io_fail<std::unique_ptr<DirectoryLock>>(errno);
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return io_fail<std::unique_ptr<DirectoryLock>>(errno);
  }
  return io_ok<std::unique_ptr<DirectoryLock>>(std::make_unique<FlockedDirectory>(std::move(fd)));
}

}  // namespace pakwash
