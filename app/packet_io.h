// Buffered access to packet files: a reader that serves whole records at any
// offset from one large buffer (grown for a record larger than it), and a
// writer that collects a new packet and writes it in large blocks. The writer
// keeps its first error with its errno; read and write failures stay apart.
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

  // Up to `length` bytes at `offset`, fewer only at the end of the file. The
  // view is whole however long it is: the buffer grows to hold it. Callers
  // bound `length` by the bytes the file really holds, never by a header
  // alone. Valid until the next call.
  [[nodiscard]] IoResult<std::span<const std::uint8_t>> view(std::uint64_t offset, std::size_t length);
  const std::string& path() const { return file_.path(); }

 private:
  ByteFile& file_;
  std::vector<std::uint8_t> buffer_;
  std::size_t block_size_;
  std::uint64_t buffer_start_ = 0;
  std::size_t buffer_length_ = 0;
};

class PacketWriter {
 public:
  static constexpr std::size_t kDefaultBuffer = 1 << 20;

  explicit PacketWriter(ByteFile& file, std::size_t buffer_size = kDefaultBuffer);

  // Appends bytes; a failure is kept (sticky) and later appends do nothing.
  [[nodiscard]] IoStatus append(std::span<const std::uint8_t> bytes);
  // Appends a whole record: its header bytes (as given, with a new
  // body_length), its destination list and its body.
  [[nodiscard]] IoStatus append_record(std::span<const std::uint8_t> header, std::span<const std::uint8_t> systems,
                                       std::span<const std::uint8_t> body);
  // Copies [offset, offset + length) of `source` to the output, reading
  // straight into the writer's buffer. A read failure is returned here; a
  // write failure is kept in status().
  [[nodiscard]] IoStatus append_range(ByteFile& source, std::uint64_t offset, std::uint64_t length);
  // Writes what is buffered, then puts the file on stable storage.
  [[nodiscard]] IoStatus finish();
  IoStatus status() const { return error_; }
  const std::string& path() const { return file_.path(); }

 private:
  IoStatus drain();
  void advance(std::size_t written);

  // Written bytes are handed on for writing out in steps of this size.
  static constexpr std::uint64_t kWritebackStep = 4 << 20;

  ByteFile& file_;
  std::vector<std::uint8_t> buffer_;
  std::size_t pending_ = 0;
  std::uint64_t file_offset_ = 0;
  std::uint64_t writeback_from_ = 0;  // the written bytes from here on are not handed on yet
  IoStatus error_;
};

}  // namespace pakwash
