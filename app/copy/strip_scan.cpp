#include "app/copy/strip_scan.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PAKWASH_WIDE_SCAN 1
#endif

#include "app/copy/hiascii.h"
#include "app/copy/vector_support.h"
#include "app/run/strip_kinds.h"

namespace pakwash {

namespace {

// Every control byte that a rule of some mask looks at, with the kinds that
// make it so. Ctrl-D also marks the tag start, which decides about the ANSI
// sequences after it.
struct ControlByte {
  std::uint8_t byte;
  std::uint16_t kinds;
};
constexpr ControlByte kControlBytes[] = {
    {0x03, kStripHiColor},
    {0x04, kStripTag | kStripPath | kStripAnsi | kStripAnsiTag},
    {0x07, kStripBell},
    {0x0D, kStripUserTitle},
    {0x1B, kStripAnsi | kStripAnsiTag},
};

constexpr bool below_0x20() {
  for (const ControlByte& control : kControlBytes) {
    if (control.byte >= 0x20) return false;
  }
  return true;
}
static_assert(below_0x20(), "the 32-byte step looks control bytes up by nibble, for high nibbles 0 and 1");

// The bit of a high nibble in control_low_: 0x0n is bit 0, 0x1n bit 1, and
// no other byte is a control byte.
alignas(16) constexpr std::uint8_t kControlHigh[16] = {1, 2};

template <typename V>
V splat(std::uint8_t c) {
  return V{} + c;
}

void set_bit(std::uint64_t* bits, std::uint8_t c) { bits[c >> 6] |= std::uint64_t{1} << (c & 63); }

// Translates the bytes of the 8-byte group at `at` whose byte of `high` is
// set, up to (not including) position `end` of the body; the number
// translated.
std::size_t translate(std::uint8_t* body, std::size_t at, std::uint64_t high, std::size_t end) {
  std::size_t translated = 0;
  while (high != 0) {
    const int k = std::countr_zero(high) / 8;
    if (at + static_cast<std::size_t>(k) >= end) break;
    body[at + k] = hiascii_replacement(body[at + k]);
    ++translated;
    high &= ~(std::uint64_t{0xFF} << (8 * k));
  }
  return translated;
}

// The same for the bytes whose bit is set in `high` (bit k: byte at + k).
std::size_t translate_bits(std::uint8_t* body, std::size_t at, std::uint32_t high, std::size_t end) {
  std::size_t translated = 0;
  for (; high != 0; high &= high - 1) {
    const std::size_t k = at + static_cast<std::size_t>(std::countr_zero(high));
    if (k >= end) break;
    body[k] = hiascii_replacement(body[k]);
    ++translated;
  }
  return translated;
}

// The bytes of a 64-bit lane that are 0xFF (the others 0) as 8 bits, bit k
// for byte k.
std::uint32_t byte_bits(std::uint64_t lane) {
  return static_cast<std::uint32_t>(((lane & 0x0101010101010101u) * 0x0102040810204080u) >> 56);
}

}  // namespace

StripScan::StripScan(std::uint16_t mask) {
  for (const ControlByte& control : kControlBytes) {
    if (mask & control.kinds) {
      controls_[control_count_++] = control.byte;
      set_bit(bits_, control.byte);
    }
  }
  path_ = (mask & kStripPath) != 0;
  other_d_ = (mask & (kStripTag | kStripAnsi | kStripAnsiTag)) != 0;
  fixwwiv_ = (mask & kStripFixWwiv) != 0;
  if (fixwwiv_) {
    set_bit(bits_, 'W');
    set_bit(bits_, 'w');
  }
  high_ = (mask & kStripHiAscii) != 0;
  wide_ = processor_has_avx2();
  place_controls();
}

void StripScan::forget(std::uint8_t control) {
  for (int k = 0; k < control_count_; ++k) {
    if (controls_[k] != control) continue;
    controls_[k] = controls_[--control_count_];
    bits_[control >> 6] &= ~(std::uint64_t{1} << (control & 63));
    place_controls();
    return;
  }
}

void StripScan::place_controls() {
  const std::uint8_t filler = control_count_ > 0 ? controls_[0] : 0;
  for (int k = 0; k < kControls; ++k) control_[k] = splat<Bytes16>(k < control_count_ ? controls_[k] : filler);
  controls_on_ = splat<Bytes16>(control_count_ > 0 ? 0xFF : 0);
  // W and w differ only in bit 0x20. Without FIXWWIV no byte ORed with 0xFF
  // is 0, so the term finds nothing.
  fold_or_ = splat<Bytes16>(fixwwiv_ ? 0x20 : 0xFF);
  fold_eq_ = splat<Bytes16>(fixwwiv_ ? 'w' : 0);
  for (std::uint8_t& bits : control_low_) bits = 0;
  for (int k = 0; k < control_count_; ++k)
    control_low_[controls_[k] & 0x0F] |= static_cast<std::uint8_t>(1u << (controls_[k] >> 4));
}

std::size_t StripScan::advance(std::uint8_t* body, std::size_t from, std::size_t length) const {
  return walk<false>(body, from, length, nullptr);
}

std::size_t StripScan::advance(std::uint8_t* body, std::size_t from, std::size_t length,
                               std::size_t& translated) const {
  return walk<true>(body, from, length, &translated);
}

template <bool kCount>
std::size_t StripScan::walk(std::uint8_t* body, std::size_t from, std::size_t length,
                            std::size_t* translated_out) const {
  const bool stops = control_count_ > 0 || fixwwiv_;
  if (!stops && !high_) return length;
  if (control_count_ == 1 && !fixwwiv_ && !high_) return find_one(body, from, length);
  std::size_t i = from;
  std::size_t translated = 0;
  // Captured by default: the walk that counts nothing uses neither.
  const auto stop_at = [&](std::size_t position) {
    if constexpr (kCount) *translated_out += translated;
    return position;
  };
  if constexpr (std::endian::native == std::endian::little) {
    // In much text the stops come a few bytes apart, where a wider step
    // only does more work: the first steps are narrow, and the scan widens
    // once they have passed over 32 bytes.
    int narrow = wide_ ? 2 : -1;
    // 17 bytes: each of the 16 is tested together with the one after it.
    for (; i + 17 <= length; i += 16) {
      if (narrow == 0) {
        narrow = -1;
        if (advance_wide(body, i, length, translated)) return stop_at(i);
        if (i + 17 > length) break;
      } else if (narrow > 0) {
        --narrow;
      }
      const std::size_t stop = step_narrow(body, i, length, translated);
      if (stop < 16) return stop_at(i + stop);
    }
  }
  for (; i < length; ++i) {
    const std::uint8_t c = body[i];
    if (c >= 0x80) {
      if (high_) {
        body[i] = hiascii_replacement(c);
        ++translated;
      }
    } else if (stops_at(c) && starts_change(body, i, length)) {
      return stop_at(i);
    }
  }
  return stop_at(i);
}

std::size_t StripScan::find_one(const std::uint8_t* body, std::size_t from, std::size_t length) const {
  for (std::size_t k = from; k < length; ++k) {
    const void* found = std::memchr(body + k, controls_[0], length - k);
    if (found == nullptr) break;
    k = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - body);
    if (starts_change(body, k, length)) return k;
  }
  return length;
}

