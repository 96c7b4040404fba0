#include "app/pass/pass_decision.h"

#include "app/copy/copy_step.h"
#include "app/handlers/wnetd.h"
#include "app/rules/deletion_rules.h"
#include "app/rules/duplicates.h"
#include "app/run/deletion_counts.h"
#include "app/run/run_log.h"

namespace pakwash {

Decision PassDecision::decide(const MessageRecord& record) {
  ++records_;
  const Decision decision = decide_record(record);
  remember_if_stayed(record, decision, copy_mode_);
  return decision;
}

Decision PassDecision::decide_record(const MessageRecord& record) {
  const net_header_rec& h = record.header;
  if (should_delete(run_, record)) {
    count_deletion(run_.counters, h);
    if (fpLog.is_open()) {
      fpLog.printf("Kilt %5u@%-5u type %5u/%-5u len=%5ub\n", h.from_user, h.from_system, h.main_type, h.minor_type,
                   h.body_length);
    }
    return Decision{Fate::Deleted, {}, {}};
  }
  // A duplicate is never offered to a handler: it is decided before them.
  if (take_duplicate(run_, record, records_)) {
    count_deletion(run_.counters, h);
    return Decision{Fate::Deleted, {}, {}};
  }
  if ((h.main_type == 7 || h.main_type == 26) && WNetD(run_, record)) {
    if (redraw_title_) redraw_title_();
    return Decision{Fate::Handled, {}, {}};
  }
  if (copy_mode_) return write_out_msg(run_, record);
  return Decision{};
}

}  // namespace pakwash
