#include "app/pass/pass_decision.h"

#include "app/copy/copy_step.h"
#include "app/handlers/wnetd.h"
#include "app/pass/verdict_commit.h"
#include "app/rules/deletion_rules.h"
#include "app/rules/duplicates.h"

namespace pakwash {

Decision PassDecision::decide(const MessageRecord& record) {
  ++records_;
  DuplicateLookup lookup;
  const Decision decision = decide_record(record, lookup);
  duplicates_.remember_if_stayed(lookup, record, decision, copy_mode_);
  return decision;
}

// Each decider in its turn; a deletion that left Shift cancels, or whose copy
// can't be written, leaves the record to the next one.
Decision PassDecision::decide_record(const MessageRecord& record, DuplicateLookup& lookup) {
  const net_header_rec& h = record.header;
  if (const Verdict ruled = rules_.should_delete(run_, record); ruled.deletes()) {
    const Decision decision = commit_verdict(run_, check_, record, ruled);
    if (decision.fate == Fate::Deleted) return decision;
  }
  // A duplicate is never offered to a handler: it is decided before them.
  lookup = duplicates_.look_up_duplicate(record, records_);
  if (lookup.duplicate) {
    const Decision decision = commit_verdict(run_, check_, record, duplicate_verdict(run_.screen, record));
    if (decision.fate == Fate::Deleted) return decision;
  }
  if ((h.main_type == 7 || h.main_type == 26) && handlers_.WNetD(run_, check_, record, explanation_)) {
    if (redraw_title_) redraw_title_();
    return Decision{Fate::Handled, {}, {}};
  }
  if (!copy_mode_) return Decision{};
  const Decision decision = commit_verdict(run_, check_, record, copy_.write_out_msg(run_, record));
  // The stripping counters on the screen are brought up to date, unless the
  // pass ends here on a packet it can't read.
  if (decision.unreadable.ok()) show_strip_counters(run_);
  return decision;
}

}  // namespace pakwash
