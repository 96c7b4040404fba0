/*
 * Splits a packet into records by adding up their declared sizes from the front. walk_packet stops
 * at the first record that does not fit, and what is left becomes the tail. The results are views
 * into the packet, so its storage must outlive them.
 */
#include "fuzz/support/packet_walk.h"

#include <algorithm>

namespace pakwash::fuzz {

WalkedPacket walk_packet(std::span<const std::uint8_t> packet) {
  WalkedPacket walked;
  std::size_t offset = 0;
  while (offset < packet.size()) {
    const std::size_t remaining = packet.size() - offset;
    if (remaining < 24) break;
    const std::span<const std::uint8_t> head = packet.subspan(offset, 24);
    const std::uint64_t list_count = static_cast<std::uint64_t>(head[12] | head[13] << 8);
    const std::uint64_t body_length = static_cast<std::uint64_t>(head[18]) | static_cast<std::uint64_t>(head[19]) << 8 |
                                      static_cast<std::uint64_t>(head[20]) << 16 |
                                      static_cast<std::uint64_t>(head[21]) << 24;
    // Summed in 64 bits, since 24 + 2 * 65535 + 4294967295 is past the 32-bit range. The extent is
    // at least 24, so the loop moves on with each record.
    const std::uint64_t extent = 24 + 2 * list_count + body_length;
    if (extent > remaining) break;
    walked.records.push_back(WalkedRecord{offset, packet.subspan(offset, static_cast<std::size_t>(extent))});
    offset += static_cast<std::size_t>(extent);
  }
  walked.tail = packet.subspan(offset);
  return walked;
}

bool same_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace pakwash::fuzz
