// The handler dispatch: email by name (main type 7) and alpha-subtype posts
// (main type 26) that a mailto. or postto. line matches are handed to the
// handler program it names, through the hand-off file P-WNETD.NET.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/handlers/handler_lines.h"
#include "app/packet/message_record.h"
#include "app/rules/check_file.h"
#include "app/rules/explanation.h"
#include "app/run/run_context.h"
#include "platform/io_status.h"

namespace pakwash {

// The largest `handlertimeout` taken, in seconds (about 31 years): a larger
// value is as good as no limit, and stays clear of the clock's range.
inline constexpr unsigned kMaxHandlerTimeout = 1'000'000'000;

// The handler lines of one run, taken in at start-up, and their dispatch.
class HandlerDispatch {
 public:
  // Counts the handler lines, takes them in once for the run, and puts
  // WNETD_IDENT=PAKWASH in the environment, and reads `handlertimeout`
  // (seconds; absent, 0 or not a number: no limit). Returns the sum of the
  // counts.
  int InitWNetD(const RunContext& run);
  // Offers a kept record of main type 7 or 26 to the handler lines in
  // profile order until a handler exits with 0: then 1, else 0. Each offer
  // is reported to `explanation`; the check file's lock is let go while a
  // handler runs.
  int WNetD(RunContext& run, CheckFile& check, const MessageRecord& record, Explanation& explanation);

  // The profile lines that begin with "mailto." and "postto." (any case). A
  // count of 0 switches dispatch off for its type.
  std::uint16_t nMailToLines = 0;
  std::uint16_t nPostToLines = 0;

 private:
  // The profile does not change during the pass, so its handler lines are
  // taken in once, in profile order; every record is then held against the
  // same lines a walk over the profile would give.
  std::vector<handlers::HandlerLine> handler_lines_;
  // The profile text of each, for explain.
  std::vector<std::string> handler_texts_;
  // The profile's `handlertimeout`, in seconds; 0: a handler takes as long
  // as it takes.
  unsigned handler_timeout_seconds_ = 0;
};

// Writes the record, byte for byte as the packet holds it, to directory +
// file_name: the file is emptied first, every write is checked, and the data
// is flushed before the file is closed. A file whose write failed is removed.
IoStatus WriteMsg(FileSystem& files, const MessageRecord& record, const std::string& file_name,
                  const std::string& directory);

}  // namespace pakwash
