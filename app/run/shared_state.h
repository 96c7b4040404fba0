// The state that the modules of a run share, under the names the system uses
// for it. The reset of the whole run, which knows every module, sits above
// them all (app/pass/run_reset.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "support/dialect.h"
#include "support/inifile.h"
#include "support/netmisc.h"

namespace pakwash {

// The build (dialect) and the network data (Net,
// NetNames, gszNetworksDatPath) belong to the support modules that declare
// them; the run's reset puts them back with the rest.

// Driver state.
extern std::int16_t ActiveNetwork;

// These variables back to their values at program start; part of the run's
// reset.
void reset_run_state_variables();

}  // namespace pakwash
