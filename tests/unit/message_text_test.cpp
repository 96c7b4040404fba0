// Messages put together without printf show what printf's formatting shows:
// the same text, cut at the same length, on the same cells.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "support/dvideo.h"
#include "support/messages.h"
#include "tests/support/run_fixture.h"

namespace pakwash {
namespace {

class MessageTextTest : public testing::RunFixture {};

TEST_F(MessageTextTest, PiecesAndNumbersGiveWhatSnprintfGives) {
  std::mt19937 rng(5);
  for (int round = 0; round < 2000; ++round) {
    const unsigned a = rng() % 3 == 0 ? rng() : rng() % 70000;
    const unsigned short b = static_cast<unsigned short>(rng());
    std::string word(rng() % 3 == 0 ? rng() % 200 : rng() % 12, 'x');
    for (char& c : word) c = static_cast<char>(' ' + rng() % 95);
    char expected[kFormattedTextMax + 1];
    std::snprintf(expected, sizeof expected, "%u@%hu wrote '%s' : %s", a, b, word.c_str(), "replacing");
    MessageText text;
    text << a << "@" << b << " wrote '" << word << "' : " << "replacing";
    ASSERT_EQ(text.view(), expected) << round;
  }
}

TEST_F(MessageTextTest, AFormattedTextLooksAsErrmsgShowsIt) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"short", "12@34 wrote 'spam' : replacing"},
      {"a line feed ends it", "first\nsecond"},
      {"a NUL ends it", std::string("before\0after", 12)},
      {"longer than the row", std::string(100, 'y')},
      {"longer than the cut", std::string(149, 'a') + "bcdef"},
      {"empty: the message box", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform.message_lines.clear();
    errmsg("%s", std::string(c.text.c_str()).c_str());
    const ScreenBuffer by_printf = vmem;
    const auto lines_by_printf = platform.message_lines;
    vmem.fill(0);
    platform.message_lines.clear();
    errmsg_text(c.text);
    EXPECT_EQ(vmem, by_printf);
    EXPECT_EQ(platform.message_lines, lines_by_printf);
    vmem.fill(0);
  }
}

}  // namespace
}  // namespace pakwash
