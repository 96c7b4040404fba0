// Copy mode's step for a record that the rules kept: its strip mask, the
// stripping, the word filter; then kept as it is, kept with a new body, or
// deleted (check file and counts).
#pragma once

#include "app/message_record.h"

namespace pakwash {

Decision write_out_msg(const MessageRecord& record);

}  // namespace pakwash
