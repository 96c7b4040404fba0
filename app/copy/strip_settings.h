// The strip settings read once at start-up: the configured strip kinds
// (stripstuf, which selects copy mode) and the good colour characters.
#pragma once

#include <cstdint>

namespace pakwash {

void parse_stripline();
// 1 when colour character c is not a good colour.
int bad_color(std::uint8_t c);

}  // namespace pakwash
