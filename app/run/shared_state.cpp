/*
 * Defines one process-wide variable and the reset that returns it to 0.
 */
#include "app/run/shared_state.h"

#include <cstring>

namespace pakwash {

std::int16_t ActiveNetwork = 0;

void reset_run_state_variables() { ActiveNetwork = 0; }

}  // namespace pakwash
