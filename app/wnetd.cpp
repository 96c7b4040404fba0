/*
 * Returns 0 from both calls; the record is not looked at.
 */
#include "app/wnetd.h"

namespace pakwash {

int InitWNetD() { return 0; }
int WNetD(const MessageRecord&) { return 0; }

}  // namespace pakwash
