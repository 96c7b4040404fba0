// A body's text up to its first Ctrl-D line, hashed with XXH3 in the same
// pass over the bytes that looks for that line: the duplicate filter then
// reads a body once, where a search for the Ctrl-D bytes and a hash after it
// read it twice. The value is XXH3's own (the library's XXH3_64bits_withSeed
// of those bytes), so the identities in a history never depend on which code
// worked them out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace pakwash {

struct FirstPieceHash {
  // Where the first Ctrl-D at the start of a line stands (at the body's
  // start, or after a CR or LF); the body's size when there is none.
  std::size_t end = 0;
  // Whether `hash` holds XXH3_64bits_withSeed(body[0, end), seed). Not for a
  // piece of kFirstPieceMinimum bytes or less, which XXH3 hashes another way.
  bool hashed = false;
  std::uint64_t hash = 0;
};

// The shortest body worth it; a shorter piece comes back unhashed.
inline constexpr std::size_t kFirstPieceMinimum = 240;

// Whether this processor and build can (x86-64 with AVX2); without, the
// identity is worked out by the search and the library's hash in turn.
bool first_piece_hash_available();

// body.size() > kFirstPieceMinimum, and first_piece_hash_available().
FirstPieceHash hash_first_piece(std::span<const std::uint8_t> body, std::uint64_t seed);

}  // namespace pakwash
