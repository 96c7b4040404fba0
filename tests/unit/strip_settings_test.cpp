/*
 * Checks how the strip settings come out of a profile: each test writes a few profile lines with
 * open_profile(), has parse_stripline() read them into the run, and looks at the result either as
 * the bit set run.stripstuf or, byte by byte, through bad_color().
 */
#include <gtest/gtest.h>

#include "app/copy/strip_settings.h"
#include "app/run/strip_kinds.h"
#include "tests/support/run_fixture.h"

namespace pakwash {
namespace {

class StripSettingsTest : public testing::RunFixture {};

// FIXWWIV is on by default, so an empty profile gives it alone, and values such as "No thanks",
// "f" and "0" switch it off. Unknown words such as foo add nothing.
TEST_F(StripSettingsTest, StripWordsAndFixwwivGiveTheStripSet) {
  struct Case {
    const char* lines;
    std::uint16_t expected;
  } cases[] = {
      {"strip=tag bell ansi\r\n", 0x017},
      {"strip=\r\nfixwwiv=no\r\n", 0},
      {"fixwwiv=No thanks\r\n", 0},
      {"", kStripFixWwiv},
      {"strip=ansi,TAG\tbell foo\r\nfixwwiv=0\r\n", kStripAnsi | kStripTag | kStripBell},
      {"strip=fixwwiv\r\nfixwwiv=no\r\n", kStripFixWwiv},  // a strip word switches its kind on
      {"strip=ansitag hiascii usertitle hicolor path\r\nfixwwiv=f\r\n",
       kStripAnsiTag | kStripHiAscii | kStripUserTitle | kStripHiColor | kStripPath},
      {"strip=,, ANSI ,,\r\nfixwwiv=n\r\n", kStripAnsi},
  };
  for (const auto& c : cases) {
    open_profile(c.lines);
    parse_stripline(run);
    EXPECT_EQ(run.stripstuf, c.expected) << c.lines;
  }
}

TEST_F(StripSettingsTest, GoodColoursArePairsOfRangeEnds) {
  struct Case {
    const char* lines;
    const char* good;
    const char* bad;
  } cases[] = {
      {"", "0123456789", "a:/A"},         {"goodcolors=09AZ\r\n", "09AMZ5", "a[@/"},
      {"goodcolors=90\r\n", "", "0159"},   // a reversed pair marks nothing
      {"goodcolors=05a\r\n", "05", "a6"},  // an unpaired last character marks nothing
      {"goodcolors=\r\n", "", "05a"},      // an empty value: no good colours at all
  };
  for (const auto& c : cases) {
    open_profile(c.lines);
    parse_stripline(run);
    for (const char* p = c.good; *p; ++p) EXPECT_EQ(bad_color(run, static_cast<std::uint8_t>(*p)), 0) << c.lines << *p;
    for (const char* p = c.bad; *p; ++p) EXPECT_EQ(bad_color(run, static_cast<std::uint8_t>(*p)), 1) << c.lines << *p;
  }
}

TEST_F(StripSettingsTest, RangesCoverTheHighBytes) {
  // Plain char may be signed: an end of 0xFF taken as -1 would turn the range 1 to 255 into a
  // reversed pair, which marks nothing.
  std::string value = "\x01\xff";
  open_profile("goodcolors=" + value + "\r\n");
  parse_stripline(run);
  EXPECT_EQ(bad_color(run, 0xFF), 0);
  EXPECT_EQ(bad_color(run, 0x01), 0);
  EXPECT_EQ(bad_color(run, 0x00), 1);
}

}  // namespace
}  // namespace pakwash
