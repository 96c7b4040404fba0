// The byte-file interface under the packet, the new packet, the check file and
// the hand-off file: read at an offset, write at an offset, size, cut back,
// flush, close.
// Two implementations: a POSIX descriptor (posix_files.h) and memory (below),
// so the pass can be tested and fuzzed without touching the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/io_status.h"

namespace pakwash {

// Which file an open handle is on: two handles with equal identities are one
// file, whatever names led to them (a hard link, a symbolic link, another
// letter case).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Which file on disk a handle is on, in terms that hold across runs: its
// device and inode, and its birth time where the file system keeps one (0
// where not), so that a new file that was given a freed inode number is
// another file. The history of duplicates keeps it.
struct DiskIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t born_ns = 0;
  bool operator==(const DiskIdentity&) const = default;
};

// Who owns a file and its permission bits, for a file that takes the place
// of another (the new packet, restore's files).
struct FileOwner {
  std::uint32_t user = 0;
  std::uint32_t group = 0;
  std::uint32_t mode = 0;  // the permission bits, 07777 at most
  bool operator==(const FileOwner&) const = default;
};

class ByteFile {
 public:
  virtual ~ByteFile() = default;
  ByteFile() = default;
  ByteFile(const ByteFile&) = delete;
  ByteFile& operator=(const ByteFile&) = delete;

  // The path the file was opened under, for reports.
  virtual const std::string& path() const = 0;
  // Reads up to out.size() bytes at offset; fewer only at end of file.
  virtual IoResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
  // Writes all of data at offset, or fails.
  virtual IoStatus write_at(std::uint64_t offset, std::span<const std::uint8_t> data) = 0;
  virtual IoResult<std::uint64_t> size() = 0;
  // Cuts the file back to `length` bytes: what a failed append left behind
  // goes again. Files that are never appended to can't be cut (ENOTSUP).
  virtual IoStatus truncate(std::uint64_t length);
  // Puts written data on stable storage.
  virtual IoStatus flush() = 0;
  // A hint that the bytes written to [offset, offset + length) may start on
  // their way to stable storage now, while more is written: the flush at the
  // end then has less to wait for. It promises nothing; flush() still has to
  // be called. Does nothing unless a file can do better.
  virtual void start_writeback(std::uint64_t offset, std::uint64_t length);
  // Copies up to `length` bytes of `source` from `from` on to this file at
  // `to` inside the system, where it offers that for the two files (Linux's
  // copy_file_range; a file system that shares blocks makes it nearly free),
  // and returns how many it copied. What it leaves (all of it where the
  // system offers no such copy, the rest where the source ends sooner or a
  // read or write fails) is the caller's to write the ordinary way, which
  // meets and reports any failure itself. The default copies nothing.
  virtual std::uint64_t copy_from(ByteFile& source, std::uint64_t from, std::uint64_t to, std::uint64_t length);
  // Closes once; later calls succeed and do nothing. Reports close's errno.
  virtual IoStatus close() = 0;
  // The file this handle is on. The default tells every handle apart, so a
  // file that can't say finds no alias.
  virtual IoResult<FileIdentity> identity() const;
  // An exclusive advisory lock on the file itself, waited for; shared files
  // (the check file of several networks) are written under it. Files of one
  // process alone need none: the default grants it at once.
  virtual IoStatus lock_exclusive();
  virtual void unlock();
  // Held lock: lets it go long enough for a writer that waits for it to take
  // it (and do its write), then waits to hold it again, whatever signal
  // comes. The default has no one to let in.
  virtual IoStatus let_waiters_in();
  // The file's identity on disk; nothing for a file that is not on disk (in
  // memory), or when the system can't say.
  virtual std::optional<DiskIdentity> disk_identity() const;
  // The file's owner, group and permission bits; ENOTSUP for a file that has
  // none (in memory).
  virtual IoResult<FileOwner> owner() const;
  // Gives this file the owner, group and permission bits of another. The
  // bits are set in any case (after the owner, whose change would clear
  // set-id bits); the failure returned is the owner's or the group's, which
  // only a privileged process may give away. A file without owners does
  // nothing.
  virtual IoStatus give_owner(const FileOwner& owner);
  // A new file that is to take an old one's place gets its owner, group and
  // permission bits (no set-id bits). Fails (EPERM) when this process may
  // not give it that owner. Files in memory have none: the default succeeds.
  virtual IoStatus take_owner_and_mode_of(const ByteFile& original);
  // Sets the file's permission bits (no set-id bits; owner() reads them):
  // a backup takes the packet's. Files in memory have none: it does nothing.
  virtual IoStatus set_permission_bits(std::uint32_t bits);
};

// A file held in memory. Faults can be injected: writes fail with ENOSPC once
// the file would grow past `capacity`, and flush can be made to fail.
class MemoryFile final : public ByteFile {
 public:
  explicit MemoryFile(std::string path = "memory", std::vector<std::uint8_t> bytes = {});

  const std::string& path() const override { return path_; }
  IoResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;
  IoStatus write_at(std::uint64_t offset, std::span<const std::uint8_t> data) override;
  IoResult<std::uint64_t> size() override;
  IoStatus truncate(std::uint64_t length) override;
  IoStatus flush() override;
  IoStatus close() override;

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t>& bytes() { return bytes_; }
  void set_capacity(std::uint64_t capacity) { capacity_ = capacity; }
  void fail_flush(int error) { flush_error_ = error; }
  bool closed() const { return closed_; }

 private:
  std::string path_;
  std::vector<std::uint8_t> bytes_;
  std::uint64_t capacity_ = UINT64_MAX;
  int flush_error_ = 0;
  bool closed_ = false;
};

}  // namespace pakwash
