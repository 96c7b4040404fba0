/*
 * Finds the positions of a body where a word of the active set can begin, judging by at most the
 * word's first three characters. The constructor fills two forms of the same knowledge: tables
 * indexed by a whole byte with one bit per word, and nibble tables with one bit per group of
 * words, which a vector shuffle can look up. next() takes the widest search the processor allows,
 * and each search hands the tail it cannot step over to the narrower one. The nibble tables may
 * pass a position where no word starts but do not drop a real one, so starting() judges each
 * position they pass.
 */
#include "app/copy/word_starts.h"

#include <algorithm>
#include <bit>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PAKWASH_NIBBLE_FILTER 1
#endif

#include "app/copy/vector_support.h"

namespace pakwash {

namespace {

bool is_lower(std::uint8_t c) { return c >= 'a' && c <= 'z'; }
bool is_upper(std::uint8_t c) { return c >= 'A' && c <= 'Z'; }

// The body bytes that meet a word's character c: c itself, and its capital
// when it is a lower-case letter; a capital in a word is met by nothing.
template <class Each>
void bytes_meeting(std::uint8_t c, Each&& each) {
  // The scan folds body bytes to lower case before comparing, so no body byte can equal a capital
  // here.
  if (is_upper(c)) return;
  each(c);
  if (is_lower(c)) each(static_cast<std::uint8_t>(c - ('a' - 'A')));
}

}  // namespace

// Word k owns bit k in each table, hence the limit of 32. For "ab" at k = 3, bit 8 goes into
// first_ at 'a' and 'A', into second_ at 'b' and 'B', and into short_.
WordStarts::WordStarts(std::span<const std::string* const> words, std::uint32_t set) {
  for (std::size_t k = 0; k < words.size() && k < 32; ++k) {
    const std::uint32_t bit = 1u << k;
    if (!(set & bit) || words[k] == nullptr || words[k]->empty()) continue;
    const std::string& word = *words[k];
    bytes_meeting(static_cast<std::uint8_t>(word[0]), [&](std::uint8_t b) { first_[b] |= bit; });
    if (word.size() == 1) {
      for (std::uint32_t& next : second_) next |= bit;  // any byte, or none, may follow
      // Kept apart because at the body's last byte only words of one character still fit.
      single_ |= bit;
    } else {
      bytes_meeting(static_cast<std::uint8_t>(word[1]), [&](std::uint8_t b) { second_[b] |= bit; });
    }
    if (word.size() <= 2) {
      // These words put no bit into third_, so short_ has to vouch for them there.
      short_ |= bit;
    } else {
      bytes_meeting(static_cast<std::uint8_t>(word[2]), [&](std::uint8_t b) { third_[b] |= bit; });
    }
  }
  place_nibbles(words, set);
}

void WordStarts::place_nibbles(std::span<const std::string* const> words, std::uint32_t set) {
  // The groups follow the first characters in byte order, so that a group
  // mostly holds letters of one half of the alphabet (one high nibble), and
  // its nibbles let few other bytes through.
  std::vector<std::uint8_t> firsts;
  for (std::size_t k = 0; k < words.size() && k < 32; ++k) {
    if ((set >> k & 1u) && words[k] != nullptr && !words[k]->empty())
      firsts.push_back(static_cast<std::uint8_t>((*words[k])[0]));
  }
  std::sort(firsts.begin(), firsts.end());
  firsts.erase(std::unique(firsts.begin(), firsts.end()), firsts.end());
  // Without words group_of would divide by zero; the return also skips the processor checks below.
  if (firsts.empty()) return;
  const auto group_of = [&](std::uint8_t c) {
    const std::size_t index =
        static_cast<std::size_t>(std::lower_bound(firsts.begin(), firsts.end(), c) - firsts.begin());
    // Spreads the sorted first characters over eight bits. With 3 of them, indexes 0, 1 and 2 give
    // bits 0, 2 and 5; with 24, three neighbours share a bit. The index stays below the size, so
    // the shift never passes 7.
    return static_cast<std::uint8_t>(1u << (index * 8 / firsts.size()));
  };
  for (std::size_t k = 0; k < words.size() && k < 32; ++k) {
    if (!(set >> k & 1u) || words[k] == nullptr || words[k]->empty()) continue;
    const std::string& word = *words[k];
    const std::uint8_t group = group_of(static_cast<std::uint8_t>(word[0]));
    bytes_meeting(static_cast<std::uint8_t>(word[0]), [&](std::uint8_t b) {
      // Splitting bytes lets mixtures through: a group holding 'a' (0x61) and 'r' (0x72) also
      // passes 'q' (0x71) and 'b' (0x62).
      first_low_[b & 15] |= group;
      first_high_[b >> 4] |= group;
    });
    const auto place = [&](std::size_t i, std::uint8_t* low, std::uint8_t* high) {
      if (word.size() <= i) {
        // The word has ended before this character, so its group must accept whatever byte stands
        // here.
        for (int n = 0; n < 16; ++n) {
          low[n] |= group;
          high[n] |= group;
        }
        return;
      }
      bytes_meeting(static_cast<std::uint8_t>(word[i]), [&](std::uint8_t b) {
        low[b & 15] |= group;
        high[b >> 4] |= group;
      });
    };
    place(1, second_low_, second_high_);
    place(2, third_low_, third_high_);
  }
  vector_ = processor_has_ssse3();
  // AVX2 alone is not enough, since next_wide passes its tail to next_vector.
  wide_ = vector_ && processor_has_avx2();
}

// Needs p <= last < length. The result lies between p and last, and words is 0 only when last is
// returned and nothing can start there.
std::size_t WordStarts::next(const std::uint8_t* body, std::size_t p, std::size_t last, std::size_t length,
                             std::uint32_t& words) const {
  if (wide_) return next_wide(body, p, last, length, words);
  if (vector_) return next_vector(body, p, last, length, words);
  return next_plain(body, p, last, length, words);
}

std::size_t WordStarts::next_plain(const std::uint8_t* body, std::size_t p, std::size_t last, std::size_t length,
                                   std::uint32_t& words) const {
  // Below last a following byte always exists, because last is itself inside the body.
  for (; p < last; ++p) {
    words = starting(body, p, length);
    if (words != 0) return p;
  }
  // last itself is judged in full: it may be the body's last byte.
  words = last + 1 < length ? starting(body, last, length) : first_[body[last]] & single_;
  return last;
}

#if PAKWASH_NIBBLE_FILTER
__attribute__((target("ssse3"))) std::size_t WordStarts::next_vector(const std::uint8_t* body, std::size_t p,
                                                                     std::size_t last, std::size_t length,
                                                                     std::uint32_t& words) const {
  const __m128i low_nibble = _mm_set1_epi8(0x0F);
  // Aligned loads: the six tables must sit on 16-byte boundaries.
  const __m128i first_low = _mm_load_si128(reinterpret_cast<const __m128i*>(first_low_));
  const __m128i first_high = _mm_load_si128(reinterpret_cast<const __m128i*>(first_high_));
  const __m128i second_low = _mm_load_si128(reinterpret_cast<const __m128i*>(second_low_));
  const __m128i second_high = _mm_load_si128(reinterpret_cast<const __m128i*>(second_high_));
  const __m128i third_low = _mm_load_si128(reinterpret_cast<const __m128i*>(third_low_));
  const __m128i third_high = _mm_load_si128(reinterpret_cast<const __m128i*>(third_high_));
  const __m128i zero = _mm_setzero_si128();
  // 16 positions at a step, each with the two bytes after it, all of them
  // within the body (p + 17 < length) and the positions below last.
  for (; p + 16 <= last && p + 18 <= length; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(body + p));
    const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(body + p + 1));
    const __m128i third = _mm_loadu_si128(reinterpret_cast<const __m128i*>(body + p + 2));
    // The shuffle yields 0 for an index with its top bit set, so bytes from 0x80 up must be masked
    // too. The shift works on 16-bit units, and the mask removes the bits that come in from the
    // neighbouring byte.
    const __m128i firsts = _mm_and_si128(_mm_shuffle_epi8(first_low, _mm_and_si128(v, low_nibble)),
                                         _mm_shuffle_epi8(first_high, _mm_and_si128(_mm_srli_epi16(v, 4), low_nibble)));
    const __m128i seconds =
        _mm_and_si128(_mm_shuffle_epi8(second_low, _mm_and_si128(after, low_nibble)),
                      _mm_shuffle_epi8(second_high, _mm_and_si128(_mm_srli_epi16(after, 4), low_nibble)));
    const __m128i thirds =
        _mm_and_si128(_mm_shuffle_epi8(third_low, _mm_and_si128(third, low_nibble)),
                      _mm_shuffle_epi8(third_high, _mm_and_si128(_mm_srli_epi16(third, 4), low_nibble)));
    // A position survives only if one and the same group accepts all three bytes.
    const __m128i groups = _mm_and_si128(_mm_and_si128(firsts, seconds), thirds);
    // The compare marks the positions without a group, so the mask is inverted. If only bytes 5
    // and 9 survive, 0xFDDF becomes 0x0220.
    unsigned through = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(groups, zero))) ^ 0xFFFFu;
    // Lowest bit first, so the earliest position in the body is returned.
    while (through != 0) {
      const std::size_t q = p + static_cast<std::size_t>(std::countr_zero(through));
      words = starting(body, q, length);
      if (words != 0) return q;
      through &= through - 1;
    }
  }
  return next_plain(body, p, last, length, words);
}

