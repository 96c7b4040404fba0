/*
 * Answers 0, meaning keep, for each record without reading it.
 */
#include "app/deletion_rules.h"

namespace pakwash {

int should_delete(const MessageRecord&) { return 0; }

}  // namespace pakwash
