// Plain reference versions of the stripper and of the word filter's scan,
// written straight from their rules, byte by byte, with none of the fast
// paths of app/: the stripping target runs both on the same input and wants
// the same bytes, lengths, counts and answers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "app/copy/stripping.h"
#include "app/copy/word_filter.h"
#include "app/packet/packet.h"

namespace pakwash::fuzz {

// The counters the stripper adds to.
struct StripCounts {
  std::uint32_t ansi = 0;
  std::uint32_t tag = 0;
  std::uint32_t path = 0;
  std::uint32_t bell = 0;
  bool operator==(const StripCounts&) const = default;
};

// DoStripping's rules over the whole body; the user title is judged by
// CheckBadUserTitle and colours by bad_color, as in a run.
StripResult reference_strip(const RunContext& run, std::uint16_t mask, std::span<std::uint8_t> body,
                            StripCounts& counts);

// WordSearch's scan with the words marked active in the table; left and
// right Shift as given.
int reference_word_search(const std::array<SwearWord, kSwearWordMax>& aswWords, std::span<std::uint8_t> body,
                          bool dos_build, bool left_shift, bool right_shift);

}  // namespace pakwash::fuzz
