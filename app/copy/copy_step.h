// Copy mode's step for a record that the rules kept: its strip mask, the
// stripping, the word filter; then kept as it is, kept with a new body, or
// deleted (check file and counts).
#pragma once

#include <cstdint>
#include <vector>

#include "app/copy/strip_mask.h"
#include "app/copy/stripping.h"
#include "app/copy/word_filter.h"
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
class CopyStep {
 public:
  // `explanation`: the run's, told what the step does to each record.
  explicit CopyStep(Explanation& explanation) : explanation_(&explanation) {}

  Verdict write_out_msg(RunContext& run, const MessageRecord& record);

  // The run's word table, which the start-up loads.
  WordFilter& words() { return words_; }

  // The strip words as the screen last showed them, so that a record with
  // the same mask draws nothing.
  struct ShownWords {
    bool valid = false;
    std::uint16_t mask = 0;
    std::uint16_t cells[60] = {};  // columns 4 to 63 of the words' row
  };

 private:
  Explanation* explanation_;  // a pointer, so that a test can start a step afresh by assignment
  // One buffer for the whole run, as large as the largest body so far:
  // bodies of any length are stripped whole, and once it has grown no
  // message allocates.
  std::vector<std::uint8_t> body_buffer_;
  ShownWords shown_words_;
  NoStripLists nostrip_lists_;
  Stripper stripper_;
  WordFilter words_;
};

// When GlobalChangedFlag is set: clears it and shows the stripping counters
// that are not 0.
void show_strip_counters(RunContext& run);

}  // namespace pakwash