// The same 32 positions at a step; VPSHUFB looks up within each 16-byte
// lane, and both lanes get the same tables.
#define PAKWASH_TABLE32(bytes) _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(bytes)))
// Relies on a variable low_nibble in the function that uses it.
#define PAKWASH_GROUPS32(v, low, high)                                        \
  _mm256_and_si256(_mm256_shuffle_epi8(low, _mm256_and_si256(v, low_nibble)), \
                   _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v, 4), low_nibble)))

__attribute__((target("avx2"))) std::size_t WordStarts::next_wide(const std::uint8_t* body, std::size_t p,
                                                                  std::size_t last, std::size_t length,
                                                                  std::uint32_t& words) const {
  const __m256i low_nibble = _mm256_set1_epi8(0x0F);
  const __m256i first_low = PAKWASH_TABLE32(first_low_);
  const __m256i first_high = PAKWASH_TABLE32(first_high_);
  const __m256i second_low = PAKWASH_TABLE32(second_low_);
  const __m256i second_high = PAKWASH_TABLE32(second_high_);
  const __m256i third_low = PAKWASH_TABLE32(third_low_);
  const __m256i third_high = PAKWASH_TABLE32(third_high_);
  const __m256i zero = _mm256_setzero_si256();
  // The load at p + 2 reads up to body[p + 33], hence the 34. With length 120 and last 119, this
  // loop covers 0 to 95, next_vector 96 to 111 and next_plain 112 to 119.
  for (; p + 32 <= last && p + 34 <= length; p += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(body + p));
    const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(body + p + 1));
    const __m256i third = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(body + p + 2));
    const __m256i groups = _mm256_and_si256(
        _mm256_and_si256(PAKWASH_GROUPS32(v, first_low, first_high), PAKWASH_GROUPS32(after, second_low, second_high)),
        PAKWASH_GROUPS32(third, third_low, third_high));
    // All 32 bits stand for positions here, so a plain complement serves.
    auto through = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(groups, zero)));
    while (through != 0) {
      const std::size_t q = p + static_cast<std::size_t>(std::countr_zero(through));
      words = starting(body, q, length);
      if (words != 0) return q;
      through &= through - 1;
    }
  }
  return next_vector(body, p, last, length, words);
}
#undef PAKWASH_GROUPS32
#undef PAKWASH_TABLE32
#else
// Other processors get the same members, so next() needs no condition of its own.
std::size_t WordStarts::next_vector(const std::uint8_t* body, std::size_t p, std::size_t last, std::size_t length,
                                    std::uint32_t& words) const {
  return next_plain(body, p, last, length, words);
}
std::size_t WordStarts::next_wide(const std::uint8_t* body, std::size_t p, std::size_t last, std::size_t length,
                                  std::uint32_t& words) const {
  return next_plain(body, p, last, length, words);
}
#endif

}  // namespace pakwash
