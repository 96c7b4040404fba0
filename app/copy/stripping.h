// The stripper: removes what the strip mask names from a message body, in
// place and in one pass, and says what it removed (the bytes that ansidel,
// tagdel, pathdel and belldel count, and the log line); the copy step applies
// that once it knows that the message stays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "app/copy/strip_scan.h"
#include "app/packet/packet.h"
#include "app/rules/explanation.h"
#include "app/rules/user_titles.h"
#include "app/run/run_context.h"

namespace pakwash {

struct StripResult {
  int keep = 1;            // 0: the user title condemns the message
  std::size_t length = 0;  // the body's new length; its old one when condemned
  // What went, up to the point where a condemning title stopped the walk.
  StripTally removed;
  // The body's length changed: GlobalChangedFlag is due (never when
  // condemned).
  bool changed = false;
  // Condemned: where the title that condemned it stands in the body as the
  // walk left it, for the message line.
  std::size_t title_at = 0;
  std::size_t title_length = 0;

  // The log gets a "From" line: the length changed and ANSI or tag bytes went.
  bool logs() const { return changed && (removed.ansi != 0 || removed.tag != 0); }
};

// The scans of one mask for the stripper's walk: the walk goes on with the
// second from the body's first CR on, whose rule has nothing more to do then.
struct MaskScans {
  std::uint16_t mask = 0;
  StripScan whole{0};
  StripScan past_cr{0};
  MaskScans() { past_cr.forget('\r'); }
};

// The stripper of one run, with what it keeps from one body to the next:
// the scans of the last mask (consecutive records mostly share their mask,
// and a scan depends on the mask alone) and the user-title lists.
class Stripper {
 public:
  // Compacts the body in place; its bytes from `length` on are left over. It
  // touches no counter, flag or log; `explanation` hears of each removal as
  // it happens.
  //
  // `from` is where the walk starts: a place before which no byte can start
  // a change under the mask or needs translating (StripScan::first_stop), so
  // that the walk would pass over every byte before it as it is.
  StripResult DoStripping(const RunContext& run, Explanation& explanation, std::uint16_t mask,
                          std::span<std::uint8_t> body, std::size_t from = 0);

  // The strip scan of the mask, for the copy step's look at where stripping
  // would start: the walk's own, which the stripping then finds made.
  const StripScan& scan_for(std::uint16_t mask) { return scans_for(mask).whole; }

 private:
  const MaskScans& scans_for(std::uint16_t mask);

  MaskScans scans_;  // the last mask's, for the walk and the copy step alike
  UserTitles titles_;
};

// The "From" line of a stripped message (with its "\n"), for a result whose
// logs() holds.
std::string strip_log_line(const net_header_rec& header, const StripResult& result);

}  // namespace pakwash
