// The deletion rules: address lines, allusers and gooduser, with their type
// lists, decide whether a record is deleted for who sent it and its type.
//
// The rules are taken from the profile in memory once per run (the first
// record builds them; reset_deletion_rules forgets them) and answer exactly
// what reading the section afresh for every record answers, including the
// numbers unknown network names get (fuzz/support/rules_afresh.h keeps that
// reading, as the measure of the fast path).
#pragma once

#include <cstdint>
#include <string>

#include "app/packet/message_record.h"
#include "app/rules/sender.h"
#include "app/run/run_context.h"

namespace pakwash {

// The section walk stops at its first empty line and after this many lines.
inline constexpr int kSectionWalkMax = 500;

// 1: delete; the record's copy is in the check file, the deletion was shown
// and paused on. 0: keep (also when left Shift is held, or the copy could not
// be written).
int should_delete(const RunContext& run, const MessageRecord& record);

// Whether the rules condemn the record: the first address line that matches
// the sender, or else allusers, lists its type, and gooduser does not protect
// the sender. sender gets the sender as the deletion message shows it; when
// the profile has neither an address line nor allusers, nothing can be
// condemned and the sender is not looked for (sender and the network-name
// list stay as they were).
bool judge_deletion(const MessageRecord& record, Sender& sender);

// Forgets the rules taken from the profile; the next record takes them anew.
void reset_deletion_rules();

}  // namespace pakwash