__attribute__((always_inline)) inline bool StripScan::starts_change(const std::uint8_t* body, std::size_t k,
                                                                    std::size_t length) const {
  const std::uint8_t next = k + 1 < length ? body[k + 1] : 0;
  switch (body[k]) {
    case 0x1B:
      return next == '[';
    case 0x04:
      return k + 1 < length && (next == '0' ? path_ : other_d_);
    case 'W':
    case 'w': {
      if (k + 3 >= length) return false;
      const std::uint8_t* const w = body + k;
      const auto upper = [](std::uint8_t c) { return static_cast<std::uint8_t>(c & ~0x20); };
      return upper(w[1]) == 'W' && upper(w[2]) == 'I' && upper(w[3]) == 'V' && std::memcmp(w, "WWIV", 4) != 0;
    }
    default:
      return true;
  }
}

__attribute__((always_inline)) inline std::size_t StripScan::first_change(const std::uint8_t* body, std::size_t at,
                                                                          std::uint32_t candidates,
                                                                          std::size_t length) const {
  for (; candidates != 0; candidates &= candidates - 1) {
    const auto k = static_cast<std::size_t>(std::countr_zero(candidates));
    if (starts_change(body, at + k, length)) return k;
  }
  return 32;
}

__attribute__((always_inline)) inline std::size_t StripScan::step_narrow(std::uint8_t* body, std::size_t i,
                                                                         std::size_t length,
                                                                         std::size_t& translated) const {
  Bytes16 v;
  Bytes16 after;
  std::memcpy(&v, body + i, 16);
  std::memcpy(&after, body + i + 1, 16);
  const auto ww = ((v | fold_or_) == fold_eq_) & ((after | fold_or_) == fold_eq_);
  const auto hit =
      (((v == control_[0]) | (v == control_[1]) | (v == control_[2]) | (v == control_[3]) | (v == control_[4])) &
       controls_on_) |
      ww;
  std::uint64_t halves[2];
  std::memcpy(halves, &hit, 16);
  std::size_t stop = 16;
  if ((halves[0] | halves[1]) != 0)
    stop = std::min<std::size_t>(16, first_change(body, i, byte_bits(halves[0]) | byte_bits(halves[1]) << 8, length));
  if (high_) {
    const Bytes16 none = {};
    const auto high = (v & splat<Bytes16>(0x80)) != none;
    std::uint64_t highs[2];
    std::memcpy(highs, &high, 16);
    translated += translate(body, i, highs[0], i + stop);
    translated += translate(body, i + 8, highs[1], i + stop);
  }
  return stop;
}

