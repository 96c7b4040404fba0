// Where in a body an active word can start: the word filter's scan asks this
// for the next position worth comparing words at, and passes over the rest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace pakwash {

// Built from a set of words (a bit per table position); a position is a
// candidate when its byte and the next two can begin a word of the set (the
// third only for a word of three characters or more that fits). Body bytes
// are folded before they are compared, so a lower-case letter in a word is
// met by either case, and a capital (which no TEXT line gives) by nothing.
class WordStarts {
 public:
  // words[k] is the word at table position k; only those whose bit is in
  // `set` count, and an empty word never does (it matches nothing).
  WordStarts(std::span<const std::string* const> words, std::uint32_t set);

  // The words that a byte followed by another can start.
  std::uint32_t pair(std::uint8_t byte, std::uint8_t next) const { return first_[byte] & second_[next]; }

  // The words that can start at q of a body of `length` bytes, judged by
  // its byte and the next two; q + 1 < length.
  std::uint32_t starting(const std::uint8_t* body, std::size_t q, std::size_t length) const {
    const std::uint32_t thirds = q + 2 < length ? third_[body[q + 2]] | short_ : short_;
    return pair(body[q], body[q + 1]) & thirds;
  }
  // The same at any position p of a body of `length` bytes; at its last byte
  // only words of one character can start.
  std::uint32_t at(std::span<const std::uint8_t> body, std::size_t length, std::size_t p) const {
    return p + 1 < length ? starting(body.data(), p, length) : first_[body[p]] & single_;
  }

  // The first q from p on, below last, at which a word can start; last when
  // there is none. last < length, the body's length.
  std::size_t next(const std::uint8_t* body, std::size_t p, std::size_t last, std::size_t length) const {
    std::uint32_t words;
    return next(body, p, last, length, words);
  }
  // The same, with the words that can start there, as at() tells them: the
  // search has just worked them out.
  std::size_t next(const std::uint8_t* body, std::size_t p, std::size_t last, std::size_t length,
                   std::uint32_t& words) const;

 private:
  // The search one position at a time, where the processor has no vector
  // unit for it.
  std::size_t next_plain(const std::uint8_t* body, std::size_t p, std::size_t last, std::size_t length,
                         std::uint32_t& words) const;
  std::size_t next_vector(const std::uint8_t* body, std::size_t p, std::size_t last, std::size_t length,
                          std::uint32_t& words) const;
  std::size_t next_wide(const std::uint8_t* body, std::size_t p, std::size_t last, std::size_t length,
                        std::uint32_t& words) const;
  void place_nibbles(std::span<const std::string* const> words, std::uint32_t set);

  std::array<std::uint32_t, 256> first_{};
  std::array<std::uint32_t, 256> second_{};
  std::array<std::uint32_t, 256> third_{};
  std::uint32_t single_ = 0;
  std::uint32_t short_ = 0;  // the words of one or two characters
  // The same again, coarser, for 16 positions at a step: the words are put
  // in eight groups, and a byte is let through for a group when its low and
  // its high nibble each occur in a byte that stands first, second or third
  // in a word of the group. Every position where a word starts gets through;
  // what else does is sorted out by starting().
  alignas(16) std::uint8_t first_low_[16] = {};
  alignas(16) std::uint8_t first_high_[16] = {};
  alignas(16) std::uint8_t second_low_[16] = {};
  alignas(16) std::uint8_t second_high_[16] = {};
  alignas(16) std::uint8_t third_low_[16] = {};
  alignas(16) std::uint8_t third_high_[16] = {};
  bool vector_ = false;  // the processor has SSSE3
  bool wide_ = false;    // and AVX2: 32 positions at a step
};

}  // namespace pakwash
