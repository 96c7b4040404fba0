// The handler dispatch: email by name (main type 7) and alpha-subtype posts
// (main type 26) that a mailto. or postto. line matches are handed to the
// handler program it names, through the hand-off file P-WNETD.NET.
#pragma once

#include "app/message_record.h"

namespace pakwash {

// Counts the handler lines and puts WNETD_IDENT=PAKWASH in the environment.
int InitWNetD();
// 1 when a handler took the record (it exited with 0), else 0.
int WNetD(const MessageRecord& record);

}  // namespace pakwash
