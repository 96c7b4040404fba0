#include "app/rules/body_hash.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PAKWASH_FIRST_PIECE_AVX2 1
#include <immintrin.h>
#endif

#include <cstring>

namespace pakwash {

#if PAKWASH_FIRST_PIECE_AVX2

namespace {

// XXH3's constants for inputs longer than 240 bytes: its default secret, its
// primes, its 64-byte stripes in blocks of 16 and where in the secret each
// step takes its key.
alignas(64) constexpr std::uint8_t kDefaultSecret[192] = {
    0xb8, 0xfe, 0x6c, 0x39, 0x23, 0xa4, 0x4b, 0xbe, 0x7c, 0x01, 0x81, 0x2c, 0xf7, 0x21, 0xad, 0x1c, 0xde, 0xd4,
    0x6d, 0xe9, 0x83, 0x90, 0x97, 0xdb, 0x72, 0x40, 0xa4, 0xa4, 0xb7, 0xb3, 0x67, 0x1f, 0xcb, 0x79, 0xe6, 0x4e,
    0xcc, 0xc0, 0xe5, 0x78, 0x82, 0x5a, 0xd0, 0x7d, 0xcc, 0xff, 0x72, 0x21, 0xb8, 0x08, 0x46, 0x74, 0xf7, 0x43,
    0x24, 0x8e, 0xe0, 0x35, 0x90, 0xe6, 0x81, 0x3a, 0x26, 0x4c, 0x3c, 0x28, 0x52, 0xbb, 0x91, 0xc3, 0x00, 0xcb,
    0x88, 0xd0, 0x65, 0x8b, 0x1b, 0x53, 0x2e, 0xa3, 0x71, 0x64, 0x48, 0x97, 0xa2, 0x0d, 0xf9, 0x4e, 0x38, 0x19,
    0xef, 0x46, 0xa9, 0xde, 0xac, 0xd8, 0xa8, 0xfa, 0x76, 0x3f, 0xe3, 0x9c, 0x34, 0x3f, 0xf9, 0xdc, 0xbb, 0xc7,
    0xc7, 0x0b, 0x4f, 0x1d, 0x8a, 0x51, 0xe0, 0x4b, 0xcd, 0xb4, 0x59, 0x31, 0xc8, 0x9f, 0x7e, 0xc9, 0xd9, 0x78,
    0x73, 0x64, 0xea, 0xc5, 0xac, 0x83, 0x34, 0xd3, 0xeb, 0xc3, 0xc5, 0x81, 0xa0, 0xff, 0xfa, 0x13, 0x63, 0xeb,
    0x17, 0x0d, 0xdd, 0x51, 0xb7, 0xf0, 0xda, 0x49, 0xd3, 0x16, 0x55, 0x26, 0x29, 0xd4, 0x68, 0x9e, 0x2b, 0x16,
    0xbe, 0x58, 0x7d, 0x47, 0xa1, 0xfc, 0x8f, 0xf8, 0xb8, 0xd1, 0x7a, 0xd0, 0x31, 0xce, 0x45, 0xcb, 0x3a, 0x8f,
    0x95, 0x16, 0x04, 0x28, 0xaf, 0xd7, 0xfb, 0xca, 0xbb, 0x4b, 0x40, 0x7e,
};
constexpr std::uint64_t kPrime32_1 = 0x9E3779B1U;
constexpr std::uint64_t kPrime32_2 = 0x85EBCA77U;
constexpr std::uint64_t kPrime32_3 = 0xC2B2AE3DU;
constexpr std::uint64_t kPrime64_1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kPrime64_2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kPrime64_3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t kPrime64_4 = 0x85EBCA77C2B2AE63ULL;
constexpr std::uint64_t kPrime64_5 = 0x27D4EB2F165667C5ULL;
constexpr std::size_t kStripe = 64;
constexpr std::size_t kStripesPerBlock = 16;
constexpr std::size_t kKeyPerStripe = 8;
constexpr std::size_t kScrambleKey = sizeof kDefaultSecret - kStripe;
constexpr std::size_t kLastStripeKey = sizeof kDefaultSecret - kStripe - 7;
constexpr std::size_t kMergeKey = 11;
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

std::uint64_t load64(const std::uint8_t* at) {
  std::uint64_t value;
  std::memcpy(&value, at, sizeof value);
  return value;  // x86-64 is little-endian, as XXH3 reads
}

std::uint64_t fold_product(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

bool line_start(const std::uint8_t* body, std::size_t at) {
  return at == 0 || body[at - 1] == '\r' || body[at - 1] == '\n';
}

#define PAKWASH_AVX2 __attribute__((target("avx2"), always_inline)) inline

// Bit i: byte i of the 64 at `at` is a Ctrl-D.
PAKWASH_AVX2 std::uint64_t ctrl_d_bits(const std::uint8_t* at) {
  const __m256i ctrl_d = _mm256_set1_epi8(4);
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, ctrl_d))) |
         std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, ctrl_d)))} << 32;
}

