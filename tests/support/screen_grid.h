// A screen's cells as the operator sees them, for golden comparisons: the
// glyphs of a row as UTF-8, and one letter per cell for its attribute.
//   .  0x1B bright cyan on blue (frames, labels, blanks)
//   W  0x1F bright white on blue (version, filled bar, counters)
//   g  0x17 light grey on blue (key help, title line)
//   Y  0x1E yellow on blue (statistics, strip words in force)
//   d  0x18 dark grey on blue (strip words not in force)
//   R  0x1C bright red on blue (fast-mode notice)
//   f  0x3F bright white on cyan (the record's fields)
//   c  0x0B bright cyan on black (message box)
//   r  0x0C bright red on black (message line)
//   p  0x78 dark grey on light grey (empty progress bar)
//   ?  anything else
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/terminal_renderer.h"
#include "support/dvideo.h"

namespace pakwash::testing {

inline char attribute_letter(std::uint8_t attribute) {
  switch (attribute) {
    case 0x1B:
      return '.';
    case 0x1F:
      return 'W';
    case 0x17:
      return 'g';
    case 0x1E:
      return 'Y';
    case 0x18:
      return 'd';
    case 0x1C:
      return 'R';
    case 0x3F:
      return 'f';
    case 0x0B:
      return 'c';
    case 0x0C:
      return 'r';
    case 0x78:
      return 'p';
    default:
      return '?';
  }
}

inline std::string glyph_row(const ScreenBuffer& cells, unsigned row) {
  std::string text;
  for (unsigned x = 0; x < 80; ++x) text += cp437_to_utf8(static_cast<std::uint8_t>(cells[row * 80 + x] & 0xFF));
  return text;
}

inline std::string attribute_row(const ScreenBuffer& cells, unsigned row) {
  std::string text;
  for (unsigned x = 0; x < 80; ++x) text += attribute_letter(static_cast<std::uint8_t>(cells[row * 80 + x] >> 8));
  return text;
}

// Compares the whole grid with a rendering, row by row, so that a failure
// names the row and shows it whole.
inline void expect_grid(const ScreenBuffer& cells, const std::vector<std::string>& glyphs,
                        const std::vector<std::string>& attributes) {
  ASSERT_EQ(glyphs.size(), 25u);
  ASSERT_EQ(attributes.size(), 25u);
  for (unsigned y = 0; y < 25; ++y) {
    EXPECT_EQ(glyph_row(cells, y), glyphs[y]) << "glyphs of row " << y;
    EXPECT_EQ(attribute_row(cells, y), attributes[y]) << "attributes of row " << y;
  }
}

}  // namespace pakwash::testing
