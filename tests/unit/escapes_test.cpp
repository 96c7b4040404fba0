// The backslash escapes of profile values.
#include <gtest/gtest.h>

#include <string>

#include "app/rules/escapes.h"

namespace pakwash {
namespace {

TEST(StrUnEscape, EachEscapeBecomesItsCharacter) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\\7", "\a"},
      {"\\\\", "\\"},
      {"a\\_b", "a b"},
      {"\\e[0m\\E", "\x1b[0m\x1b"},
      {"\\n\\N", "\n\n"},
      {"\\q\\Q", "\"\""},
      {"\\r\\R", "\r\r"},
      {"\\t\\T", "\t\t"},
      // Without a meaning of its own the character stands for itself.
      {"\\x\\0\\\"", "x0\""},
      // A backslash at the very end is dropped.
      {"abc\\", "abc"},
      {"\\", ""},
      // The pair is read once: the second backslash of "\\\\" is no escape.
      {"\\\\n", "\\n"},
      // A byte above 127 stays as it is.
      {"\\\xff", "\xff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StrUnEscape(c.text), c.expected);
  }
}

TEST(StrUnEscape, TakesAtMost255Characters) {
  // The 255th character is a backslash whose partner is cut off: it counts as
  // a backslash at the end and is dropped.
  const std::string text = std::string(254, 'a') + "\\nbc";
  EXPECT_EQ(StrUnEscape(text), std::string(254, 'a'));
  EXPECT_EQ(StrUnEscape(std::string(300, 'b')), std::string(255, 'b'));
}

}  // namespace
}  // namespace pakwash
