// The one place where a verdict is carried out: a deletion's Shift check,
// its copy to the check file, its message line, its pause, its count and its
// log line, and what the stripper did to a record that stays.
#pragma once

#include "app/packet/message_record.h"
#include "app/rules/check_file.h"
#include "app/run/run_context.h"
#include "app/run/verdict.h"

namespace pakwash {

// A verdict that deletes becomes Fate::Deleted once the record's copy is in
// the check file; when left Shift cancels it (the rules' and the duplicate
// filter's deletions) or the copy can't be written, the record stays as it
// was (Fate::Kept, nothing counted). Any other verdict's decision stands, and
// the stripper's tally and log line count for a record the copy step keeps.
Decision commit_verdict(RunContext& run, CheckFile& check, const MessageRecord& record, const Verdict& verdict);

}  // namespace pakwash
