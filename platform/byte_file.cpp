/*
 * Gives files without a descriptor their answers. The base class defaults let a caller make the
 * same lock, owner and write-back calls on whatever file it holds, while truncate and owner refuse
 * with ENOTSUP. MemoryFile keeps its content in one vector that reads, writes and cuts work on
 * directly. Once close has set its flag those calls fail with EBADF, though the vector itself
 * stays readable.
 */
#include "platform/byte_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace pakwash {

IoStatus ByteFile::truncate(std::uint64_t) { return {ENOTSUP}; }

void ByteFile::start_writeback(std::uint64_t, std::uint64_t) {}

std::uint64_t ByteFile::copy_from(ByteFile&, std::uint64_t, std::uint64_t, std::uint64_t) { return 0; }

IoResult<FileIdentity> ByteFile::identity() const {
  // The object's own address stands in for an inode, so it tells apart only objects alive at the
  // same time.
  return io_ok(FileIdentity{0, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(this))});
}

std::optional<DiskIdentity> ByteFile::disk_identity() const { return std::nullopt; }

IoStatus ByteFile::lock_exclusive() { return {}; }

void ByteFile::unlock() {}

IoStatus ByteFile::let_waiters_in() { return {}; }

IoStatus ByteFile::take_owner_and_mode_of(const ByteFile&) { return {}; }

IoStatus ByteFile::set_permission_bits(std::uint32_t) { return {}; }

MemoryFile::MemoryFile(std::string path, std::vector<std::uint8_t> bytes)
    : path_(std::move(path)), bytes_(std::move(bytes)) {}

IoResult<std::size_t> MemoryFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (closed_) return io_fail<std::size_t>(EBADF);
  // Also keeps the subtraction below from wrapping.
  if (offset >= bytes_.size()) return io_ok<std::size_t>(0);
  const std::size_t available = bytes_.size() - static_cast<std::size_t>(offset);
  const std::size_t count = std::min(available, out.size());
  // An empty span may have no storage at all, and memcpy must not be given a
  // null pointer even for no bytes.
  if (count != 0) std::memcpy(out.data(), bytes_.data() + offset, count);
  return io_ok(count);
}

IoStatus MemoryFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> data) {
  if (closed_) return {EBADF};
  if (data.empty()) return {};
  // A wrapped end would lie below offset, and the write could then report success with nothing
  // stored.
  if (offset > UINT64_MAX - data.size()) return {EFBIG};
  const std::uint64_t end = offset + data.size();
  // Like a full disk: overwriting bytes the file already holds always works,
  // growing it works up to the capacity, and the bytes that fit are written
  // before the write fails.
  const std::uint64_t limit = std::max<std::uint64_t>(capacity_, bytes_.size());
  // With capacity 10 and 8 bytes held, 4 bytes at offset 8 end at 12: two are stored, then ENOSPC.
  const std::uint64_t writable_end = std::min(end, limit);
  // A write that starts at or past the limit leaves the size alone; otherwise resize fills a gap
  // before offset with zeros.
  if (writable_end > offset) {
    if (writable_end > bytes_.max_size()) return {EFBIG};
    try {
      if (writable_end > bytes_.size()) bytes_.resize(static_cast<std::size_t>(writable_end));
    } catch (const std::bad_alloc&) {
      return {ENOMEM};
    }
    std::memcpy(bytes_.data() + offset, data.data(), static_cast<std::size_t>(writable_end - offset));
  }
  if (writable_end < end) return {ENOSPC};
  return {};
}

IoResult<std::uint64_t> MemoryFile::size() {
  if (closed_) return io_fail<std::uint64_t>(EBADF);
  return io_ok<std::uint64_t>(bytes_.size());
}

IoStatus MemoryFile::truncate(std::uint64_t length) {
  if (closed_) return {EBADF};
  // Never grows the file: a longer length succeeds and changes nothing.
  if (length < bytes_.size()) bytes_.resize(static_cast<std::size_t>(length));
  return {};
}

IoStatus MemoryFile::flush() {
  if (closed_) return {EBADF};
  return {flush_error_};
}

IoStatus MemoryFile::close() {
  closed_ = true;
  return {};
}

IoResult<FileOwner> ByteFile::owner() const { return io_fail<FileOwner>(ENOTSUP); }

IoStatus ByteFile::give_owner(const FileOwner&) { return {}; }

}  // namespace pakwash
