// The word-start search one position at a time, through WordStarts'
// starting() and at(): what its stepped searches must answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "app/copy/word_starts.h"

namespace pakwash {

// The first q from p on, below last, at which a word can start, or last;
// words gets the words that can start there.
inline std::size_t plain_next(const WordStarts& starts, const std::uint8_t* body, std::size_t p, std::size_t last,
                              std::size_t length, std::uint32_t& words) {
  for (; p < last; ++p) {
    words = starts.starting(body, p, length);
    if (words != 0) return p;
  }
  words = starts.at(std::span<const std::uint8_t>(body, length), length, last);
  return last;
}

}  // namespace pakwash
