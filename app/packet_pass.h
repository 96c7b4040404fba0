// The pass over the records of one packet: progress, the record's fields on
// the screen, and for each record the decision what becomes of it; in copy
// mode the new packet is written as it goes.
#pragma once

#include <cstdint>

#include "app/packet_io.h"
#include "platform/byte_file.h"

namespace pakwash {

struct PassResult {
  bool ok = true;                    // false: a read or write failed (already shown)
  std::uint32_t headers_read = 0;    // records walked, deleted ones included
};

// Walks the packet from offset 0 to its end. writer is the new packet in copy
// mode, null in marking mode.
PassResult run_pass(ByteFile& packet, std::uint64_t packet_length, PacketWriter* writer);

// The progress bar: fills cells up to `cells` (at most 20) when it grows.
void advance_progress_bar(int cells);

}  // namespace pakwash
