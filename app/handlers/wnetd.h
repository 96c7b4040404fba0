// The handler dispatch: email by name (main type 7) and alpha-subtype posts
// (main type 26) that a mailto. or postto. line matches are handed to the
// handler program it names, through the hand-off file P-WNETD.NET.
#pragma once

#include <cstdint>
#include <string>

#include "app/packet/message_record.h"
#include "app/run/run_context.h"
#include "platform/io_status.h"

namespace pakwash {

// The profile lines that begin with "mailto." and "postto." (any case),
// counted once at start-up. A count of 0 switches dispatch off for its type.
extern std::uint16_t nMailToLines;
extern std::uint16_t nPostToLines;

// The largest `handlertimeout` taken, in seconds (about 31 years): a larger
// value is as good as no limit, and stays clear of the clock's range.
inline constexpr unsigned kMaxHandlerTimeout = 1'000'000'000;

// Counts the handler lines, takes them in once for the run, and puts
// WNETD_IDENT=PAKWASH in the environment, and reads `handlertimeout` (seconds;
// absent, 0 or not a number: no limit). Returns the sum of the counts.
int InitWNetD();
// Offers a kept record of main type 7 or 26 to the handler lines in profile
// order until a handler exits with 0: then 1, else 0.
int WNetD(const RunContext& run, const MessageRecord& record);
// Writes the record, byte for byte as the packet holds it, to directory +
// file_name: the file is emptied first, every write is checked, and the data
// is flushed before the file is closed. A file whose write failed is removed.
IoStatus WriteMsg(const MessageRecord& record, const std::string& file_name, const std::string& directory);

// Back to program start: no counts, no handler lines.
void reset_wnetd();

}  // namespace pakwash