// The first of these Ctrl-Ds (bit i: byte from + i) that starts a line.
std::size_t first_line_start(const std::uint8_t* body, std::size_t from, std::uint64_t found) {
  while (found != 0) {
    const std::size_t at = from + static_cast<std::size_t>(__builtin_ctzll(found));
    if (line_start(body, at)) return at;
    found &= found - 1;
  }
  return kNone;
}

// The first Ctrl-D at the start of a line among the 64 bytes from `from`.
PAKWASH_AVX2 std::size_t ctrl_d_line_in_stripe(const std::uint8_t* body, std::size_t from) {
  return first_line_start(body, from, ctrl_d_bits(body + from));
}

// Whether the 64 bytes at `at` hold a Ctrl-D at all.
PAKWASH_AVX2 bool holds_ctrl_d(const std::uint8_t* at) {
  const __m256i ctrl_d = _mm256_set1_epi8(4);
  const __m256i low = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), ctrl_d);
  const __m256i high = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32)), ctrl_d);
  const __m256i either = _mm256_or_si256(low, high);
  return !_mm256_testz_si256(either, either);
}

struct Accumulators {
  __m256i low;
  __m256i high;
};

PAKWASH_AVX2 void accumulate_half(__m256i& acc, const std::uint8_t* input, const std::uint8_t* key) {
  const __m256i data = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input));
  const __m256i keyed = _mm256_xor_si256(data, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(key)));
  const __m256i product = _mm256_mul_epu32(keyed, _mm256_srli_epi64(keyed, 32));
  const __m256i swapped = _mm256_shuffle_epi32(data, _MM_SHUFFLE(1, 0, 3, 2));
  acc = _mm256_add_epi64(product, _mm256_add_epi64(acc, swapped));
}

PAKWASH_AVX2 void accumulate(Accumulators& acc, const std::uint8_t* stripe, const std::uint8_t* key) {
  accumulate_half(acc.low, stripe, key);
  accumulate_half(acc.high, stripe + 32, key + 32);
}

PAKWASH_AVX2 void scramble_half(__m256i& acc, const std::uint8_t* key) {
  const __m256i prime = _mm256_set1_epi32(static_cast<int>(kPrime32_1));
  const __m256i shifted = _mm256_xor_si256(acc, _mm256_srli_epi64(acc, 47));
  const __m256i keyed = _mm256_xor_si256(shifted, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(key)));
  const __m256i low = _mm256_mul_epu32(keyed, prime);
  const __m256i high = _mm256_mul_epu32(_mm256_srli_epi64(keyed, 32), prime);
  acc = _mm256_add_epi64(low, _mm256_slli_epi64(high, 32));
}

PAKWASH_AVX2 void scramble(Accumulators& acc, const std::uint8_t* key) {
  scramble_half(acc.low, key);
  scramble_half(acc.high, key + 32);
}

// Stripe k of the input, with its key and, at a block's end, the scramble.
PAKWASH_AVX2 void take_stripe(Accumulators& acc, const std::uint8_t* body, std::size_t k, const std::uint8_t* secret) {
  accumulate(acc, body + kStripe * k, secret + kKeyPerStripe * (k % kStripesPerBlock));
  if (k % kStripesPerBlock == kStripesPerBlock - 1) scramble(acc, secret + kScrambleKey);
}

}  // namespace

bool first_piece_hash_available() { return __builtin_cpu_supports("avx2"); }

