// Messages put together without printf show what printf's formatting shows:
// the same text, cut at the same length, on the same cells.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "support/dvideo.h"
#include "support/messages.h"
#include "tests/support/run_fixture.h"

namespace pakwash {
namespace {

// Holds two replacements for printf formatting against the real thing. MessageText is compared
// with snprintf on random pieces, and errmsg_text and errmsg are compared with reference_errmsg,
// which draws the message line step by step. Each drawing starts from the same screen contents
// with the platform's records emptied, so the cells and the recorded shows can be compared
// directly.
class MessageTextTest : public testing::RunFixture {};

TEST_F(MessageTextTest, PiecesAndNumbersGiveWhatSnprintfGives) {
  std::mt19937 rng(5);
  for (int round = 0; round < 2000; ++round) {
    const unsigned a = rng() % 3 == 0 ? rng() : rng() % 70000;
    const unsigned short b = static_cast<unsigned short>(rng());
    // A third of the words run up to 199 characters, to bring in long texts as well as short ones.
    std::string word(rng() % 3 == 0 ? rng() % 200 : rng() % 12, 'x');
    for (char& c : word) c = static_cast<char>(' ' + rng() % 95);
    // The extra byte is for the NUL: snprintf cuts the text to kFormattedTextMax characters and
    // always ends it.
    char expected[kFormattedTextMax + 1];
    std::snprintf(expected, sizeof expected, "%u@%hu wrote '%s' : %s", a, b, word.c_str(), "replacing");
    MessageText text;
    text << a << "@" << b << " wrote '" << word << "' : "
         << "replacing";
    ASSERT_EQ(text.view(), expected) << round;
  }
}

// The message line as printf's formatting draws it: the row cleared, the
// whole screen shown, " %s" through dprintf.
void reference_errmsg(Screen& screen, const char* formatted) {
  char text[kFormattedTextMax + 1];
  std::snprintf(text, sizeof text, "%s", formatted);
  if (text[0] == '\0') return;  // the message box; not compared here
  // Columns 5 to 74 are the 70 cells of the row. With the blank drawn first, 69 characters of text
  // fill it.
  for (unsigned x = 5; x <= 74; ++x) screen.put_cell(x, 21, ' ', 0x0C00);
  screen.UpdateScreen();
  // Cut only after the test for an empty text, so "\nsecond" still clears the row and shows the
  // screen, but sends no message line.
  if (char* line_feed = std::strchr(text, '\n')) *line_feed = '\0';
  screen.dprintf(5, 21, 0x0C, " %s", text);
  if (text[0] != '\0') screen.platform().message_line(text);
}

TEST_F(MessageTextTest, AFormattedTextLooksAsPrintfDrewIt) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"short", "12@34 wrote 'spam' : replacing"},
      {"a line feed ends it", "first\nsecond"},
      {"only a line feed", "\nsecond"},
      {"a NUL ends it", std::string("before\0after", 12)},
      {"one character", "x"},
      {"seven and eight characters with the blank", std::string(7, 'g')},
      {"the row less two", std::string(68, 'r')},
      {"the row less one", std::string(69, 'r')},
      {"the row", std::string(70, 'r')},
      {"the row and one", std::string(71, 'r')},
      {"longer than the row", std::string(100, 'y')},
      {"as long as the cut", std::string(150, 'b')},
      {"longer than the cut", std::string(149, 'a') + "bcdef"},
  };
  for (const Dialect d : {Dialect::Dos, Dialect::Os2}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (d == Dialect::Os2 ? " OS/2" : " DOS"));
      enter(d);
      run.screen.init_vmem();
      // Fills the screen with changing letters in another colour, so a cell wrongly cleared or
      // left alone shows up in the comparison.
      for (std::size_t i = 0; i < run.screen.vmem.size(); ++i)
        run.screen.vmem[i] = static_cast<std::uint16_t>(0x1700 | ('A' + i % 26));
      const ScreenBuffer before = run.screen.vmem;
      platform.shows.clear();
      platform.message_lines.clear();
      // Going through c_str() ends the text at a NUL, as printf would. errmsg_text gets the whole
      // string and has to stop there by itself.
      reference_errmsg(run.screen, std::string(c.text.c_str()).c_str());
      const ScreenBuffer by_printf = run.screen.vmem;
      const auto shows_by_printf = platform.shows;
      const auto lines_by_printf = platform.message_lines;
      run.screen.vmem = before;
      platform.shows.clear();
      platform.message_lines.clear();
      errmsg_text(run.screen, c.text);
      EXPECT_EQ(run.screen.vmem, by_printf);
      EXPECT_EQ(platform.shows, shows_by_printf);
      EXPECT_EQ(platform.message_lines, lines_by_printf);
      run.screen.vmem = before;
      platform.shows.clear();
      platform.message_lines.clear();
      errmsg(run.screen, "%s", std::string(c.text.c_str()).c_str());
      EXPECT_EQ(run.screen.vmem, by_printf) << "errmsg";
      EXPECT_EQ(platform.shows, shows_by_printf) << "errmsg";
    }
  }
}

}  // namespace
}  // namespace pakwash