std::size_t StripScan::first_stop(const std::uint8_t* body, std::size_t length) const {
  // With HIASCII the walk translates as it goes; the stripper is left to it.
  if (high_) return 0;
  // Without it the walk writes nothing, so it may be given bytes that are
  // only to be read.
  return advance(const_cast<std::uint8_t*>(body), 0, length);
}

bool StripScan::finds_nothing(const std::uint8_t* body, std::size_t length) const {
  return !high_ && first_stop(body, length) == length;
}

#if PAKWASH_WIDE_SCAN
__attribute__((target("avx2"))) bool StripScan::advance_wide(std::uint8_t* body, std::size_t& i, std::size_t length,
                                                             std::size_t& translated) const {
  // The same tests as the 16-byte step: the control bytes in use, looked up
  // by low and high nibble (VPSHUFB gives 0 for a byte from 0x80 up, which is
  // none of them), and a W or w followed by another, found by folding bit
  // 0x20.
  const __m256i control_low =
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(control_low_)));
  const __m256i control_high =
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kControlHigh)));
  const __m256i low_nibble = _mm256_set1_epi8(0x0F);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i fold_or = _mm256_set1_epi8(static_cast<char>(fold_or_[0]));
  const __m256i fold_eq = _mm256_set1_epi8(static_cast<char>(fold_eq_[0]));
  for (; i + 33 <= length; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(body + i));
    const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(body + i + 1));
    const __m256i ww = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(v, fold_or), fold_eq),
                                        _mm256_cmpeq_epi8(_mm256_or_si256(after, fold_or), fold_eq));
    const __m256i controls =
        _mm256_and_si256(_mm256_shuffle_epi8(control_low, v),
                         _mm256_shuffle_epi8(control_high, _mm256_and_si256(_mm256_srli_epi16(v, 4), low_nibble)));
    const auto hits = static_cast<std::uint32_t>(_mm256_movemask_epi8(ww)) |
                      ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(controls, zero)));
    const std::size_t stop = hits != 0 ? first_change(body, i, hits, length) : 32;
    if (high_) translated += translate_bits(body, i, static_cast<std::uint32_t>(_mm256_movemask_epi8(v)), i + stop);
    if (stop < 32) {
      i += stop;
      return true;
    }
  }
  return false;
}
#else
bool StripScan::advance_wide(std::uint8_t*, std::size_t&, std::size_t, std::size_t&) const { return false; }
#endif

}  // namespace pakwash
