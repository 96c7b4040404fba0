// paktool's text: every byte of a body can be seen and none reaches the
// terminal as a control; every JSON text it writes is valid JSON that gives
// the bytes back.
#include "app/paktool/paktool_text.h"

#include <gtest/gtest.h>

#include "app/paktool/paktool.h"
#include "platform/terminal_renderer.h"
#include "tests/support/json_value.h"

namespace pakwash::paktool {
namespace {

using pakwash::testing::JsonValue;
using pakwash::testing::parse_json;

// Takes ints so that values above 0x7F can stand in a braced list; as chars they would be a
// narrowing error where char is signed.
std::string bytes_text(std::initializer_list<int> bytes) {
  std::string text;
  for (int b : bytes) text += static_cast<char>(b);
  return text;
}

TEST(PaktoolText, ControlsAreShownAsCaretLetters) {
  struct Case {
    std::string bytes;
    bool line_breaks;
    std::string shown;
  };
  // The literals are split after \x03 and \x04 because a hex escape takes in every hex digit
  // behind it: "\x035" would be the single byte 0x35. The first case gives its length, 7 + 1 + 5 +
  // 1 = 14, since a string built from the bare literal would end at the first NUL.
  const Case cases[] = {
      {std::string("GENCHAT\0Title\0", 14), false, "GENCHAT^@Title^@"},
      {"\x03"
       "5red\x03"
       "0",
       false, "^C5red^C0"},
      {"\x04"
       "1tag\r\n\x04"
       "0R1\r\n",
       false, "^D1tag^M^J^D0R1^M^J"},
      {"\x04"
       "1tag\r\nnext",
       true, "^D1tag^M^J\nnext"},
      {"\x1b[1mbold\a", false, "^[[1mbold^G"},
      {"del\x7f", false, "del^?"},
      {bytes_text({0x82, 0xC4, 0xFF, 0x80}), false, "é─\u00a0Ç"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const auto* data = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
    EXPECT_EQ(readable(std::span<const std::uint8_t>(data, c.bytes.size()), c.line_breaks), c.shown);
  }
  // The inner quote stays as it is: unlike json_string, quoted() does not escape.
  EXPECT_EQ(quoted("a\"b"), "\"a\"b\"");
}

TEST(PaktoolText, JsonStringsAreValidAndGiveTheBytesBack) {
  std::string every;
  for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  const std::string json = json_string(every);
  // The cast matters where char is signed: a byte of 0x80 or more would be negative there and fail
  // a check that is meant for raw controls.
  for (const char c : json) EXPECT_GE(static_cast<unsigned char>(c), 0x20);
  std::string error;
  const auto value = parse_json(json, &error);
  ASSERT_TRUE(value) << error;
  ASSERT_EQ(value->kind, JsonValue::Kind::String);
  std::string expected;
  for (int b = 0; b < 0x80; ++b) expected += static_cast<char>(b);
  // Bytes below 0x80 come back as themselves, the upper half as the UTF-8 of their CP437
  // characters: 0x82 returns as é.
  for (int b = 0x80; b < 256; ++b) expected += cp437_to_utf8(static_cast<std::uint8_t>(b));
  EXPECT_EQ(value->text, expected);
}

TEST(PaktoolText, ObjectsKeepTheirFieldsInOrderAndParse) {
  JsonObject inner;
  inner.add("tag", std::uint64_t{36});
  JsonObject object;
  object.add("record", std::uint64_t{1})
      .add("title", "Re: \"quotes\" \\ and\ttabs")
      .add("gateway", true)
      .add("stripped", inner)
      .add("handlers", std::vector<std::string>{"mailto.\"Sysop\"=mailbot", ""})
      .add("words", std::vector<JsonObject>{inner, JsonObject{}});
  EXPECT_EQ(object.text().substr(0, 24), "{\"record\":1,\"title\":\"Re:");
  std::string error;
  const auto value = parse_json(object.text(), &error);
  ASSERT_TRUE(value) << error;
  EXPECT_EQ((*value)["title"].text, "Re: \"quotes\" \\ and\ttabs");
  EXPECT_TRUE((*value)["gateway"].boolean);
  EXPECT_EQ((*value)["stripped"]["tag"].u64(), 36u);
  EXPECT_EQ((*value)["handlers"].items.size(), 2u);
  // An object without fields must still be written as {}, or the array around it would not parse.
  EXPECT_EQ((*value)["words"].items[1].kind, JsonValue::Kind::Object);
}

// The reader the end-to-end tests check paktool's output with refuses what a
// JSON library would refuse.
TEST(JsonReader, RefusesWhatIsNotJson) {
  // Some of these look well formed at first sight: a raw tab inside a string, the overlong form C0
  // AF, a surrogate without its partner, a key given twice, a UTF-8 sequence cut short.
  const char* const bad[] = {
      "",
      "{",
      "{\"a\":1,}",
      "[1,]",
      "{a:1}",
      "{\"a\" 1}",
      "\"tab\there\"",
      "\"\\x41\"",
      "\"\\u12\"",
      "01",
      "1.",
      "-",
      "{\"a\":1}{}",
      "[1 2]",
      "\"\xff\"",
      "\"\xc0\xaf\"",
      "\"\\ud800\"",
      "tru",
      "{\"a\":1,\"a\":2}",
      "nul",
      "\"\xe2\x82\"",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_json(text));
  }
  const char* const good[] = {"{}",   "[]", "0", "-1.5e3", "\"\\u00e9\\ud83d\\ude00\"", " {\"a\" : [true, null] } ",
                              "\"é\""};
  for (const char* text : good) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(parse_json(text));
  }
}

TEST(PaktoolArguments, NumbersAreDigitsOnlyAndBounded) {
  EXPECT_EQ(parse_number("12", 100), 12u);
  EXPECT_EQ(parse_number("0", 100), 0u);
  // The limit itself is allowed, one more is refused.
  EXPECT_EQ(parse_number("65534", 65534), 65534u);
  EXPECT_FALSE(parse_number("65535", 65534));
  EXPECT_FALSE(parse_number("", 100));
  EXPECT_FALSE(parse_number("-1", 100));
  EXPECT_FALSE(parse_number("+1", 100));
  EXPECT_FALSE(parse_number("1x", 100));
  EXPECT_FALSE(parse_number(" 1", 100));
  // Too large for 64 bits: it has to be refused, not wrapped round to a small number that would
  // pass the limit. The next line is the largest value that fits.
  EXPECT_FALSE(parse_number("99999999999999999999999", UINT64_MAX));
  EXPECT_EQ(parse_number("18446744073709551615", UINT64_MAX), UINT64_MAX);
}

}  // namespace
}  // namespace pakwash::paktool
