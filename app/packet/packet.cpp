/*
 * Turns the 24 header bytes into a net_header_rec and back through small little-endian helpers, so
 * the result depends on neither the host's byte order nor struct padding. decode_header and
 * encode_header use the same offsets and must change together: write_deleted_mark relies on this
 * to put the other fields back unchanged.
 */
#include "app/packet/packet.h"

namespace pakwash {

namespace {

std::uint16_t get16(std::span<const std::uint8_t, kHeaderSize> b, std::size_t at) {
  // Low byte first: the bytes 0x34 0x12 give 0x1234.
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t get32(std::span<const std::uint8_t, kHeaderSize> b, std::size_t at) {
  // Each byte is widened before its shift, since a byte of 0x80 or more shifted left by 24 as an
  // int would run into the sign bit.
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
void put16(HeaderBytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(HeaderBytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

net_header_rec decode_header(std::span<const std::uint8_t, kHeaderSize> b) {
  net_header_rec h;
  h.to_system = get16(b, 0);
  h.to_user = get16(b, 2);
  h.from_system = get16(b, 4);
  h.from_user = get16(b, 6);
  h.main_type = get16(b, 8);
  h.minor_type = get16(b, 10);
  h.list_count = get16(b, 12);
  // The two 32-bit fields take four bytes each, so the offsets go 14, 18, 22.
  h.time_stamp = get32(b, 14);
  h.body_length = get32(b, 18);
  h.encoding = get16(b, 22);
  return h;
}

HeaderBytes encode_header(const net_header_rec& h) {
  HeaderBytes b{};
  put16(b, 0, h.to_system);
  put16(b, 2, h.to_user);
  put16(b, 4, h.from_system);
  put16(b, 6, h.from_user);
  put16(b, 8, h.main_type);
  put16(b, 10, h.minor_type);
  put16(b, 12, h.list_count);
  put32(b, 14, h.time_stamp);
  put32(b, 18, h.body_length);
  put16(b, 22, h.encoding);
  return b;
}

bool is_compressed(std::span<const std::uint8_t> first_bytes) {
  // The size is tested first, so an empty or one-byte input gives false without being read.
  return first_bytes.size() >= 2 && first_bytes[0] == 0xFE && first_bytes[1] == 0xFF;
}

// The mark rewrites the whole header from the copy held in memory; since the
// header was decoded from these very bytes, only bytes 8 and 9 change.
IoStatus write_deleted_mark(ByteFile& packet, std::uint64_t record_offset, net_header_rec header) {
  // The header came by value, so the caller's copy keeps its real main type.
  header.main_type = kDeletedMark;
  const HeaderBytes bytes = encode_header(header);
  return packet.write_at(record_offset, bytes);
}

}  // namespace pakwash
