#include "app/packet/packet_io.h"

#include <algorithm>
#include <cstring>

#include "support/messages.h"

namespace pakwash {

PacketReader::PacketReader(ByteFile& file, std::size_t buffer_size)
    : file_(file), buffer_(std::max<std::size_t>(buffer_size, 64)), block_size_(buffer_.size()) {}

IoResult<std::span<const std::uint8_t>> PacketReader::view(std::uint64_t offset, std::size_t length) {
  const bool inside = offset >= buffer_start_ && offset - buffer_start_ + length <= buffer_length_;
  if (!inside) {
    // Refill from offset; one large read serves the records that follow. A
    // record larger than the buffer gets a buffer of its own size, so that
    // it is whole; memory follows the largest record, not the packet.
    if (length > buffer_.size()) {
      safe_allocate(length, "packet record", [&] { buffer_.resize(length); });
    }
    const std::size_t want = std::max(length, std::min(block_size_, buffer_.size()));
    auto got = file_.read_at(offset, std::span<std::uint8_t>(buffer_.data(), want));
    if (!got.ok()) {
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

std::span<std::uint8_t> PacketReader::lend(const MessageRecord& record) {
  // The bytes are the buffer's own (the last view): the same memory, writable.
  const std::size_t start = static_cast<std::size_t>(record.bytes.data() - buffer_.data());
  buffer_length_ = 0;
  return std::span<std::uint8_t>(buffer_.data() + start, record.bytes.size());
}

IoStatus PacketReader::restore(const MessageRecord& record) {
  const std::size_t start = static_cast<std::size_t>(record.bytes.data() - buffer_.data());
  const std::span<std::uint8_t> bytes(buffer_.data() + start, record.bytes.size());
  auto got = file_.read_at(record.offset, bytes);
  if (!got.ok()) return got.status();
  if (got.value != bytes.size()) return IoStatus{EIO};  // the file shrank under the pass
  return {};
}

IoResult<bool> PacketReader::same_as_packet(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> piece(std::min<std::size_t>(bytes.size(), 64 << 10));
  while (!bytes.empty()) {
    const std::size_t want = std::min(bytes.size(), piece.size());
    auto got = file_.read_at(offset, std::span<std::uint8_t>(piece.data(), want));
    if (!got.ok()) return io_fail<bool>(got.error);
    if (got.value == 0) return io_fail<bool>(EIO);  // the file shrank under the pass
    if (std::memcmp(piece.data(), bytes.data(), got.value) != 0) return io_ok(false);
    offset += got.value;
    bytes = bytes.subspan(got.value);
  }
  return io_ok(true);
}

std::optional<MessageRecord> PacketItem::record() const {
  if (kind == Kind::End || kind == Kind::Fragment) return std::nullopt;
  MessageRecord record;
  record.offset = offset;
  record.header = header;
  record.bytes = bytes;
  if (kind != Kind::Record) {
    // What there is of the body; a record cut short before its body has
    // none to show.
    const std::uint64_t body = kHeaderSize + 2ull * header.list_count;
    if (bytes.size() < body) return std::nullopt;
    record.header.body_length = static_cast<std::uint32_t>(bytes.size() - body);
  }
  return record;
}

IoResult<PacketItem> PacketCursor::next() {
  PacketItem item;
  item.offset = offset_;
  if (ended_) return io_ok(item);
  std::uint64_t remaining = length_ > offset_ ? length_ - offset_ : 0;
  auto head = reader_.view(offset_, kHeaderSize);
  if (!head.ok()) return io_fail<PacketItem>(head.error);
  if (head.value.empty()) {
    ended_ = true;
    return io_ok(item);
  }
  if (head.value.size() < kHeaderSize) {
    ended_ = tail_ = true;
    item.kind = PacketItem::Kind::Fragment;
    item.bytes = head.value;
    return io_ok(item);
  }
  item.header = decode_header(head.value.first<kHeaderSize>());
  item.extent = record_extent(item.header);
  if (item.extent > remaining) {
    // The header promises more than the length: perhaps the file has grown
    // since (another program appends), and the record is whole now.
    auto fresh = reader_.fresh_length();
    if (!fresh.ok()) return io_fail<PacketItem>(fresh.error);
    if (fresh.value > length_) {
      length_ = fresh.value;
      remaining = length_ - offset_;
    }
  }
  if (item.extent > remaining) {
    // The header promises more bytes than the file holds.
    auto tail = reader_.view(offset_, static_cast<std::size_t>(remaining));
    if (!tail.ok()) return io_fail<PacketItem>(tail.error);
    ended_ = tail_ = true;
    item.kind = PacketItem::Kind::CutShort;
    item.bytes = tail.value;
    return io_ok(item);
  }
  auto whole = reader_.view(offset_, static_cast<std::size_t>(item.extent));
  if (!whole.ok()) return io_fail<PacketItem>(whole.error);
  item.bytes = whole.value;
  if (whole.value.size() < item.extent) {
    ended_ = tail_ = true;
    item.kind = PacketItem::Kind::Shrunk;
    return io_ok(item);
  }
  item.kind = PacketItem::Kind::Record;
  offset_ += item.extent;
  return io_ok(item);
}

bool PacketCursor::resume() {
  if (tail_) return false;
  ended_ = false;
  return true;
}

PacketWriter::PacketWriter(ByteFile& file, std::size_t buffer_size)
    : file_(file), buffer_(std::max<std::size_t>(buffer_size, 64)) {}

IoStatus PacketWriter::drain() {
  if (!error_.ok() || pending_ == 0) return error_;
  error_ = file_.write_at(file_offset_, std::span<const std::uint8_t>(buffer_.data(), pending_));
  if (error_.ok()) {
    advance(pending_);
    pending_ = 0;
  }
  return error_;
}

void PacketWriter::advance(std::size_t written) {
  file_offset_ += written;
  // The new packet is flushed before it replaces the packet: what is written
  // starts on its way to the disk at once, so that the flush at the end does
  // not wait for all of it.
  if (file_offset_ - writeback_from_ >= kWritebackStep) {
    file_.start_writeback(writeback_from_, file_offset_ - writeback_from_);
    writeback_from_ = file_offset_;
  }
}

IoStatus PacketWriter::append(std::span<const std::uint8_t> bytes) {
  if (!error_.ok() || bytes.empty()) return error_;
  if (bytes.size() >= buffer_.size()) {
    // A large piece goes to the file as it is, without a trip through the buffer.
    if (!drain().ok()) return error_;
    error_ = file_.write_at(file_offset_, bytes);
    if (error_.ok()) advance(bytes.size());
    return error_;
  }
  if (buffer_.size() - pending_ < bytes.size() && !drain().ok()) return error_;
  std::memcpy(buffer_.data() + pending_, bytes.data(), bytes.size());
  pending_ += bytes.size();
  return error_;
}

IoStatus PacketWriter::append_record(std::span<const std::uint8_t> header, std::span<const std::uint8_t> systems,
                                     std::span<const std::uint8_t> body) {
  if (!append(header).ok()) return error_;
  if (!append(systems).ok()) return error_;
  return append(body);
}

IoStatus PacketWriter::append_range(ByteFile& source, std::uint64_t offset, std::uint64_t length) {
  // A long range is copied inside the system where it can be, without a
  // trip through the process; a short one costs less the ordinary way.
  if (length >= kCopyInSystemFrom && error_.ok() && drain().ok()) {
    const std::uint64_t copied = file_.copy_from(source, offset, file_offset_, length);
    if (copied > 0) advance(static_cast<std::size_t>(copied));
    offset += copied;
    length -= copied;
  }
  while (length > 0 && error_.ok()) {
    if (pending_ == buffer_.size() && !drain().ok()) break;
    const std::size_t room = buffer_.size() - pending_;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, room));
    auto got = source.read_at(offset, std::span<std::uint8_t>(buffer_.data() + pending_, want));
    if (!got.ok()) return got.status();
    if (got.value == 0) return IoStatus{EIO};  // the range was promised by the file's length
    pending_ += got.value;
    offset += got.value;
    length -= got.value;
  }
  return {};
}

void PacketWriter::continue_at_end() {
  if (!error_.ok() || pending_ != 0) return;
  const IoResult<std::uint64_t> size = file_.size();
  if (!size.ok()) {
    error_ = size.status();
    return;
  }
  file_offset_ = std::max(file_offset_, size.value);
  writeback_from_ = file_offset_;
}

IoStatus PacketWriter::finish() {
  if (!drain().ok()) return error_;
  error_ = file_.flush();
  return error_;
}

}  // namespace pakwash
