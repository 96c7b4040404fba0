/*
 * Table-driven checks of how decimal text becomes unsigned numbers. Two functions look for digits,
 * and three conversions differ in what they do with a value that is too large: stop at a bound,
 * wrap at 16 bits, or give no value at all. Many rows sit at a limit or one beyond it, up to 2^64,
 * where a plain 64-bit sum would wrap unseen. SCOPED_TRACE names the row in hand, so that failures
 * from a shared loop can be told apart.
 */
#include "platform/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace pakwash::decimal {
namespace {

TEST(Decimal, DigitsAtCountsTheRunOfAsciiDigitsFromAnOffset) {
  // An offset at or past the end counts nothing: "123" from 3 and from 7 both give 0. The slash
  // and the colon are the ASCII neighbours of 0 and 9, and the \xb9 row holds bytes above 127,
  // which must not pass for digits.
  const struct Case {
    std::string_view text;
    std::size_t from;
    std::size_t digits;
  } cases[] = {{"", 0, 0},         {"123", 0, 3},
               {"12a3", 0, 2},     {"a123", 0, 0},
               {"a123", 1, 3},     {"123", 3, 0},
               {"123", 7, 0},      {"-5", 0, 0},
               {" 5", 0, 0},       {"5 ", 0, 1},
               {"\xb9\xb2", 0, 0}, {"0x1", 0, 1},
               {"9/0:", 0, 1},     {"00000000000000000000000001", 0, 26}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" from " << c.from);
    EXPECT_EQ(digits_at(c.text, c.from), c.digits);
  }
  EXPECT_TRUE(all_digits("0"));
  // Empty text needs its own answer: a run of 0 digits does cover all of it, so comparing the run
  // with the size alone would say yes.
  EXPECT_FALSE(all_digits(""));
  EXPECT_FALSE(all_digits("1 "));
}

// Saturate: a count that stops at its largest, however many digits follow.
TEST(Decimal, SaturatingStopsAtTheBoundAndNoRunIsTooLong) {
  // Leading zeros use up none of the bound. 2^64 up to 5 must give 5; a sum that wrapped to 0
  // before the comparison would give 0.
  const struct Case {
    std::string_view digits;
    std::uint64_t most;
    std::uint64_t value;
  } cases[] = {
      {"", 100, 0},
      {"0", 100, 0},
      {"99", 100, 99},
      {"100", 100, 100},
      {"101", 100, 100},
      {"0000000000000000000000000000099", 100, 99},
      {"999999", 1'000'000, 999'999},
      {"1000000", 1'000'000, 1'000'000},
      {"1000001", 1'000'000, 1'000'000},
      {"1000000000", 1'000'000'000, 1'000'000'000},
      {"1000000001", 1'000'000'000, 1'000'000'000},
      {"2147483648", 2147483648u, 2147483648u},
      {"2147483649", 2147483648u, 2147483648u},
      {"18446744073709551615", UINT64_MAX, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, UINT64_MAX},
      {"18446744073709551616", 5, 5},
      {"99999999999999999999999999999999", 1'000'000, 1'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.digits << "\" up to " << c.most);
    EXPECT_EQ(saturating(c.digits, c.most), c.value);
  }
}

// Wrap at 16 bits: the value modulo 65536, as scanf's "%hu" and the 16-bit
// fields of the packet take it.
TEST(Decimal, Wrapping16TakesTheValueModulo65536) {
  // 1000000 is 15 * 65536 + 16960, hence 16960.
  const struct Case {
    std::string_view digits;
    std::uint16_t value;
  } cases[] = {
      {"", 0},
      {"0", 0},
      {"65535", 65535},
      {"65536", 0},
      {"65537", 1},
      {"131071", 65535},
      {"131072", 0},
      {"1000000", 16960},
      {"4294967296", 0},
      {"4294967297", 1},
      {"0000000000000000000000065535", 65535},
      {"18446744073709551617", 1},  // 2^64 + 1: no 64-bit step in between
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.digits << '"');
    EXPECT_EQ(wrapping16(c.digits), c.value);
  }
}

// Refuse: a value outside its range, or text that is not digits alone, is
// no value at all.
TEST(Decimal, RefusingTakesDigitsAloneUpToTheBound) {
  // Empty text is no value here, where saturating and wrapping16 read it as 0, so a missing number
  // differs from a written 0. Leading zeros are still taken.
  const struct Case {
    std::string_view text;
    std::uint64_t most;
    std::optional<std::uint64_t> value;
  } cases[] = {
      {"", 100, std::nullopt},
      {"0", 100, 0},
      {"100", 100, 100},
      {"101", 100, std::nullopt},
      {"00100", 100, 100},
      {"65534", 65534, 65534},
      {"65535", 65534, std::nullopt},
      {"65535", 65535, 65535},
      {"65536", 65535, std::nullopt},
      {"4294967295", UINT32_MAX, UINT32_MAX},
      {"4294967296", UINT32_MAX, std::nullopt},
      {"18446744073709551615", UINT64_MAX, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, std::nullopt},
      {"99999999999999999999999999", UINT64_MAX, std::nullopt},
      {"+1", 100, std::nullopt},
      {"-1", 100, std::nullopt},
      {"-0", 100, std::nullopt},
      {" 1", 100, std::nullopt},
      {"1 ", 100, std::nullopt},
      {"0x1", 100, std::nullopt},
      {"1.0", 100, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" up to " << c.most);
    EXPECT_EQ(refusing(c.text, c.most), c.value);
  }
}

}  // namespace
}  // namespace pakwash::decimal
