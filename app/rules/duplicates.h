// The duplicate filter of a run (profile key dupes=N): a text message that
// the deletion rules kept is looked up in the history of the last N messages
// that stayed, this run's included, before any handler sees it. A duplicate
// leaves as a deletion does: its copy goes to the check file first, and a
// copy that can't be written keeps it. The history is written only once the
// pass has committed, so that a killed or failed run remembers nothing new.
//
// It sits with the deletion rules because it is one: it decides after them,
// goes out through the same check file, and answers before the handlers,
// which lie above it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/packet/message_record.h"
#include "app/rules/dupe_history.h"
#include "app/rules/explanation.h"
#include "app/rules/message_identity.h"
#include "app/run/run_context.h"
#include "app/run/run_log.h"
#include "app/run/verdict.h"
#include "platform/byte_file.h"

namespace pakwash {

// The history file in the network directory, and its temporary file.
inline constexpr const char* kHistoryFileName = "pakwash.dup";
inline constexpr const char* kHistoryTempName = "pakwash.du$";
inline constexpr const char* kHistorySetAsideName = "pakwash.dup.bad";

// The N that a value of dupes= asks for: a number of decimal digits (blanks
// around it allowed); anything else, and 0, is off. Values above kMaxDupes
// are taken as kMaxDupes.
std::uint32_t dupes_from_text(const std::string& value);

// What the look-up found for one record, handed from the look-up to the
// remember step: no state waits between them.
struct DuplicateLookup {
  // The history holds the message: a deletion is due (duplicate_verdict).
  bool duplicate = false;
  // Not a duplicate, and a message with an identity: it is remembered when
  // it stays, as this run's record `record`, under `hash`.
  bool remember = false;
  bool again = false;  // remembered already: the same record at its place
  std::uint64_t hash = 0;
  std::uint32_t record = 0;
};

// A duplicate's verdict: Fate::Deleted (Cause::Duplicate), with its message
// line (none under --quiet); the pass carries it out as it does the rules'.
Verdict duplicate_verdict(const Screen& screen, const MessageRecord& record);

// The state of one run: what the pass made of the history.
struct RunDuplicates {
  bool on = false;
  std::unique_ptr<DupeHistory> history;
  // Whether the file must be written at the commit: something new stayed,
  // or the file holds another N.
  bool changed = false;
  // The packet file the history's places are in, and whether the pass walks
  // that very file (also when either is not known: then the places alone
  // decide).
  std::optional<DiskIdentity> places_in;
  bool same_packet = true;
  std::string directory;  // where the history is: the packet's directory
  // Copy mode: the bytes that the records so far take out of the new
  // packet, so that a record's place there is its offset less this.
  std::int64_t removed = 0;
};

// The duplicate filter of one run, made by the driver.
class DuplicateFilter {
 public:
  // `screen` and `log`: the run's, which get a message and a line for each
  // trouble with the history;
  // `explanation`: the run's, told of each duplicate found.
  DuplicateFilter(Screen& screen, RunLog& log, Explanation& explanation)
      : screen_(screen), log_(log), explanation_(explanation) {}

  // Start of the run, after the packet's directory is locked: reads dupes=N
  // and the history in that directory (the network directory, unless the
  // command line names a packet elsewhere), where the lock keeps a second run
  // from writing it too. A torn or foreign history is set aside and a new one
  // started; a history that can't be read, or whose names are another file of
  // the run's, turns the filter off for the run. Either way the message line
  // and the log say so.
  // packet: the identity of the packet file the pass walks.
  void open_duplicate_history(RunContext& run, const std::string& directory, const std::optional<DiskIdentity>& packet);

  // For each whole record the deletion rules kept, with its number in the
  // pass. A record that stands at the place, with the bytes, that an earlier
  // run remembered for its identity is that message again, and no duplicate.
  DuplicateLookup look_up_duplicate(const MessageRecord& record, std::uint32_t number);
  // Every whole record's final decision, in packet order, with what the
  // look-up found for it (nothing for a record it did not look up): one that
  // stayed is remembered with the place it has in the packet the pass leaves
  // (copy mode: the new packet).
  void remember_if_stayed(const DuplicateLookup& lookup, const MessageRecord& record, const Decision& decision,
                          bool copy_mode);

  // Copy mode, just before the new packet replaces the old one: the history
  // as it stands, naming the new packet (`new_packet`), is written beside the
  // history, flushed, under its temporary name, so that the history and the
  // packet change together: a run killed between the replace and the commit
  // leaves it, and the next run takes it for the history, as it names the
  // packet that stands then. Without it that run would find the history
  // naming a file that is gone, and take every message the killed run kept
  // for a duplicate of itself. A failure costs only this safeguard.
  void prepare_duplicate_history(const std::optional<DiskIdentity>& new_packet);

  // The pass has committed: the history is written (when it changed), through
  // a temporary file beside it. A failure says so and costs only the memory
  // of this run.
  // packet: the identity of the packet file the pass leaves (copy mode: the
  // new packet when one replaced the old).
  void commit_duplicate_history(const std::optional<DiskIdentity>& packet);

 private:
  Screen& screen_;
  RunLog& log_;
  Explanation& explanation_;
  RunDuplicates state_;
  FileSystem* files_ = nullptr;  // the run's, from the history's opening on
  IdentityHasher identities_;    // the look-ups' hashing
};

}  // namespace pakwash
