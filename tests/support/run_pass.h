// One walk of a PacketPass over the packet from offset 0 to its end, for the
// tests of the walk.
#pragma once

#include <cstdint>

#include "app/pass/packet_pass.h"

namespace pakwash {

inline PassResult run_pass(RunContext& run, ByteFile& packet, std::uint64_t packet_length, PacketWriter* writer,
                           RecordStep& step) {
  CheckFile check;   // the walk's own: these steps copy nothing
  Explanation none;  // the walk's tests ask for no explanation
  PacketPass packet_pass(run, check, packet, packet_length, writer, step, none);
  return packet_pass.walk();
}

}  // namespace pakwash
