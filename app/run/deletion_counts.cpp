/*
 * Adds a deleted record to the shared totals and redraws both numbers in place.
 */
#include "app/run/deletion_counts.h"

#include "app/run/shared_state.h"
#include "support/dvideo.h"

namespace pakwash {

void count_deletion(const net_header_rec& header) {
  ++msgdel;
  bytesdel += record_size(header);
  // The columns fit screen_init's "Deleted" text at column 41: 41 + 8 is 49, and 49 + 3 + 7 is 59.
  dprintf(49, 11, 0x1F, "%3d", msgdel);
  dprintf(59, 11, 0x1F, "%8lu", static_cast<unsigned long>(bytesdel));
}

}  // namespace pakwash
