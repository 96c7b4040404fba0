#include "app/pass/verdict_commit.h"

#include "app/rules/check_file.h"
#include "app/run/deletion_counts.h"
#include "app/run/progress_screen.h"
#include "app/run/run_log.h"
#include "platform/platform.h"
#include "support/messages.h"

namespace pakwash {

namespace {

// The log's word for the cause, in the layout of the Kilt line.
const char* log_word(Cause cause) {
  switch (cause) {
    case Cause::Rules:
      return "Kilt";
    case Cause::Duplicate:
      return "Dupe";
    case Cause::Title:
      return "Title";
    case Cause::Word:
      return "Word";
    case Cause::None:
      break;
  }
  return "";
}

// The rules and the duplicate filter delete by the sender and the message's
// identity: the operator may hold left Shift against them, and each one is
// paused on so that it can be read on the screen.
bool by_rule(Cause cause) { return cause == Cause::Rules || cause == Cause::Duplicate; }

void count_stripping(RunContext& run, const Verdict& verdict) {
  run.counters.ansidel += verdict.stripped.ansi;
  run.counters.tagdel += verdict.stripped.tag;
  run.counters.pathdel += verdict.stripped.path;
  run.counters.belldel += verdict.stripped.bell;
  if (!verdict.strip_line.empty() && run.log.is_open()) run.log.write(verdict.strip_line);
}

}  // namespace

Decision commit_verdict(RunContext& run, CheckFile& check, const MessageRecord& record, const Verdict& verdict) {
  if (!verdict.deletes()) {
    if (verdict.cause == Cause::None) count_stripping(run, verdict);
    return verdict.decision;
  }
  const Decision kept;
  if (by_rule(verdict.cause) && (KBShiftStat(run.platform()) & kLeftShift)) {
    errmsg(run.screen, "LEFTSHIFT - canceling delete");
    return kept;
  }
  // A user title's deletion is announced as the stripper finds the title,
  // before the copy is made.
  if (verdict.cause == Cause::Title && !verdict.message.empty()) errmsg_text(run.screen, verdict.message);
  // The copy is the record as the packet holds it: a body that the copy step
  // changed in place is read back first.
  if (verdict.restore_first) {
    Decision unreadable;
    unreadable.unreadable = record.lender->restore(record);
    if (!unreadable.unreadable.ok()) return unreadable;
  }
  // The copy comes first: a record whose copy can't be written is kept, and
  // the message line says so instead of announcing a deletion.
  if (!check.WriteToCheckNet(run, record)) return kept;
  if (verdict.cause != Cause::Title && !verdict.message.empty()) errmsg_text(run.screen, verdict.message);
  // The pause lets the operator read the deletion on the screen. Off a
  // terminal nothing is drawn and the text went to standard error at once:
  // a scheduled run with thousands of deletions would sleep for minutes to
  // show a screen that nobody sees.
  if (by_rule(verdict.cause) && run.platform().screen_is_terminal())
    delay(run.screen, static_cast<unsigned>(run.speed * 2 + 50));
  count_stripping(run, verdict);
  if (run.log.is_open()) {
    const net_header_rec& h = record.header;
    run.log.printf("%s %5u@%-5u type %5u/%-5u len=%5ub\n", log_word(verdict.cause), h.from_user, h.from_system,
                   h.main_type, h.minor_type, h.body_length);
  }
  count_deletion(run.counters, run.screen, record.header);
  return Decision{Fate::Deleted, {}, {}};
}

}  // namespace pakwash
