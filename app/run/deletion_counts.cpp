/*
 * Adds a deleted record to the totals before drawing them, so the screen's figures already include
 * it.
 */
#include "app/run/deletion_counts.h"

#include "support/dvideo.h"

namespace pakwash {

void count_deletion(Counters& counters, Screen& screen, const net_header_rec& header) {
  ++counters.msgdel;
  counters.bytesdel += record_size(header);
  screen.dprintf(49, 11, 0x1F, "%3d", counters.msgdel);
  screen.dprintf(59, 11, 0x1F, "%8lu", static_cast<unsigned long>(counters.bytesdel));
}

}  // namespace pakwash
