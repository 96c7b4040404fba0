// Copy mode's step for a record that the rules kept: its strip mask, the
// stripping, the word filter; then kept as it is, kept with a new body, or
// deleted (check file and counts).
#pragma once

#include "app/packet/message_record.h"
#include "app/run/run_context.h"
#include "app/run/verdict.h"

namespace pakwash {

// The copy step's verdict. The body is stripped and censored in one buffer
// that lives for the run; a changed body (any byte differing) comes back as
// Fate::KeptChanged, its span valid until the next call. A condemned record
// is a deletion (Cause::Title or Cause::Word) for the pass to carry out. The
// verdict carries what the stripper removed, which counts once the record
// stays or has left with its copy.
Verdict write_out_msg(RunContext& run, const MessageRecord& record);

// When GlobalChangedFlag is set: clears it and shows the stripping counters
// that are not 0.
void show_strip_counters(RunContext& run);

// Frees the run's body buffer.
void reset_copy_step();

}  // namespace pakwash
