// A decider's answer for one record: what becomes of it, why, its new body.
// The deletion rules, the duplicate filter and the copy step return one; the
// pass carries it out in one place (app/pass/verdict_commit.h), which also
// turns a deletion whose copy can't be written into "kept".
#pragma once

#include <string>

#include "app/packet/message_record.h"
#include "app/run/run_context.h"

namespace pakwash {

// Why a record is to leave the packet.
enum class Cause : std::uint8_t {
  None,       // it stays (or a handler took it)
  Rules,      // an address line or allusers, not saved by gooduser ("Kilt" in the log)
  Duplicate,  // the duplicate filter's history holds it ("Dupe")
  Title,      // an evil user title, found by the stripper ("Title")
  Word,       // a deleting TEXT word ("Word")
};

struct Verdict {
  // Fate::Deleted asks for the deletion; the commit makes it so, or keeps the
  // record when it can't be copied. Otherwise the decision as it stands.
  Decision decision;
  Cause cause = Cause::None;
  // The deletion's message line, formatted as errmsg formats; empty: none.
  std::string message;
  // The copy step: what the stripper removed, and its "From" line for the
  // log (empty: none). They count once the record stays or has left with its
  // copy, never for a record that stays as it was because its copy failed.
  StripTally stripped;
  std::string strip_line;
  // The copy step changed the body in the packet's own buffer: the record is
  // read back before its copy is made.
  bool restore_first = false;

  bool deletes() const { return decision.fate == Fate::Deleted; }
};

// printf into the text of a verdict's message: the same text, cut the same
// way, as errmsg shows for the same format.
std::string message_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace pakwash
