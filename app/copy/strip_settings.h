// The strip settings read once at start-up: the configured strip kinds
// (stripstuf, which selects copy mode) and the good colour characters.
#pragma once

#include <cstdint>

#include "app/run/run_context.h"

namespace pakwash {

// Reads stripstuf and goodcolors from the profile into the run.
void parse_stripline(RunContext& run);
// 1 when colour character c is not a good colour.
inline int bad_color(const RunContext& run, std::uint8_t c) {
  return (run.goodcolors[c / 32] >> (c % 32) & 1u) ? 0 : 1;
}

}  // namespace pakwash
