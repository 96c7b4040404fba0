// Writes the bench's packet: records of the tools' traffic mix, streamed to
// the file one at a time, until the packet reaches the size asked for.
#pragma once

#include <cstdint>
#include <string>

namespace pakwash::bench {

struct PacketFacts {
  std::uint64_t bytes = 0;
  std::uint64_t records = 0;
};

// Writes at least `size` bytes (the record that crosses the size is written
// whole). Throws std::runtime_error with the path when a write fails.
PacketFacts write_packet(const std::string& path, std::uint64_t size, std::uint32_t seed);

}  // namespace pakwash::bench
