// Copy mode's step for a record that the rules kept: its strip mask, the
// stripping, the word filter; then kept as it is, kept with a new body, or
// deleted (check file and counts).
#pragma once

#include "app/packet/message_record.h"
#include "app/run/run_context.h"

namespace pakwash {

// The body is stripped and censored in one buffer that lives for the run;
// a changed body (any byte differing) comes back as Fate::KeptChanged, its
// span valid until the next call. A condemned record is Fate::Deleted once
// its copy is in the check file; when the copy cannot be written it stays as
// it was (Fate::Kept). The stripping counters on the screen are brought up to
// date before it returns.
Decision write_out_msg(RunContext& run, const MessageRecord& record);

// When GlobalChangedFlag is set: clears it and shows the stripping counters
// that are not 0.
void show_strip_counters();

// Frees the run's body buffer.
void reset_copy_step();

}  // namespace pakwash
