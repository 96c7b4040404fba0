// The walk over the records of one packet: the delay, the progress bar and
// the record's fields on the screen, and for each whole record the one
// decision what becomes of it, carried out. In copy mode the new packet is
// written only from the first record that changes; a pass in which nothing
// changes writes nothing.
#pragma once

#include <cstdint>

#include "app/packet/message_record.h"
#include "app/packet/packet_io.h"
#include "platform/byte_file.h"

namespace pakwash {

struct [[nodiscard]] PassResult {
  bool ok = true;                  // false: a read or write failed (already shown)
  std::uint32_t headers_read = 0;  // records walked, deleted ones included
  bool rewritten = false;          // copy mode: the new packet differs from the old
};

// Walks the packet from offset 0 to its end. writer is the new packet in copy
// mode, null in marking mode.
PassResult run_pass(ByteFile& packet, std::uint64_t packet_length, PacketWriter* writer, RecordStep& step);

// The progress bar: fills cells up to `cells` (at most 20) when it grows.
void advance_progress_bar(int cells);

}  // namespace pakwash
