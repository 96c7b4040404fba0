// The count of deleted records and their bytes, and where the screen shows
// them. Both the deletion rules and the copy step delete.
#pragma once

#include "app/packet/packet.h"
#include "app/run/run_context.h"

namespace pakwash {

// msgdel + 1, bytesdel + the record's size (as the header gives it on entry),
// and both on the screen.
void count_deletion(Counters& counters, Screen& screen, const net_header_rec& header);

}  // namespace pakwash
