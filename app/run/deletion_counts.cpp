#include "app/run/deletion_counts.h"

#include "support/dvideo.h"

namespace pakwash {

void count_deletion(Counters& counters, const net_header_rec& header) {
  ++counters.msgdel;
  counters.bytesdel += record_size(header);
  dprintf(49, 11, 0x1F, "%3d", counters.msgdel);
  dprintf(59, 11, 0x1F, "%8lu", static_cast<unsigned long>(counters.bytesdel));
}

}  // namespace pakwash
