// The body hashed in the pass that finds its first Ctrl-D line: the place it
// finds and the value it gives must be those of a plain search and of the
// library's XXH3 over the same bytes, at every length where XXH3 changes its
// way (a stripe's and a block's end, one byte either side) and wherever the
// line stands against a stripe.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "app/rules/body_hash.h"
#include "app/rules/xxh3.h"

namespace pakwash {
namespace {

std::size_t plain_end(const std::vector<std::uint8_t>& body) {
  for (std::size_t at = 0; at < body.size(); ++at) {
    if (body[at] == 4 && (at == 0 || body[at - 1] == '\r' || body[at - 1] == '\n')) return at;
  }
  return body.size();
}

std::vector<std::uint8_t> text(std::size_t length, std::mt19937& random) {
  std::vector<std::uint8_t> body(length);
  for (std::uint8_t& c : body) c = static_cast<std::uint8_t>(' ' + random() % 90);
  return body;
}

void expect_as_the_library(const std::vector<std::uint8_t>& body, std::uint64_t seed) {
  const FirstPieceHash got = hash_first_piece(body, seed);
  const std::size_t end = plain_end(body);
  ASSERT_EQ(got.end, end);
  ASSERT_EQ(got.hashed, end > kFirstPieceMinimum);
  if (got.hashed) {
    ASSERT_EQ(got.hash, XXH3_64bits_withSeed(body.data(), end, seed));
  }
}

TEST(FirstPieceHash, AsTheLibraryAtEveryLengthWhereXxh3ChangesItsWay) {
  if (!first_piece_hash_available()) GTEST_SKIP() << "no AVX2 here";
  std::mt19937 random(29);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 241; n <= 400; ++n) lengths.push_back(n);
  for (std::size_t stripes = 5; stripes <= 70; ++stripes) {
    for (std::size_t d : {63u, 64u, 65u}) lengths.push_back(64 * stripes + d - 64);
  }
  for (std::size_t blocks = 1; blocks <= 6; ++blocks) {
    for (std::size_t d : {1023u, 1024u, 1025u, 1026u, 1087u, 1088u, 1089u}) lengths.push_back(1024 * (blocks - 1) + d);
  }
  lengths.push_back(70000);
  for (const std::size_t n : lengths) {
    SCOPED_TRACE(n);
    const std::vector<std::uint8_t> body = text(n, random);
    for (const std::uint64_t seed : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{0x9E3779B185EBCA87ULL}}) {
      expect_as_the_library(body, seed);
    }
  }
}

// A Ctrl-D line's start at each place around a stripe's and a block's end,
// after a CR, an LF or at the body's start; a Ctrl-D inside a line, which
// starts nothing, before it.
TEST(FirstPieceHash, EndsAtTheFirstCtrlDLineWhereverItStands) {
  if (!first_piece_hash_available()) GTEST_SKIP() << "no AVX2 here";
  std::mt19937 random(24);
  for (const std::size_t n : {300u, 1100u, 2500u}) {
    const std::vector<std::uint8_t> base = text(n, random);
    for (std::size_t at = 0; at < n; ++at) {
      SCOPED_TRACE(testing::Message() << n << " at " << at);
      std::vector<std::uint8_t> body = base;
      body[at] = 4;
      expect_as_the_library(body, 5);  // inside a line: no end, unless at 0
      if (at == 0) continue;
      body[at - 1] = at % 2 ? '\n' : '\r';
      expect_as_the_library(body, 5);
      // An earlier Ctrl-D inside a line changes nothing.
      if (at > 2) {
        body[at / 2] = 4;
        body[at / 2 - 1] = 'x';
        if (at / 2 != at - 1) expect_as_the_library(body, 5);
      }
    }
  }
}

}  // namespace
}  // namespace pakwash
