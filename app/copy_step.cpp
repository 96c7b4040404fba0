/*
 * Answers each record with a default-constructed Decision, without reading it.
 */
#include "app/copy_step.h"

namespace pakwash {

Decision write_out_msg(const MessageRecord&) { return Decision{}; }

}  // namespace pakwash
