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
// candidate when its byte and the next can begin a word of the set. Body bytes
// are folded before they are compared, so a lower-case letter in a word is
// met by either case, and a capital (which no TEXT line gives) by nothing.
class WordStarts {
 public:
  // words[k] is the word at table position k; only those whose bit is in
  // `set` count, and an empty word never does (it matches nothing).
  WordStarts(std::span<const std::string* const> words, std::uint32_t set);

  // The words that a byte followed by another can start.
  std::uint32_t pair(std::uint8_t byte, std::uint8_t next) const { return first_[byte] & second_[next]; }
  // The same at position p of a body of `length` bytes; at its last byte only
  // words of one character can start.
  std::uint32_t at(std::span<const std::uint8_t> body, std::size_t length, std::size_t p) const {
    return p + 1 < length ? pair(body[p], body[p + 1]) : first_[body[p]] & single_;
  }

  // The first q from p on, below last, whose pair can start a word; last
  // when there is none. Reads body[p] to body[last] (last < the body's length).
  std::size_t next(const std::uint8_t* body, std::size_t p, std::size_t last) const;
  // The same, one position at a time: what next() must answer.
  std::size_t next_plain(const std::uint8_t* body, std::size_t p, std::size_t last) const;

 private:
  std::size_t next_vector(const std::uint8_t* body, std::size_t p, std::size_t last) const;
  void place_nibbles(std::span<const std::string* const> words, std::uint32_t set);

  std::array<std::uint32_t, 256> first_{};
  std::array<std::uint32_t, 256> second_{};
  std::uint32_t single_ = 0;
  // The pairs again, coarser, for 16 positions at a step: the words are put
  // in eight groups, and a byte is let through for a group when its low and
  // its high nibble each occur in a byte that begins (first_) or goes on
  // (second_) a word of the group. Every pair that starts a word gets
  // through; what else does is sorted out by pair().
  alignas(16) std::uint8_t first_low_[16] = {};
  alignas(16) std::uint8_t first_high_[16] = {};
  alignas(16) std::uint8_t second_low_[16] = {};
  alignas(16) std::uint8_t second_high_[16] = {};
  bool vector_ = false;
};

}  // namespace pakwash
