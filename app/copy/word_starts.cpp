#include "app/copy/word_starts.h"

#include <algorithm>
#include <bit>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PAKWASH_NIBBLE_FILTER 1
#endif

namespace pakwash {

namespace {

bool is_lower(std::uint8_t c) { return c >= 'a' && c <= 'z'; }
bool is_upper(std::uint8_t c) { return c >= 'A' && c <= 'Z'; }

// The body bytes that meet a word's character c: c itself, and its capital
// when it is a lower-case letter; a capital in a word is met by nothing.
template <class Each>
void bytes_meeting(std::uint8_t c, Each&& each) {
  if (is_upper(c)) return;
  each(c);
  if (is_lower(c)) each(static_cast<std::uint8_t>(c - ('a' - 'A')));
}

bool processor_has_nibble_filter() {
#if PAKWASH_NIBBLE_FILTER
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
#else
  return false;
#endif
}

}  // namespace

WordStarts::WordStarts(std::span<const std::string* const> words, std::uint32_t set) {
  for (std::size_t k = 0; k < words.size() && k < 32; ++k) {
    const std::uint32_t bit = 1u << k;
    if (!(set & bit) || words[k] == nullptr || words[k]->empty()) continue;
    const std::string& word = *words[k];
    bytes_meeting(static_cast<std::uint8_t>(word[0]), [&](std::uint8_t b) { first_[b] |= bit; });
    if (word.size() == 1) {
      for (std::uint32_t& next : second_) next |= bit;  // any byte, or none, may follow
      single_ |= bit;
    } else {
      bytes_meeting(static_cast<std::uint8_t>(word[1]), [&](std::uint8_t b) { second_[b] |= bit; });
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
  if (firsts.empty()) return;
  const auto group_of = [&](std::uint8_t c) {
    const std::size_t index = static_cast<std::size_t>(std::lower_bound(firsts.begin(), firsts.end(), c) - firsts.begin());
    return static_cast<std::uint8_t>(1u << (index * 8 / firsts.size()));
  };
  for (std::size_t k = 0; k < words.size() && k < 32; ++k) {
    if (!(set >> k & 1u) || words[k] == nullptr || words[k]->empty()) continue;
    const std::string& word = *words[k];
    const std::uint8_t group = group_of(static_cast<std::uint8_t>(word[0]));
    bytes_meeting(static_cast<std::uint8_t>(word[0]), [&](std::uint8_t b) {
      first_low_[b & 15] |= group;
      first_high_[b >> 4] |= group;
    });
    if (word.size() == 1) {
      for (int n = 0; n < 16; ++n) {
        second_low_[n] |= group;
        second_high_[n] |= group;
      }
    } else {
      bytes_meeting(static_cast<std::uint8_t>(word[1]), [&](std::uint8_t b) {
        second_low_[b & 15] |= group;
        second_high_[b >> 4] |= group;
      });
    }
  }
  vector_ = processor_has_nibble_filter();
}

std::size_t WordStarts::next(const std::uint8_t* body, std::size_t p, std::size_t last) const {
  if (vector_) return next_vector(body, p, last);
  return next_plain(body, p, last);
}

std::size_t WordStarts::next_plain(const std::uint8_t* body, std::size_t p, std::size_t last) const {
  while (p < last && pair(body[p], body[p + 1]) == 0) ++p;
  return p;
}

#if PAKWASH_NIBBLE_FILTER
__attribute__((target("ssse3"))) std::size_t WordStarts::next_vector(const std::uint8_t* body, std::size_t p,
                                                                     std::size_t last) const {
  const __m128i low_nibble = _mm_set1_epi8(0x0F);
  const __m128i first_low = _mm_load_si128(reinterpret_cast<const __m128i*>(first_low_));
  const __m128i first_high = _mm_load_si128(reinterpret_cast<const __m128i*>(first_high_));
  const __m128i second_low = _mm_load_si128(reinterpret_cast<const __m128i*>(second_low_));
  const __m128i second_high = _mm_load_si128(reinterpret_cast<const __m128i*>(second_high_));
  const __m128i zero = _mm_setzero_si128();
  // 16 positions at a step, each with the byte after it: p + 16 <= last
  // keeps body[p + 16] within what the caller lets us read.
  for (; p + 16 <= last; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(body + p));
    const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(body + p + 1));
    const __m128i firsts =
        _mm_and_si128(_mm_shuffle_epi8(first_low, _mm_and_si128(v, low_nibble)),
                      _mm_shuffle_epi8(first_high, _mm_and_si128(_mm_srli_epi16(v, 4), low_nibble)));
    const __m128i seconds =
        _mm_and_si128(_mm_shuffle_epi8(second_low, _mm_and_si128(after, low_nibble)),
                      _mm_shuffle_epi8(second_high, _mm_and_si128(_mm_srli_epi16(after, 4), low_nibble)));
    unsigned through =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(firsts, seconds), zero))) ^ 0xFFFFu;
    while (through != 0) {
      const std::size_t q = p + static_cast<std::size_t>(std::countr_zero(through));
      if (pair(body[q], body[q + 1]) != 0) return q;
      through &= through - 1;
    }
  }
  return next_plain(body, p, last);
}
#else
std::size_t WordStarts::next_vector(const std::uint8_t* body, std::size_t p, std::size_t last) const {
  return next_plain(body, p, last);
}
#endif

}  // namespace pakwash
