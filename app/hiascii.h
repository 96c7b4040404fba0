// The high-ASCII translation of the HIASCII strip kind: 84 code page 437
// characters with a plain ASCII look-alike, "+" for every other byte from
// 0x80 up.
#pragma once

#include <cstdint>

namespace pakwash {

// Parallel strings: the byte at position k of xlatein becomes the byte at
// position k of xlateout.
extern const unsigned char xlatein[85];
extern const char xlateout[85];

// The ASCII byte that stands in for c (0x80 to 0xFF); c itself below 0x80.
std::uint8_t hiascii_replacement(std::uint8_t c);

}  // namespace pakwash
