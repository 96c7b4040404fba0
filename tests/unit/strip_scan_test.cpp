#include "app/copy/strip_scan.h"

#include <gtest/gtest.h>

#include <string>

#include "app/run/strip_kinds.h"

namespace pakwash {
namespace {

std::uint8_t* bytes_of(std::string& s) { return reinterpret_cast<std::uint8_t*>(s.data()); }

TEST(StripScan, FindsWhatEachKindLooksAtAtEveryOffset) {
  struct Case {
    const char* what;
    std::uint16_t mask;
    std::string pattern;
  } cases[] = {
      {"Ctrl-C", kStripHiColor, "\x03"},
      {"Ctrl-D for TAG", kStripTag, "\x04"},
      {"Ctrl-D for PATH", kStripPath, "\x04"},
      {"Ctrl-D for the tag start of ANSI", kStripAnsi, "\x04"},
      {"Ctrl-D for the tag start of ANSITAG", kStripAnsiTag, "\x04"},
      {"ESC for ANSI", kStripAnsi, "\x1b"},
      {"ESC for ANSITAG", kStripAnsiTag, "\x1b"},
      {"bell", kStripBell, "\x07"},
      {"CR", kStripUserTitle, "\r"},
      {"wW", kStripFixWwiv, "wW"},
      {"Ww", kStripFixWwiv, "Ww"},
      {"Ctrl-C among every other kind", 0x1FF, "\x03"},
      {"bell among every other kind", 0x1FF, "\x07"},
      {"CR among every other kind", 0x1FF, "\r"},
      {"ESC among every other kind", 0x1FF, "\x1b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const StripScan scan(c.mask);
    for (std::size_t at = 0; at + c.pattern.size() <= 64; ++at) {
      std::string body(64, 'x');
      body.replace(at, c.pattern.size(), c.pattern);
      EXPECT_EQ(scan.advance(bytes_of(body), 0, body.size()), at) << "at " << at;
    }
  }
}

TEST(StripScan, PassesOverWhatTheMaskDoesNotLookAt) {
  std::string body = std::string(40, 'a') + "\x03\x04\x07\r\x1bWw\x80\xFF" + std::string(40, 'b');
  struct Case {
    const char* what;
    std::uint16_t mask;
    std::size_t expected;
  } cases[] = {
      {"nothing", 0, body.size()},
      {"bell only", kStripBell, 42},
      {"FIXWWIV only", kStripFixWwiv, 45},
      {"HIASCII only: high bytes are never stopped at", kStripHiAscii, body.size()},
      {"USERTITLE only", kStripUserTitle, 43},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string copy = body;
    EXPECT_EQ(StripScan(c.mask).advance(bytes_of(copy), 0, copy.size()), c.expected);
  }
}

TEST(StripScan, ForgottenByteIsNoLongerFound) {
  std::string body = std::string(20, 'a') + "\r\n" + std::string(20, 'b') + "\x07" + std::string(20, 'c');
  StripScan scan(kStripUserTitle | kStripBell);
  EXPECT_EQ(scan.advance(bytes_of(body), 0, body.size()), 20u);
  scan.forget('\r');
  EXPECT_EQ(scan.advance(bytes_of(body), 0, body.size()), 42u);
  scan.forget('\x07');
  EXPECT_EQ(scan.advance(bytes_of(body), 0, body.size()), body.size());
}

TEST(StripScan, HighBytesBeforeTheStopAreTranslatedAndNoneAfterIt) {
  // A high byte at every offset before and after a bell, near and far from
  // the ends of the 16-byte steps.
  for (std::size_t stop = 0; stop < 48; ++stop) {
    for (std::size_t high = 0; high < 64; ++high) {
      if (high == stop) continue;
      std::string body(64, 'x');
      body[stop] = '\x07';
      body[high] = '\x82';
      std::string expected = body;
      if (high < stop) expected[high] = 'e';
      EXPECT_EQ(StripScan(kStripHiAscii | kStripBell).advance(bytes_of(body), 0, body.size()), stop)
          << stop << " " << high;
      EXPECT_EQ(body, expected) << stop << " " << high;
    }
  }
}

TEST(StripScan, HighBytesWithoutHiAsciiStayAsTheyAre) {
  std::string body = std::string(30, '\xC4') + "\x07" + std::string(30, '\xFF');
  const std::string before = body;
  EXPECT_EQ(StripScan(kStripBell).advance(bytes_of(body), 0, body.size()), 30u);
  EXPECT_EQ(body, before);
}

TEST(StripScan, NulPairsAreNotTakenForWw) {
  std::string body(64, '\0');
  EXPECT_EQ(StripScan(kStripBell).advance(bytes_of(body), 0, body.size()), body.size());
}

}  // namespace
}  // namespace pakwash
