// The records of a packet as the fuzz targets' oracle sees them, worked out
// from the byte layout alone (24-byte header, 2 x list_count bytes of
// systems, body_length bytes of body) rather than with the program's reader:
// whole records in order, then the damaged tail, if any, that the pass must
// carry unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pakwash::fuzz {

struct WalkedRecord {
  std::size_t offset = 0;
  std::span<const std::uint8_t> bytes;  // the whole record

  std::uint16_t main_type() const { return field16(8); }
  std::uint16_t list_count() const { return field16(12); }
  std::uint16_t encoding() const { return field16(22); }
  std::uint32_t body_length() const {
    return static_cast<std::uint32_t>(bytes[18] | bytes[19] << 8 | bytes[20] << 16) |
           static_cast<std::uint32_t>(bytes[21]) << 24;
  }
  std::span<const std::uint8_t> systems() const { return bytes.subspan(24, 2u * list_count()); }
  std::span<const std::uint8_t> body() const { return bytes.subspan(24 + 2u * list_count()); }

 private:
  std::uint16_t field16(std::size_t at) const { return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8); }
};

struct WalkedPacket {
  std::vector<WalkedRecord> records;
  // A fragment shorter than a header, or a last record whose declared size
  // runs past the end; empty when the packet ends on a record boundary.
  std::span<const std::uint8_t> tail;
};

WalkedPacket walk_packet(std::span<const std::uint8_t> packet);

bool same_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace pakwash::fuzz
