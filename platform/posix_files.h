// The FileSystem and ByteFile over POSIX descriptors. Every path goes through
// native_separators; existing files are found case-insensitively by their
// last component, the way DOS names behave.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/background_flush.h"
#include "platform/byte_file.h"
#include "platform/file_system.h"
#include "platform/io_status.h"

namespace pakwash {

// Owns one descriptor and closes it when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now; returns close's errno (0 when fine or when nothing was open).
  int close();
  void reset() { (void)close(); }

 private:
  int fd_ = -1;
};

// Reads and writes at offsets on one descriptor.
class PosixFile final : public ByteFile {
 public:
  // An appending file (O_APPEND) writes every block at its end, whatever
  // offset write_at is given.
  PosixFile(UniqueFd fd, std::string path, bool append = false)
      : fd_(std::move(fd)), path_(std::move(path)), append_(append) {}
  // The background flush (if any) is stopped before the UniqueFd closes.
  ~PosixFile() override = default;

  const std::string& path() const override { return path_; }
  IoResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;
  IoStatus write_at(std::uint64_t offset, std::span<const std::uint8_t> data) override;
  IoResult<std::uint64_t> size() override;
  IoStatus truncate(std::uint64_t length) override;
  IoStatus flush() override;
  void start_writeback(std::uint64_t offset, std::uint64_t length) override;
  std::uint64_t copy_from(ByteFile& source, std::uint64_t from, std::uint64_t to, std::uint64_t length) override;
  IoStatus close() override;
  IoResult<FileIdentity> identity() const override;
  std::optional<DiskIdentity> disk_identity() const override;
  IoResult<FileOwner> owner() const override;
  IoStatus give_owner(const FileOwner& owner) override;
  IoStatus lock_exclusive() override;
  void unlock() override;
  IoStatus let_waiters_in() override;
  IoStatus take_owner_and_mode_of(const ByteFile& original) override;
  IoStatus set_permission_bits(std::uint32_t bits) override;

 private:
  UniqueFd fd_;
  std::string path_;
  bool append_;
  // Bytes handed on for writing out since the background flush was last
  // asked for; it starts with the first step of them.
  std::uint64_t handed_on_ = 0;
  // Declared after fd_, so that it stops before the descriptor closes.
  std::unique_ptr<BackgroundFlusher> flusher_;
  // The first failure of a background flush: every flush reports it.
  int background_error_ = 0;
  // False once the system said it offers no copy inside it for this file:
  // later copies go the ordinary way at once.
  bool copies_in_system_ = true;
};

class PosixFileSystem final : public FileSystem {
 public:
  IoResult<std::unique_ptr<ByteFile>> open(const std::string& path, OpenOptions options) override;
  IoResult<std::string> read_all(const std::string& path) override;
  IoStatus append(const std::string& path, const std::string& text) override;
  IoStatus replace_contents(const std::string& path, const std::string& content) override;
  IoStatus finish_interrupted_replace(const std::string& path) override;
  IoStatus replace_file(const std::string& from, const std::string& to) override;
  IoStatus replace_checked(const std::string& from, const FileIdentity& fresh, const std::string& to,
                           const std::optional<FileIdentity>& old) override;
  IoStatus remove(const std::string& path) override;
  bool exists(const std::string& path) override;
  IoResult<std::string> current_directory() override;
  std::string resolve_existing(const std::string& path) override;
  std::string through_link(const std::string& path) override;
  std::string real_path(const std::string& path) override;
  IoResult<FileIdentity> identity_of(const std::string& path) override;
  bool foreign_link(const std::string& path) override;
  IoResult<std::unique_ptr<DirectoryLock>> lock_directory(const std::string& directory) override;
  IoResult<BusyClaim> claim_busy_file(const std::string& path) override;  // posix_busy_file.cpp
  void limit_new_files(std::uint32_t bits) override { new_file_limit_ = bits; }

 private:
  std::optional<std::uint32_t> new_file_limit_;
};

// What a wait for a file's lock asks when a signal interrupts it: true makes
// lock_exclusive give up with EINTR. It is true once a signal that ends the
// run came while a platform object holds the signals (posix_platform.cpp);
// otherwise the wait goes on.
bool lock_wait_should_end();

// open(2), again while a signal interrupts it. Returns the descriptor, or
// -1 with errno set.
int open_retrying(const std::string& path, int flags, mode_t mode = 0);

// Writes all of data to fd, continuing after short writes and interruptions.
// Returns 0 or the errno of the failed write.
int write_all_fd(int fd, const void* data, std::size_t length);

}  // namespace pakwash
