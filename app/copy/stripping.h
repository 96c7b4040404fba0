// The stripper: removes what the strip mask names from a message body, in
// place and in one pass, and counts what it removed (ansidel, tagdel,
// pathdel, belldel).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "app/packet/packet.h"

namespace pakwash {

struct StripResult {
  int keep = 1;            // 0: the user title condemns the message
  std::size_t length = 0;  // the body's new length; its old one when condemned
};

// Compacts the body in place; its bytes from `length` on are left over. The
// header gives the log line its fields. A body whose length changed sets
// GlobalChangedFlag, and when ANSI or tag bytes went, the log gets a "From"
// line.
StripResult DoStripping(const net_header_rec& header, std::uint16_t mask, std::span<std::uint8_t> body);

}  // namespace pakwash
