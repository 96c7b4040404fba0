// The network packet format: the 24-byte record header, read and written
// field by field in little-endian order, the record arithmetic, the deleted
// mark and the compressed-packet test.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/byte_file.h"

namespace pakwash {

inline constexpr std::size_t kHeaderSize = 24;
inline constexpr std::uint16_t kDeletedMark = 0xFFFF;

struct net_header_rec {
  std::uint16_t to_system = 0;
  std::uint16_t to_user = 0;
  std::uint16_t from_system = 0;
  std::uint16_t from_user = 0;
  std::uint16_t main_type = 0;
  std::uint16_t minor_type = 0;
  std::uint16_t list_count = 0;
  std::uint32_t time_stamp = 0;
  std::uint32_t body_length = 0;
  std::uint16_t encoding = 0;

  bool operator==(const net_header_rec&) const = default;
};

using HeaderBytes = std::array<std::uint8_t, kHeaderSize>;

net_header_rec decode_header(std::span<const std::uint8_t, kHeaderSize> bytes);
HeaderBytes encode_header(const net_header_rec& header);

// 24 + 2 x list_count + body_length, as the 32-bit sum the counters use.
inline std::uint32_t record_size(const net_header_rec& h) {
  return static_cast<std::uint32_t>(kHeaderSize + std::size_t{2} * h.list_count + h.body_length);
}
// The same sum without wrapping, for positions in the file.
inline std::uint64_t record_extent(const net_header_rec& h) {
  return kHeaderSize + 2ull * h.list_count + h.body_length;
}
inline std::uint64_t body_offset(std::uint64_t record_offset, const net_header_rec& h) {
  return record_offset + kHeaderSize + 2ull * h.list_count;
}
inline std::uint64_t next_record_offset(std::uint64_t record_offset, const net_header_rec& h) {
  return record_offset + record_extent(h);
}

// A packet whose first byte is 0xFE and whose second is 0xFF.
bool is_compressed(std::span<const std::uint8_t> first_bytes);

// Rewrites the header at record_offset with main_type set to the deleted mark;
// every other byte stays as it was.
IoStatus write_deleted_mark(ByteFile& packet, std::uint64_t record_offset, net_header_rec header);

}  // namespace pakwash
