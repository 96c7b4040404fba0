// The check file: a copy of every deleted record, exactly as it stood in the
// packet, appended in the network directory (outfile, default check.net).
// The file is opened once, at the first deletion of a run, and holds only
// whole records: a copy that can't be written whole is cut off again.
#pragma once

#include <string>

#include "app/packet/message_record.h"
#include "platform/io_status.h"

namespace pakwash {

// Appends the record whole. False when the copy could not be written whole
// (or the file not opened): what was appended of it is cut off again, the
// message line and the log say why, and the caller keeps the record in the
// packet.
bool WriteToCheckNet(const MessageRecord& record);
// Puts the copies on stable storage; the pass calls it before the new packet
// replaces the old one, and at the end of a marking-mode pass.
[[nodiscard]] IoStatus flush_check_file();
// The path of the open check file ("" before the first copy), for reports.
const std::string& check_file_path();
// Closes the file (the run's end, or the reset); the next copy opens it anew.
void close_check_file();

}  // namespace pakwash
