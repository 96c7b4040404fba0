/*
 * Serves byte ranges of a packet from one buffer and gathers output in another, so that many small
 * pieces cost few file calls. PacketReader::read and append_from loop over view, which returns no
 * more than one buffer at a time. Output goes out in order and must end with finish, because
 * append leaves bytes pending. The first write error stays in error_ and stops further writing.
 */
#include "app/packet_io.h"

#include <algorithm>
#include <cstring>

namespace pakwash {

// The minimum of 64 bytes lets a 24-byte header fit in a single view.
PacketReader::PacketReader(ByteFile& file, std::size_t buffer_size)
    : file_(file), buffer_(std::max<std::size_t>(buffer_size, 64)) {}

IoResult<std::span<const std::uint8_t>> PacketReader::view(std::uint64_t offset, std::size_t length) {
  length = std::min(length, buffer_.size());
  // Comparing offset first keeps the unsigned subtraction from wrapping. With 100 bytes held from
  // 1000, a view of 40 at 1050 is inside (50 + 40 <= 100), one of 60 is not.
  const bool inside = offset >= buffer_start_ && offset - buffer_start_ + length <= buffer_length_;
  if (!inside) {
    // Refill from offset; one large read serves the records that follow.
    auto got = file_.read_at(offset, buffer_);
    if (!got.ok()) {
      // A failed read may have overwritten part of the buffer, so its old contents no longer
      // count.
      buffer_length_ = 0;
      return io_fail<std::span<const std::uint8_t>>(got.error);
    }
    buffer_start_ = offset;
    buffer_length_ = got.value;
  }
  const std::size_t start = static_cast<std::size_t>(offset - buffer_start_);
  const std::size_t available = buffer_length_ > start ? buffer_length_ - start : 0;
  return io_ok(std::span<const std::uint8_t>(buffer_.data() + start, std::min(length, available)));
}

IoResult<std::size_t> PacketReader::read(std::uint64_t offset, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    auto part = view(offset + done, out.size() - done);
    if (!part.ok()) return io_fail<std::size_t>(part.error);
    // An empty view means the end of the file; the caller sees it as a count below out.size().
    if (part.value.empty()) break;
    std::memcpy(out.data() + done, part.value.data(), part.value.size());
    done += part.value.size();
  }
  return io_ok(done);
}

PacketWriter::PacketWriter(ByteFile& file, std::size_t buffer_size)
    : file_(file), buffer_(std::max<std::size_t>(buffer_size, 64)) {}

IoStatus PacketWriter::drain() {
  if (!error_.ok() || pending_ == 0) return error_;
  error_ = file_.write_at(file_offset_, std::span<const std::uint8_t>(buffer_.data(), pending_));
  if (error_.ok()) {
    file_offset_ += pending_;
    pending_ = 0;
  }
  return error_;
}

IoStatus PacketWriter::append(std::span<const std::uint8_t> bytes) {
  if (!error_.ok()) return error_;
  while (!bytes.empty()) {
    // Draining only a full buffer leaves room for at least one byte, so each round makes progress.
    if (pending_ == buffer_.size() && !drain().ok()) return error_;
    const std::size_t n = std::min(bytes.size(), buffer_.size() - pending_);
    std::memcpy(buffer_.data() + pending_, bytes.data(), n);
    pending_ += n;
    bytes = bytes.subspan(n);
  }
  return error_;
}

IoStatus PacketWriter::append_from(PacketReader& reader, std::uint64_t offset, std::uint64_t length) {
  while (length > 0 && error_.ok()) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer_.size()));
    auto part = reader.view(offset, want);
    // A read failure goes to the caller alone; error_ is kept for the output side.
    if (!part.ok()) return IoStatus{part.error};
    if (part.value.empty()) break;  // the caller never asks beyond the end of the file
    append(part.value);
    offset += part.value.size();
    length -= part.value.size();
  }
  return error_;
}

IoStatus PacketWriter::finish() {
  if (!drain().ok()) return error_;
  error_ = file_.flush();
  return error_;
}

}  // namespace pakwash
