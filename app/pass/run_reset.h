// The reset of a whole run: every module's state back to program start. It is
// the one place that knows every module, so it sits at the top of app/.
#pragma once

namespace pakwash {

// Back to the state at program start (the platform stays as set). Tests call
// it before each run so that no test sees what another left behind.
void reset_shared_state();

}  // namespace pakwash