__attribute__((target("avx2"))) FirstPieceHash hash_first_piece(std::span<const std::uint8_t> bytes,
                                                                std::uint64_t seed) {
  const std::uint8_t* body = bytes.data();
  const std::size_t size = bytes.size();
  // The seed's secret: the default one with the seed added to the first half
  // of every 16 bytes and taken from the second.
  alignas(32) std::uint8_t secret[sizeof kDefaultSecret];
  for (std::size_t i = 0; i < sizeof kDefaultSecret; i += 16) {
    const std::uint64_t first = load64(kDefaultSecret + i) + seed;
    const std::uint64_t second = load64(kDefaultSecret + i + 8) - seed;
    std::memcpy(secret + i, &first, 8);
    std::memcpy(secret + i + 8, &second, 8);
  }
  Accumulators acc{_mm256_setr_epi64x(static_cast<long long>(kPrime32_3), static_cast<long long>(kPrime64_1),
                                      static_cast<long long>(kPrime64_2), static_cast<long long>(kPrime64_3)),
                   _mm256_setr_epi64x(static_cast<long long>(kPrime64_4), static_cast<long long>(kPrime32_2),
                                      static_cast<long long>(kPrime64_5), static_cast<long long>(kPrime32_1))};

  // A stripe goes into the accumulators only when bytes follow it in the
  // piece (XXH3 takes the last 64 bytes apart), so the search runs a stripe
  // ahead of the hash: stripe k is taken once stripe k + 1 is known to hold
  // no Ctrl-D line's start.
  std::size_t end = ctrl_d_line_in_stripe(body, 0);
  std::size_t k = 0;  // the next stripe to take
  // Stripe j may be taken while stripe j + 1 lies whole in the body; a run
  // goes to the end of a block, where the accumulators are scrambled.
  const std::size_t takeable = size / kStripe - 1;
  while (end == kNone && k < takeable) {
    const std::size_t block_end = (k / kStripesPerBlock + 1) * kStripesPerBlock;
    const std::size_t run_end = block_end < takeable ? block_end : takeable;
    const std::uint8_t* key = secret + kKeyPerStripe * (k % kStripesPerBlock);
    for (; k < run_end; ++k, key += kKeyPerStripe) {
      const std::uint8_t* next = body + kStripe * (k + 1);
      if (holds_ctrl_d(next)) {
        end = ctrl_d_line_in_stripe(body, kStripe * (k + 1));
        if (end != kNone) break;
      }
      accumulate(acc, body + kStripe * k, key);
    }
    if (k == block_end) scramble(acc, secret + kScrambleKey);
  }
  if (end == kNone) {
    // Less than a stripe is left unsearched: the body's last 64 bytes, less
    // those searched already.
    end = size;
    const std::size_t from = kStripe * (k + 1);
    if (from < size) {
      const std::size_t last = size - kStripe;
      const std::size_t found =
          first_line_start(body, last, ctrl_d_bits(body + last) & (~std::uint64_t{0} << (from - last)));
      if (found != kNone) end = found;
    }
  }
  FirstPieceHash result;
  result.end = end;
  if (end <= kFirstPieceMinimum) return result;
  for (; kStripe * (k + 1) < end; ++k) take_stripe(acc, body, k, secret);
  accumulate(acc, body + end - kStripe, secret + kLastStripeKey);

  alignas(32) std::uint64_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc.low);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes + 4), acc.high);
  std::uint64_t merged = end * kPrime64_1;
  for (std::size_t i = 0; i < 4; ++i) {
    merged += fold_product(lanes[2 * i] ^ load64(secret + kMergeKey + 16 * i),
                           lanes[2 * i + 1] ^ load64(secret + kMergeKey + 16 * i + 8));
  }
  merged ^= merged >> 37;
  merged *= 0x165667919E3779F9ULL;
  merged ^= merged >> 32;
  result.hashed = true;
  result.hash = merged;
  return result;
}

#else

bool first_piece_hash_available() { return false; }

FirstPieceHash hash_first_piece(std::span<const std::uint8_t> bytes, std::uint64_t) {
  return FirstPieceHash{bytes.size(), false, 0};
}

#endif

}  // namespace pakwash
