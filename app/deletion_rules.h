// The deletion rules: address lines, allusers and gooduser, with their type
// lists, decide whether a record is deleted for who sent it and its type.
#pragma once

#include "app/message_record.h"

namespace pakwash {

// 1: delete; the deletion was shown, paused on, and the record's copy is in
// the check file. 0: keep (also when the copy could not be written).
int should_delete(const MessageRecord& record);

}  // namespace pakwash
