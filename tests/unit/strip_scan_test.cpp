/*
 * Checks StripScan, which is built from a mask of strip kinds and gives the offset of the first
 * byte that may start a change, or the body's size if there is none. The tests plant a pattern at
 * one offset after another in a harmless body, then near misses, and at last compare random bodies
 * with the rules written out byte by byte. With HIASCII the scan also writes to the body,
 * translating the high bytes it passes, so some tests scan a copy or compare the body afterwards.
 */
#include "app/copy/strip_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "app/run/strip_kinds.h"

namespace pakwash {
namespace {

// The pointer is writable because advance may translate bytes in place. It is taken anew for each
// call, since a string that grows may move its bytes.
std::uint8_t* bytes_of(std::string& s) { return reinterpret_cast<std::uint8_t*>(s.data()); }

TEST(StripScan, FindsWhatEachKindLooksAtAtEveryOffset) {
  struct Case {
    const char* what;
    std::uint16_t mask;
    std::string pattern;
  } cases[] = {
      {"Ctrl-C", kStripHiColor, "\x03"},
      {"Ctrl-D for TAG", kStripTag,
       "\x04"
       "1"},
      {"Ctrl-D 0 for PATH", kStripPath,
       "\x04"
       "0"},
      {"Ctrl-D for the tag start of ANSI", kStripAnsi,
       "\x04"
       "1"},
      {"Ctrl-D for the tag start of ANSITAG", kStripAnsiTag,
       "\x04"
       "1"},
      {"ESC [ for ANSI", kStripAnsi, "\x1b["},
      {"ESC [ for ANSITAG", kStripAnsiTag, "\x1b["},
      {"bell", kStripBell, "\x07"},
      {"CR", kStripUserTitle, "\r"},
      {"wWiv", kStripFixWwiv, "wWiv"},
      {"WwIV", kStripFixWwiv, "WwIV"},
      {"wwiv", kStripFixWwiv, "wwiv"},
      {"Ctrl-C among every other kind", 0x1FF, "\x03"},
      {"bell among every other kind", 0x1FF, "\x07"},
      {"CR among every other kind", 0x1FF, "\r"},
      {"ESC [ among every other kind", 0x1FF, "\x1b["},
      {"Ctrl-D among every other kind", 0x1FF,
       "\x04"
       "1"},
      {"Ctrl-D 0 among every other kind", 0x1FF,
       "\x04"
       "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One scan serves every offset, so a call to advance must leave nothing behind that changes
    // the next.
    const StripScan scan(c.mask);
    // Past two 32-byte steps, so that every offset of each step width is met.
    for (std::size_t at = 0; at + c.pattern.size() <= 100; ++at) {
      // No strip kind looks at 'x', so the only possible stop is the planted pattern.
      std::string body(100, 'x');
      body.replace(at, c.pattern.size(), c.pattern);
      EXPECT_EQ(scan.advance(bytes_of(body), 0, body.size()), at) << "at " << at;
    }
  }
}

// Bytes that share their low or their high nibble with a control byte (or
// stand where a control byte would with bit 7 set) are passed over at every
// offset of each step width, and the control byte behind them is found.
TEST(StripScan, PassesOverBytesThatShareANibbleWithAControlByte) {
  const std::string near = "\x13\x14\x17\x1d\x0b\x83\x84\x87\x8d\x9b\x23\x34\x1e\x0f\x10\x00\x01\x1a\x8b";
  struct Case {
    const char* what;
    std::uint16_t mask;
    std::string control;  // with the byte after it that makes it start a change
  } cases[] = {
      {"Ctrl-C", kStripHiColor, "\x03"},
      {"Ctrl-D", kStripTag,
       "\x04"
       "1"},
      {"bell", kStripBell, "\x07"},
      {"CR", kStripUserTitle, "\r"},
      {"ESC", kStripAnsi, "\x1b["},
      {"Ctrl-C among every other kind but HIASCII", 0x1FF & ~kStripHiAscii, "\x03"},
      {"ESC among every other kind but HIASCII", 0x1FF & ~kStripHiAscii, "\x1b["},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const StripScan scan(c.mask);
    std::string filler(140, 'x');
    for (std::size_t k = 0; k < filler.size(); ++k) filler[k] = near[k % near.size()];
    // The filler alone must be passed to its end first; otherwise a stop found below might come
    // from the filler and not from the planted byte.
    EXPECT_EQ(scan.advance(bytes_of(filler), 0, filler.size()), filler.size());
    for (std::size_t at = 0; at + c.control.size() <= filler.size(); ++at) {
      std::string body = filler;
      body.replace(at, c.control.size(), c.control);
      EXPECT_EQ(scan.advance(bytes_of(body), 0, body.size()), at) << "at " << at;
    }
  }
}

// A byte that a rule looks at but that the bytes after it show to start no
// change is passed over, at every offset of each step width and at the
// body's end; the byte that starts a change behind it is found.
TEST(StripScan, PassesOverWhatCanStartNoChange) {
  struct Case {
    const char* what;
    std::uint16_t mask;
    std::string passed;
  } cases[] = {
      {"ESC without [", kStripAnsi | kStripAnsiTag, "\x1b("},
      {"a path line without PATH", kStripTag | kStripAnsi | kStripAnsiTag,
       "\x04"
       "0R1"},
      {"a tag line with PATH alone", kStripPath,
       "\x04"
       "1tag"},
      {"WWIV as it stands", kStripFixWwiv, "WWIV"},
      {"ww without iv", kStripFixWwiv, "wwix"},
      {"wwi", kStripFixWwiv, "wwi"},
      {"ESC [ without ANSI or ANSITAG", kStripTag | kStripPath | kStripBell, "\x1b["},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Bell is added to every mask so that the bell put behind the body further down is a stop the
    // scan has to reach.
    const StripScan scan(c.mask | kStripBell);
    for (std::size_t at = 0; at + c.passed.size() <= 100; ++at) {
      std::string body(100, 'x');
      body.replace(at, c.passed.size(), c.passed);
      EXPECT_EQ(scan.advance(bytes_of(body), 0, body.size()), body.size()) << "at " << at;
      // Cut right after the pattern, the body has no following bytes to look at: "wwi" at offset 0
      // leaves three bytes, and the scan must answer 3 without needing a fourth.
      std::string end_body = body.substr(0, at + c.passed.size());
      EXPECT_EQ(scan.advance(bytes_of(end_body), 0, end_body.size()), end_body.size()) << "at the end, at " << at;
      body += "\x07";
      // The replacement kept the length at 100, so the added bell stands at index 100.
      EXPECT_EQ(scan.advance(bytes_of(body), 0, body.size()), 100u) << "at " << at;
    }
  }
  // A Ctrl-D or an ESC as the last byte starts nothing.
  for (const char* last : {"\x04", "\x1b"}) {
    // Growing the body from 1 to 99 bytes puts the last byte at each place within a step.
    for (std::size_t size = 1; size < 100; ++size) {
      std::string body(size - 1, 'x');
      body += last;
      EXPECT_EQ(StripScan(kStripTag | kStripPath | kStripAnsi).advance(bytes_of(body), 0, body.size()), size);
    }
  }
}

TEST(StripScan, PassesOverWhatTheMaskDoesNotLookAt) {
  // The offsets expected below count from here: 40 letters, then Ctrl-C at 40, Ctrl-D at 41, bell
  // at 42, CR at 43, ESC at 44, Wwiv from 45, and the two high bytes at 49 and 50.
  std::string body = std::string(40, 'a') + "\x03\x04\x07\r\x1bWwiv\x80\xFF" + std::string(40, 'b');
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
    // The HIASCII row rewrites the two high bytes, so each row scans its own copy.
    std::string copy = body;
    EXPECT_EQ(StripScan(c.mask).advance(bytes_of(copy), 0, copy.size()), c.expected);
  }
}

TEST(StripScan, ForgottenByteIsNoLongerFound) {
  std::string body = std::string(20, 'a') + "\r\n" + std::string(20, 'b') + "\x07" + std::string(20, 'c');
  StripScan scan(kStripUserTitle | kStripBell);
  EXPECT_EQ(scan.advance(bytes_of(body), 0, body.size()), 20u);
  // Each scan starts at 0 again, so the later stop comes from forgetting alone. The CR stands at
  // 20 and the bell at 42, after the LF and 20 letters; once both are forgotten the scan runs to
  // the end.
  scan.forget('\r');
  EXPECT_EQ(scan.advance(bytes_of(body), 0, body.size()), 42u);
  scan.forget('\x07');
  EXPECT_EQ(scan.advance(bytes_of(body), 0, body.size()), body.size());
}

TEST(StripScan, HighBytesBeforeTheStopAreTranslatedAndNoneAfterIt) {
  // A high byte at every offset before and after a bell, near and far from
  // the ends of the 16-byte steps.
  for (std::size_t stop = 0; stop < 80; ++stop) {
    for (std::size_t high = 0; high < 100; ++high) {
      // At the same index the high byte would overwrite the bell and leave no stop.
      if (high == stop) continue;
      std::string body(100, 'x');
      body[stop] = '\x07';
      body[high] = '\x82';
      std::string expected = body;
      // Byte 0x82 is translated to 'e', but only in front of the bell.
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

// FIXWWIV is not in the mask, so a pair of equal NULs must not count as a pair of letters to stop
// at.
TEST(StripScan, NulPairsAreNotTakenForWw) {
  std::string body(64, '\0');
  EXPECT_EQ(StripScan(kStripBell).advance(bytes_of(body), 0, body.size()), body.size());
}

// Over random bodies, masks and starting points: no byte that can start a
// change under the mask is passed over, the stop is such a byte or the end,
// and with HIASCII exactly the high bytes passed over are translated.
TEST(StripScan, StopsAtTheFirstByteThatCanStartAChangeAndTranslatesWhatItPasses) {
  // The seed is fixed and the numbers are used without a library distribution, so a failing round,
  // named by the trace, comes back the same on the next run.
  std::mt19937 random(20261222);
  const std::string rare = "\x03\x04\x07\x0d\x1bWwIiVv0[\x82\xff\x80\xe8";
  for (int round = 0; round < 4000; ++round) {
    SCOPED_TRACE(round);
    const auto mask = static_cast<std::uint16_t>(random() & 0x1FF);
    std::string body(1 + random() % 150, 'x');
    for (char& b : body) {
      // About one byte in twenty is one that some rule looks at, which leaves runs of 'x' long
      // enough for the wide steps.
      if (random() % 20 == 0) b = rare[random() % rare.size()];
    }
    // The start may equal the size; then there is nothing to scan and the stop must be the size.
    const std::size_t from = random() % (body.size() + 1);
    std::string scanned = body;
    const std::size_t stop = StripScan(mask).advance(bytes_of(scanned), from, scanned.size());
    ASSERT_GE(stop, from);
    ASSERT_LE(stop, body.size());

    // The byte after i, the one three after, or 0 past the end.
    const auto at = [&](std::size_t i) { return i < body.size() ? static_cast<unsigned char>(body[i]) : 0; };
    const auto upper = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
    // The rules in plain form, as the measure for the scan. They read body and not scanned, so
    // translated bytes cannot change the verdict.
    const auto starts_change = [&](std::size_t i) {
      const unsigned char c = at(i);
      // Needed for Ctrl-D: past the end at gives 0, which differs from '0' and would make a last
      // Ctrl-D look like a tag line. The ESC rule needs no such check, since 0 is not '['.
      const bool has_next = i + 1 < body.size();
      // Four bytes in any mix of case count, except WWIV itself, which is already right.
      const bool wwiv = i + 3 < body.size() && upper(at(i + 1)) == 'W' && upper(at(i + 2)) == 'I' &&
                        upper(at(i + 3)) == 'V' && body.compare(i, 4, "WWIV") != 0;
      return (c == 0x03 && (mask & kStripHiColor)) ||
             (c == 0x04 && has_next && at(i + 1) == '0' && (mask & kStripPath)) ||
             (c == 0x04 && has_next && at(i + 1) != '0' && (mask & (kStripTag | kStripAnsi | kStripAnsiTag))) ||
             (c == 0x07 && (mask & kStripBell)) || (c == 0x0D && (mask & kStripUserTitle)) ||
             (c == 0x1B && at(i + 1) == '[' && (mask & (kStripAnsi | kStripAnsiTag))) ||
             ((c == 'W' || c == 'w') && wwiv && (mask & kStripFixWwiv));
    };
    for (std::size_t i = from; i < stop; ++i) {
      ASSERT_FALSE(starts_change(i)) << "passed over " << i;
    }
    if (stop < body.size()) {
      ASSERT_TRUE(starts_change(stop)) << "stopped at " << stop;
    }
    for (std::size_t i = 0; i < body.size(); ++i) {
      const auto c = static_cast<unsigned char>(body[i]);
      const bool translated = (mask & kStripHiAscii) && c >= 0x80 && i >= from && i < stop;
      // This compares change with expected change, so it needs every high byte in rare to be
      // translated to a different byte. Bytes before the start or from the stop on must be
      // untouched.
      ASSERT_EQ(scanned[i] != body[i], translated) << "at " << i;
    }
  }
}

// A true answer means the body can be left as it is, so it must not be given in doubt. With
// HIASCII the answer is false even for 40 plain letters.
TEST(StripScan, FindsNothingOnlyWhereTheStripperHasNothingToDo) {
  struct Case {
    const char* what;
    std::uint16_t mask;
    std::string body;
    bool nothing;
  } cases[] = {
      {"no strip kind", 0,
       "\x03"
       "a\x1b[1m\x07\r",
       true},
      {"good and bad colours alike stop HICOLOR", kStripHiColor,
       std::string(50, 'x') + "\x03"
                              "5",
       false},
      {"no colour code", kStripHiColor, std::string(80, 'x') + "\x1b[1m\x07", true},
      {"a CR for USERTITLE", kStripUserTitle, std::string(40, 'x') + "\r", false},
      {"ANSI without ESC", kStripAnsi, std::string(70, 'y'), true},
      {"ANSI: the tag start counts", kStripAnsi,
       "x\x04"
       "1tag",
       false},
      {"ANSI: ESC without [ does nothing", kStripAnsi, "x\x1b(B y", true},
      {"a path line without PATH does nothing", kStripTag | kStripBell,
       "x\x04"
       "0R1 2\r\n",
       true},
      {"FIXWWIV", kStripFixWwiv, "a wwiv b", false},
      {"FIXWWIV: WWIV as it stands", kStripFixWwiv, "a WWIV b", true},
      {"HIASCII is always left to the stripper", kStripHiAscii, std::string(40, 'x'), false},
      {"an empty body", kStripAnsi | kStripBell, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string body = c.body;
    EXPECT_EQ(StripScan(c.mask).finds_nothing(bytes_of(body), body.size()), c.nothing);
    // Asking must not alter the body, whichever answer is given.
    EXPECT_EQ(body, c.body);
  }
}

}  // namespace
}  // namespace pakwash
