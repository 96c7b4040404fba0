// The deletion rules: address lines, allusers and gooduser, with their type
// lists, decide whether a record is deleted for who sent it and its type.
//
// The rules are taken from the profile in memory once per run (the first
// record builds them; the next run is a new DeletionRules) and answer exactly
// what reading the section afresh for every record answers, including the
// numbers unknown network names get (fuzz/support/rules_afresh.h keeps that
// reading, as the measure of the fast path).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/packet/message_record.h"
#include "app/rules/explanation.h"
#include "app/rules/sender.h"
#include "app/run/run_context.h"
#include "app/run/verdict.h"

namespace pakwash {

// The section walk stops at its first empty line and after this many lines.
inline constexpr int kSectionWalkMax = 500;

class RuleSet;

// The deletion rules of one run, made by the driver.
class DeletionRules {
 public:
  // `explanation`: the run's, told which profile lines decided.
  explicit DeletionRules(Explanation& explanation);
  ~DeletionRules();
  DeletionRules(const DeletionRules&) = delete;
  DeletionRules& operator=(const DeletionRules&) = delete;

  // The rules' verdict: Fate::Deleted (Cause::Rules) with the deletion's
  // message line when they condemn the record, else Fate::Kept. The
  // deletion is carried out by the pass (commit_verdict).
  Verdict should_delete(RunContext& run, const MessageRecord& record);

  // Whether the rules condemn the record: the first address line that
  // matches the sender, or else allusers, lists its type, and gooduser does
  // not protect the sender. sender gets the sender as the deletion message
  // shows it; when the profile has neither an address line nor allusers,
  // nothing can be condemned and the sender is not looked for (sender and
  // the network-name list stay as they were).
  bool judge_deletion(RunContext& run, const MessageRecord& record, Sender& sender);

 private:
  Explanation& explanation_;
  std::unique_ptr<RuleSet> rules_;  // taken from the profile by the first record judged
  Sender current_sender_;           // storage reused from record to record
};

}  // namespace pakwash
