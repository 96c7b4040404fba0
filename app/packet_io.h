// Buffered access to packet files: a reader that serves record reads at any
// offset from one large buffer, and a writer that collects a new packet and
// writes it in large blocks. Both keep the first error with its errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/byte_file.h"

namespace pakwash {

class PacketReader {
 public:
  static constexpr std::size_t kDefaultBuffer = 1 << 20;

  explicit PacketReader(ByteFile& file, std::size_t buffer_size = kDefaultBuffer);

  // Up to `length` bytes at `offset` (fewer at the end of the file); valid
  // until the next call. Lengths above the buffer size are cut to it.
  IoResult<std::span<const std::uint8_t>> view(std::uint64_t offset, std::size_t length);
  // Reads exactly out.size() bytes at offset into out, or fewer at the end of
  // the file; returns how many.
  IoResult<std::size_t> read(std::uint64_t offset, std::span<std::uint8_t> out);

 private:
  ByteFile& file_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t buffer_start_ = 0;
  std::size_t buffer_length_ = 0;
};

class PacketWriter {
 public:
  static constexpr std::size_t kDefaultBuffer = 1 << 20;

  explicit PacketWriter(ByteFile& file, std::size_t buffer_size = kDefaultBuffer);

  IoStatus append(std::span<const std::uint8_t> bytes);
  // Copies [offset, offset + length) of the reader's file to the output.
  IoStatus append_from(PacketReader& reader, std::uint64_t offset, std::uint64_t length);
  // Writes what is buffered, then puts the file on stable storage.
  IoStatus finish();
  const std::string& path() const { return file_.path(); }

 private:
  IoStatus drain();

  ByteFile& file_;
  std::vector<std::uint8_t> buffer_;
  std::size_t pending_ = 0;
  std::uint64_t file_offset_ = 0;
  IoStatus error_;
};

}  // namespace pakwash
