#include "app/run/shared_state.h"

#include <cstring>

namespace pakwash {

std::int16_t ActiveNetwork = 0;

std::uint16_t stripstuf = 0;
std::uint32_t goodcolors[8] = {};
std::uint32_t ansidel = 0;
std::uint32_t tagdel = 0;
std::uint32_t pathdel = 0;
std::uint32_t belldel = 0;
std::int16_t GlobalChangedFlag = 0;

void reset_run_state_variables() {
  ActiveNetwork = 0;
  stripstuf = 0;
  std::memset(goodcolors, 0, sizeof goodcolors);
  ansidel = tagdel = pathdel = belldel = 0;
  GlobalChangedFlag = 0;
}

}  // namespace pakwash
