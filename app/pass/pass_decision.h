// The decision of a real pass for each record, in the order the pass takes
// it: the deletion rules, the duplicate filter, then the handlers (main types 7 and 26), then in
// copy mode the copy step (stripping and the word filter).
#pragma once

#include <functional>

#include "app/copy/copy_step.h"
#include "app/handlers/wnetd.h"
#include "app/packet/message_record.h"
#include "app/rules/check_file.h"
#include "app/rules/deletion_rules.h"
#include "app/rules/duplicates.h"
#include "app/rules/explanation.h"
#include "app/run/run_context.h"

namespace pakwash {

class PassDecision final : public RecordStep {
 public:
  // redraw_title puts the title line and the packet length back after a
  // handler ran (it cleared the screen). The handlers report their offers
  // to `explanation`.
  PassDecision(RunContext& run, CheckFile& check, Explanation& explanation, DeletionRules& rules,
               DuplicateFilter& duplicates, HandlerDispatch& handlers, CopyStep& copy, bool copy_mode,
               std::function<void()> redraw_title)
      : run_(run),
        check_(check),
        explanation_(explanation),
        rules_(rules),
        duplicates_(duplicates),
        handlers_(handlers),
        copy_(copy),
        copy_mode_(copy_mode),
        redraw_title_(std::move(redraw_title)) {}

  Decision decide(const MessageRecord& record) override;

 private:
  Decision decide_record(const MessageRecord& record, DuplicateLookup& lookup);

  RunContext& run_;
  CheckFile& check_;
  Explanation& explanation_;
  DeletionRules& rules_;
  DuplicateFilter& duplicates_;
  HandlerDispatch& handlers_;
  CopyStep& copy_;
  std::uint32_t records_ = 0;  // whole records decided so far, as the pass numbers them
  bool copy_mode_;
  std::function<void()> redraw_title_;
};

}  // namespace pakwash
