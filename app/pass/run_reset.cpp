/*
 * Resets the user titles, the only state that is put back here between runs.
 */
#include "app/pass/run_reset.h"

#include "app/copy/copy_step.h"
#include "app/copy/strip_mask.h"
#include "app/handlers/wnetd.h"
#include "app/rules/deletion_rules.h"
#include "app/rules/duplicates.h"
#include "app/rules/user_titles.h"
#include "support/inifile.h"
#include "support/messages.h"
#include "support/netmisc.h"

namespace pakwash {

// No RunContext is passed in, so one that a caller still holds keeps its counters.
void reset_shared_state() { reset_user_titles(); }

}  // namespace pakwash
