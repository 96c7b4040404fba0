#include "app/check_file.h"

namespace pakwash {

bool WriteToCheckNet(const MessageRecord&) { return false; }
IoStatus flush_check_file() { return {}; }
void close_check_file() {}

}  // namespace pakwash
