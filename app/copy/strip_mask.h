// The strip kinds that apply to one message: the configured set, less what
// the no-strip type lists (nostrip, nostripansi, nostriptag, nostrippath)
// exempt its type from; nothing for encoded bodies and non-text types.
#pragma once

#include <cstdint>
#include <span>

#include "app/packet/packet.h"

namespace pakwash {

// body is the message's body; it is read only for main type 26, whose body
// begins with the subtype name.
std::uint16_t stripmask(std::uint16_t mask, const net_header_rec& header, std::span<const std::uint8_t> body);

// Forgets the no-strip lists, so that the next run reads its own profile.
void reset_strip_mask();

}  // namespace pakwash
