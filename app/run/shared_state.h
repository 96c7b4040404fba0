// The state that the modules of a run share, under the names the system uses
// for it, and the one reset that puts all of it back to program start.
#pragma once

#include <cstdint>
#include <string>

#include "support/dialect.h"
#include "platform/platform.h"
#include "support/inifile.h"
#include "support/netmisc.h"

namespace pakwash {

// The build (dialect), the profile (Wini) and the network data (Net,
// NetNames, gszNetworksDatPath) belong to the support modules that declare
// them; they are reset here with the rest.

// Driver state.
extern std::int16_t ActiveNetwork;
extern std::int16_t pass;
extern std::int16_t speed;     // per-record delay in ms; -1 until set
extern std::int16_t sblastdr;  // progress-bar cells filled so far
extern std::int32_t msgdel;    // deleted records (32 bits: a big packet must not wrap the count)
extern std::uint32_t bytesdel; // bytes of deleted records

// Stripping state.
extern std::uint16_t stripstuf;  // configured strip kinds; non-zero selects copy mode
extern std::uint32_t goodcolors[8];
extern std::uint32_t ansidel;
extern std::uint32_t tagdel;
extern std::uint32_t pathdel;
extern std::uint32_t belldel;
extern std::int16_t GlobalChangedFlag;

// Back to the state at program start (the platform stays as set). Tests call
// it before each run so that no test sees what another left behind.
void reset_shared_state(Dialect new_dialect = Dialect::Dos);

}  // namespace pakwash
