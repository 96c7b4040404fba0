#include "app/run/shared_state.h"

#include <cstring>

namespace pakwash {

std::int16_t ActiveNetwork = 0;

std::uint16_t stripstuf = 0;
std::uint32_t goodcolors[8] = {};
std::int16_t GlobalChangedFlag = 0;

void reset_run_state_variables() {
  ActiveNetwork = 0;
  stripstuf = 0;
  std::memset(goodcolors, 0, sizeof goodcolors);
  GlobalChangedFlag = 0;
}

}  // namespace pakwash
