#include "platform/ascii_case.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace pakwash::ascii {
namespace {

// Only A-Z and a-z change case; the letters of the DOS code page, and the
// bytes next to the alphabet, stay as they are.
TEST(AsciiCase, OnlyTheAsciiLettersChangeCase) {
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    const bool capital = c >= 'A' && c <= 'Z';
    const bool small = c >= 'a' && c <= 'z';
    const char byte = static_cast<char>(c);
    EXPECT_EQ(lower(byte), capital ? static_cast<char>(c + 32) : byte);
    EXPECT_EQ(upper(byte), small ? static_cast<char>(c - 32) : byte);
    const auto unsigned_byte = static_cast<std::uint8_t>(c);
    EXPECT_EQ(lower(unsigned_byte), capital ? c + 32 : c);
    EXPECT_EQ(upper(unsigned_byte), small ? c - 32 : c);
  }
}

TEST(AsciiCase, ComparisonsIgnoreTheCaseOfAsciiLettersOnly) {
  const struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
    bool starts;  // a starts with b
  } cases[] = {
      {"", "", true, true},
      {"LOCAL.NET", "local.net", true, true},
      {"local.net", "LOCAL.NE", false, true},
      {"LOCAL.NE", "local.net", false, false},
      {"mailto.x", "MAILTO.", false, true},
      {"@[", "`{", false, false},  // the bytes just past Z and z
      {"\x80\xe9", "\x80\xc9", false, false},
      {std::string_view("a\0b", 3), std::string_view("A\0B", 3), true, true},
      {std::string_view("a\0b", 3), "A", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.a << "\" and \"" << c.b << '"');
    EXPECT_EQ(equal_ignoring_case(c.a, c.b), c.equal);
    EXPECT_EQ(equal_ignoring_case(c.b, c.a), c.equal);
    EXPECT_EQ(starts_ignoring_case(c.a, c.b), c.starts);
  }
  EXPECT_EQ(lowered("WWIVnet 5.0 \xC9"), "wwivnet 5.0 \xC9");
}

}  // namespace
}  // namespace pakwash::ascii
