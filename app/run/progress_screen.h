// The progress screen: its fixed layout, the strip words on row 2, and the
// keyboard shift state by which the operator steers the pass.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "support/dvideo.h"

namespace pakwash {

// Clears the console and draws the frame, version, labels, key help,
// statistics box and texts, progress box with its empty bar, and the message
// box; leaves the console cursor at column 1, row 25.
void screen_init(Screen& screen);
// The strip words on row 2 from column 4: 0x1E where the mask has the bit, 0x18 otherwise.
void display_stripwords(Screen& screen, std::uint16_t mask);
// 0x01 right Shift, 0x02 left Shift, 0x04 Ctrl, 0x08 Alt held at this moment.
std::uint8_t KBShiftStat(Platform& platform);

}  // namespace pakwash
