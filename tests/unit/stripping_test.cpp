/*
 * Runs message bodies through Stripper::DoStripping() and checks what comes back: the shortened
 * body, the tally of removed bytes by kind, whether the message is kept, and the log line made
 * from the tally. Settings come from load(), which parses a profile into the run; strip() then has
 * a copy of the body edited in place under a mask of kinds. Tables of small bodies pin down single
 * rules, a random test compares two ways of starting the walk, and the last test strips a body of
 * 100,000 bytes.
 */
#include "app/copy/stripping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "app/copy/hiascii.h"
#include "app/copy/strip_scan.h"
#include "app/copy/strip_settings.h"
#include "app/run/run_log.h"
#include "app/run/strip_kinds.h"
#include "tests/support/run_fixture.h"

namespace pakwash {
namespace {

using namespace std::string_literals;

constexpr std::uint16_t kDefaultKinds = kStripAnsi | kStripTag | kStripFixWwiv | kStripBell;  // 0x017

// The header the log line tests print, as "From     5@1234  type     3/0". The minor type is not
// set here; the 0 after the slash relies on net_header_rec starting it at zero.
net_header_rec post() {
  net_header_rec h;
  h.from_user = 5;
  h.from_system = 1234;
  h.main_type = 3;
  return h;
}

struct Stripped {
  // 1 when the message stays, 0 when an evil string in the user title condemns it. With 0 the body
  // is not a stripped text, so tests must look at keep before they compare it.
  int keep;
  std::string body;  // the body up to its new length
  StripResult result;
};

class StrippingTest : public testing::RunFixture {
 protected:
  void SetUp() override {
    // The base fixture goes first, because load() opens a profile and parses it into the run. The
    // empty profile gives every test the default good colours 0 to 9 and no good or evil title
    // strings until it calls load() itself.
    RunFixture::SetUp();
    load("");
  }
  // A profile for the run; the strip settings are read from it as at start-up.
  void load(const std::string& lines) {
    stripper = Stripper{};
    // The profile has to be open before parse_stripline() reads it, and both have to happen before
    // strip(), since DoStripping() gets its settings through the run. A later load() replaces the
    // settings, so a table can use a different profile for each case.
    open_profile(lines);
    parse_stripline(run);
  }
  // Strips a copy of the body, so the caller's string can serve again for another mask.
  // DoStripping() works inside the buffer and reports the new length; the bytes behind that length
  // are leftovers and are cut off here.
  Stripped strip(std::uint16_t mask, const std::string& body) {
    std::vector<std::uint8_t> buffer(body.begin(), body.end());
    const StripResult r = stripper.DoStripping(run, explanation, mask, buffer);
    // No kind makes a body longer: FIXWWIV and HIASCII replace byte for byte, the others only take
    // bytes out.
    EXPECT_LE(r.length, buffer.size());
    return {r.keep, std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(r.length)), r};
  }
  Stripper stripper;  // the run's, made anew by load()
};

// Gives each kind its plain case and its edges at the end of the body. An ANSI sequence without a
// final letter or a tag line without LF is removed up to the end, while a lone ESC, Ctrl-D or
// Ctrl-C as the last byte stays, as nothing follows that could decide its meaning.
TEST_F(StrippingTest, EachKindAloneAndInCombination) {
  struct Case {
    const char* what;
    std::uint16_t mask;
    // A std::string, since some bodies hold a NUL between title and sender; those literals need
    // the s suffix, or the text would end at the NUL. Literals are also split after codes such as
    // "\x04", because a hex escape takes in all hex digits that follow: "\x041" would be one
    // character, not Ctrl-D and "1".
    std::string in;
    std::string out;
  } cases[] = {
      {"nothing in the mask", 0,
       "\x1b[1mA\x04"
       "1t\r\n\x07\x03"
       "a\x82wwiv"s,
       "\x1b[1mA\x04"
       "1t\r\n\x07\x03"
       "a\x82wwiv"s},
      {"ANSI sequence", kStripAnsi, "\x1b[1;33mHello", "Hello"},
      {"ANSI sequence without a letter runs to the end", kStripAnsi, "Hi\x1b[1;3", "Hi"},
      {"ESC without [ stays", kStripAnsi, "a\x1b(b", "a\x1b(b"},
      {"ESC as the last byte stays", kStripAnsi, "a\x1b", "a\x1b"},
      {"tag line", kStripTag,
       "Hi\r\n\x04"
       "1tag\r\nBye",
       "Hi\r\nBye"},
      {"tag line without LF runs to the end", kStripTag,
       "Hi\x04"
       "1tag",
       "Hi"},
      {"Ctrl-D as the last byte stays", kStripTag | kStripPath, "Hi\x04", "Hi\x04"},
      {"path line", kStripPath,
       "Hi\r\n\x04"
       "0R1234\r\nBye",
       "Hi\r\nBye"},
      {"PATH leaves tag lines", kStripPath,
       "x\x04"
       "1tag\r\n\x04"
       "0R1\r\n",
       "x\x04"
       "1tag\r\n"},
      {"TAG leaves path lines", kStripTag,
       "x\x04"
       "0R1\r\n\x04"
       "1tag\r\n",
       "x\x04"
       "0R1\r\n"},
      {"TAG and PATH", kStripTag | kStripPath,
       "x\x04"
       "0R1\r\n\x04"
       "1tag\r\ny",
       "xy"},
      {"bells", kStripBell,
       "a\x07\x07"
       "b\x07",
       "ab"},
      {"bad colour goes, good colour stays", kStripHiColor,
       "\x03"
       "5ok\x03"
       "aX",
       "\x03"
       "5okX"},
      {"Ctrl-C as the last byte stays", kStripHiColor, "ok\x03", "ok\x03"},
      {"FIXWWIV in any case", kStripFixWwiv, "Wwiv and wWiV, wwiv", "WWIV and WWIV, WWIV"},
      {"wwi at the end stays", kStripFixWwiv, "new wwi", "new wwi"},
      {"wwiv as the last four bytes", kStripFixWwiv, "a wwiv", "a WWIV"},
      {"wwwiv", kStripFixWwiv, "wwwiv", "wWWIV"},
      {"HIASCII", kStripHiAscii,
       "\x82\xFF\xDC"
       "a",
       "e +a"},
      {"default kinds", kDefaultKinds,
       "Title\0Joe #5 @1234\r\n\x1b[1;33mHi\x07 from wwiv\r\n\x04"
       "1The Pit BBS\r\n\x04"
       "0R1 2\r\n"s,
       "Title\0Joe #5 @1234\r\nHi from WWIV\r\n\x04"
       "0R1 2\r\n"s},
      {"ANSI and BELL inside a removed tag line", kStripTag | kStripAnsi | kStripBell,
       "x\x04"
       "1\x1b[1m\x07t\r\ny",
       "xy"},
      {"every kind but ANSITAG", 0x0FF,
       "T\0Joe @12 [SysOp]\r\n\x03"
       "a\x1b[0mwwiv \x82\x07\r\n\x04"
       "1tag\r\n\x04"
       "0R1\r\n"s,
       "T\0Joe @12\r\nWWIV e\r\n"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Stripped s = strip(c.mask, c.in);
    // The profile is empty here, so no title can be evil, and even the case that judges the title
    // [SysOp] has to keep its message.
    EXPECT_EQ(s.keep, 1);
    EXPECT_EQ(s.body, c.out);
  }
}

// WWIV 5 carries more than the route on Ctrl-D "0" lines: a keyword of
// letters and ":" makes a control line, which PATH keeps.
TEST_F(StrippingTest, PathKeepsWwiv5ControlLinesAndTakesTheRest) {
  struct Case {
    const char* what;
    std::string line;
    // True when letters and then a colon directly follow the "0". A digit or blank before the
    // colon, or no letters at all, makes the line a path line that PATH removes.
    bool kept;
  } cases[] = {
      {"route line",
       "\x04"
       "0R1234 2345 3456\r\n",
       false},
      {"MSGID",
       "\x04"
       "0MSGID: 1234.5678\r\n",
       true},
      {"REPLY",
       "\x04"
       "0REPLY: 1234.5678\r\n",
       true},
      {"FidoAddr",
       "\x04"
       "0FidoAddr: 1:234/5\r\n",
       true},
      {"PID",
       "\x04"
       "0PID: WWIV 5.7\r\n",
       true},
      {"QWKFrom",
       "\x04"
       "0QWKFrom: joe\r\n",
       true},
      {"any other keyword",
       "\x04"
       "0x:\r\n",
       true},
      {"a keyword with a digit",
       "\x04"
       "0MSG1D: 1234\r\n",
       false},
      {"a digit before the colon",
       "\x04"
       "0MSGID1: 1234\r\n",
       false},
      {"a keyword without a colon",
       "\x04"
       "0MSGID 1234\r\n",
       false},
      {"a blank before the colon",
       "\x04"
       "0MSGID : 1234\r\n",
       false},
      {"a colon without a keyword",
       "\x04"
       "0: 1234\r\n",
       false},
      {"0 alone",
       "\x04"
       "0\r\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Text on both sides shows that removal takes the line with its CR LF and nothing more: "Bye"
    // must follow "Hi\r\n" directly.
    const Stripped s = strip(kStripPath, "Hi\r\n" + c.line + "Bye");
    EXPECT_EQ(s.body, c.kept ? "Hi\r\n" + c.line + "Bye" : "Hi\r\nBye");
    // The whole line counts, from the Ctrl-D to the LF. For the route line that is 1 + 16 + 2 = 19
    // bytes, for "0" alone 1 + 1 + 2 = 4.
    EXPECT_EQ(s.result.removed.path, c.kept ? 0u : c.line.size());
    EXPECT_EQ(s.result.changed, !c.kept);
  }
}

// The search for the colon must stop at the end of the body. A colon as the very last byte still
// makes a control line; if the body ends before one is found, the line is a path line and goes,
// even without CR LF.
TEST_F(StrippingTest, ControlLinesAtTheBodysEnd) {
  struct Case {
    const char* what;
    std::string end;
    bool kept;
  } cases[] = {
      {"a keyword line without CR LF",
       "\x04"
       "0MSGID: 1234.5678",
       true},
      {"the colon as the last byte",
       "\x04"
       "0MSGID:",
       true},
      {"a keyword without its colon",
       "\x04"
       "0MSGID",
       false},
      {"0 as the last byte",
       "\x04"
       "0",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Stripped s = strip(kStripPath, "Hi\r\n" + c.end);
    EXPECT_EQ(s.body, c.kept ? "Hi\r\n" + c.end : "Hi\r\n");
  }
}

TEST_F(StrippingTest, AKeptControlLineIsNoTagStartAndStaysWithoutPath) {
  const std::string body =
      "a\x04"
      "0MSGID: 1\r\n\x1b[0mb";
  // If the MSGID line counted as a tag start, the ANSI sequence behind it would cut the body down
  // to "a". As it does not, only the sequence itself goes and the "b" survives.
  EXPECT_EQ(strip(kStripAnsi | kStripAnsiTag | kStripPath, body).body,
            "a\x04"
            "0MSGID: 1\r\nb");
  // TAG leaves lines that begin with Ctrl-D "0" alone, and the ANSI sequence stays too because
  // ANSI is not in this mask.
  EXPECT_EQ(strip(kStripTag, body).body, body);
}

TEST_F(StrippingTest, RulesHoldAtEveryOffsetOfALongBody) {
  struct Case {
    const char* what;
    std::uint16_t mask;
    std::string in;
    std::string out;
  } cases[] = {
      {"ANSI", kStripAnsi, "\x1b[1;33m", ""},
      {"tag line", kStripTag,
       "\x04"
       "1tag\r\n",
       ""},
      {"path line", kStripPath,
       "\x04"
       "0R12\r\n",
       ""},
      {"bell", kStripBell, "\x07", ""},
      {"bad colour", kStripHiColor,
       "\x03"
       "a",
       ""},
      {"good colour", kStripHiColor,
       "\x03"
       "1",
       "\x03"
       "1"},
      {"FIXWWIV", kStripFixWwiv, "wWiv", "WWIV"},
      {"HIASCII", kStripHiAscii, "\x82", "e"},
      {"default kinds", kDefaultKinds, "\x1b[0m\x07wwiv\x07", "WWIV"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Slides each sequence through offsets 0 to 39 with 40 plain bytes behind it, so a rule that
    // held only at some positions would fail. No kind acts on x or y, so the padding must come
    // back unchanged.
    for (std::size_t at = 0; at < 40; ++at) {
      const std::string before(at, 'x');
      const std::string after(40, 'y');
      EXPECT_EQ(strip(c.mask, before + c.in + after).body, before + c.out + after) << "at " << at;
    }
  }
}

// A tag start is the first Ctrl-D line left in the body that neither begins with "0" nor stands at
// the first byte. Before it ANSI removes sequences as usual. After it ANSI leaves them alone, but
// with ANSITAG a sequence found there cuts the body back to the tag start, dropping everything
// from that Ctrl-D on.
TEST_F(StrippingTest, TagStartAgainstAnsi) {
  const std::string body =
      "\x1b[1mHi\r\n\x04"
      "1tag \x1b[0m\r\nmore";
  struct Case {
    const char* what;
    std::uint16_t mask;
    std::string in;
    std::string out;
  } cases[] = {
      {"ANSI only before the tag start", kStripAnsi, body,
       "Hi\r\n\x04"
       "1tag \x1b[0m\r\nmore"},
      {"ANSITAG cuts at the tag start", kStripAnsi | kStripAnsiTag, body, "Hi\r\n"},
      {"ANSITAG alone: ANSI before the tag start stays", kStripAnsiTag, body, "\x1b[1mHi\r\n"},
      {"no ANSI after the tag start: nothing cut", kStripAnsi | kStripAnsiTag,
       "\x1b[1mHi\r\n\x04"
       "1tag\r\n",
       "Hi\r\n\x04"
       "1tag\r\n"},
      {"a Ctrl-D at the first byte is no tag start", kStripAnsi | kStripAnsiTag,
       "\x04"
       "1x\x1b[0my",
       "\x04"
       "1xy"},
      {"a path line is no tag start", kStripAnsi | kStripAnsiTag,
       "a\x04"
       "0R1\r\n\x1b[0mb",
       "a\x04"
       "0R1\r\nb"},
      {"the first tag line is the tag start", kStripAnsi | kStripAnsiTag,
       "a\x04"
       "1t\r\n\x04"
       "2u\r\n\x1b[0m",
       "a"},
      {"removed tag lines are no tag start", kStripTag | kStripAnsi | kStripAnsiTag,
       "Hi\r\n\x04"
       "1tag\x1b[0m\r\n\x1b[1mX",
       "Hi\r\nX"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(strip(c.mask, c.in).body, c.out);
  }
}

TEST_F(StrippingTest, GoodColoursFromTheProfile) {
  // Two ranges, 0 to 9 and A to Z. The cases use Q from inside the second range and "@" and "[",
  // the characters just before A and just after Z, which must go together with their Ctrl-C.
  load("goodcolors=09AZ\r\n");
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"\x03"
       "a",
       ""},
      {"\x03"
       "5x",
       "\x03"
       "5x"},
      {"\x03"
       "Qx",
       "\x03"
       "Qx"},
      {"\x03"
       "[x\x03"
       "@",
       "x"},
      {"\x03\x03"
       "5",
       "5"},  // Ctrl-C is not a good colour itself: it goes with the first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(strip(kStripHiColor, c.in).body, c.out);
  }
}

TEST_F(StrippingTest, HighAsciiTableHasItsEightyFourPairs) {
  // The pairs as hexadecimal codes, in table order.
  const std::uint8_t pairs[][2] = {
      {0xC4, 0x2D}, {0xCD, 0x3D}, {0xB3, 0x7C}, {0xBA, 0x7C}, {0x80, 0x43}, {0x81, 0x75}, {0x82, 0x65}, {0x83, 0x61},
      {0x84, 0x61}, {0x85, 0x61}, {0x86, 0x61}, {0x87, 0x63}, {0x88, 0x65}, {0x89, 0x65}, {0x8A, 0x65}, {0x8B, 0x69},
      {0x8C, 0x69}, {0x8D, 0x69}, {0x8E, 0x41}, {0x8F, 0x41}, {0x90, 0x45}, {0x91, 0x61}, {0x92, 0x41}, {0x93, 0x6F},
      {0x94, 0x6F}, {0x95, 0x6F}, {0x96, 0x75}, {0x97, 0x75}, {0x98, 0x79}, {0x99, 0x6F}, {0x9A, 0x75}, {0x9B, 0x63},
      {0x9C, 0x23}, {0x9D, 0x59}, {0x9E, 0x50}, {0x9F, 0x53}, {0xA0, 0x61}, {0xA1, 0x69}, {0xA2, 0x6F}, {0xA3, 0x75},
      {0xA4, 0x6E}, {0xA5, 0x4E}, {0xA6, 0x61}, {0xA7, 0x6F}, {0xA8, 0x3F}, {0xAD, 0x21}, {0xAE, 0x3C}, {0xAF, 0x3E},
      {0xB0, 0x2A}, {0xB1, 0x40}, {0xB2, 0x23}, {0xDB, 0x23}, {0xE0, 0x61}, {0xE1, 0x62}, {0xE2, 0x47}, {0xE3, 0x70},
      {0xE4, 0x53}, {0xE5, 0x6F}, {0xE6, 0x75}, {0xE7, 0x74}, {0xE8, 0x30}, {0xE9, 0x30}, {0xEA, 0x30}, {0xEB, 0x64},
      {0xEC, 0x7E}, {0xED, 0x7E}, {0xEE, 0x45}, {0xEF, 0x6E}, {0xF0, 0x3D}, {0xF1, 0x7C}, {0xF2, 0x7D}, {0xF3, 0x7B},
      {0xF4, 0x66}, {0xF5, 0x4A}, {0xF6, 0x2F}, {0xF7, 0x3D}, {0xF8, 0x6F}, {0xF9, 0x2E}, {0xFA, 0x2E}, {0xFB, 0x58},
      {0xFC, 0x6E}, {0xFD, 0x32}, {0xFE, 0x2A}, {0xFF, 0x20},
  };
  // A pair lost or added by mistake in the list above would otherwise only show up as a puzzling
  // mismatch for one character.
  ASSERT_EQ(std::size(pairs), 84u);
  std::uint8_t expected[256];
  // Bytes below 0x80 pass unchanged, and a high byte without a pair becomes "+": 0xDC has none and
  // gives "+", while 0x82 is overwritten by its pair in the next loop and gives "e".
  for (unsigned c = 0; c < 256; ++c) expected[c] = c < 0x80 ? static_cast<std::uint8_t>(c) : '+';
  for (const auto& p : pairs) expected[p[0]] = p[1];

  std::string all;
  for (unsigned c = 1; c < 256; ++c) all += static_cast<char>(c);
  // Without the bytes that other kinds would act on, every byte goes through
  // HIASCII alone.
  const std::string out = strip(kStripHiAscii, all).body;
  // Fatal, because the loop below reads out[c - 1] for every c up to 255. The string starts with
  // byte 1, so byte c stands at index c - 1.
  ASSERT_EQ(out.size(), all.size());
  for (unsigned c = 1; c < 256; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(static_cast<std::uint8_t>(out[c - 1]), expected[c]);
  }
  // The pairs take up indexes 0 to 83; both tables must hold a zero entry right behind them.
  EXPECT_EQ(xlatein[84], 0);
  EXPECT_EQ(xlateout[84], 0);
}

// The title is what stands between the digits after "@" and the first CR: in "Joe #5 @1234
// [SysOp]" that is " [SysOp]". A good string in it keeps it, otherwise an evil string condemns the
// message, otherwise it is removed. The strings match anywhere in the title and in any case, so
// SYSOP finds "Co-Sysop". The "@" is looked for behind the NUL that ends the message title.
TEST_F(StrippingTest, UserTitleOfTheSenderLine) {
  const std::string head = "Title\0"s;
  struct Case {
    const char* what;
    const char* lines;
    std::uint16_t mask;
    std::string in;
    int keep;
    std::string out;  // when kept
  } cases[] = {
      {"removed", "", kStripUserTitle, head + "Joe #5 @1234 [SysOp]\r\nText\r\n", 1, head + "Joe #5 @1234\r\nText\r\n"},
      {"kept by a good string", "usertitles.good=SYSOP\r\n", kStripUserTitle,
       head + "Joe #5 @1234 [Co-Sysop]\r\nText\r\n", 1, head + "Joe #5 @1234 [Co-Sysop]\r\nText\r\n"},
      {"deleted by an evil string", "usertitles.evil=LAMER\r\n", kStripUserTitle,
       head + "Joe #5 @1234 [lamer]\r\nText\r\n", 0, ""},
      {"good wins over evil", "usertitles.good=elite\r\nusertitles.evil=lamer\r\n", kStripUserTitle,
       head + "Joe @12 [elite lamer]\r\n", 1, head + "Joe @12 [elite lamer]\r\n"},
      {"absent: the line ends after the system number", "usertitles.evil=LAMER\r\n", kStripUserTitle,
       head + "Joe #5 @1234\r\nlamer\r\n", 1, head + "Joe #5 @1234\r\nlamer\r\n"},
      {"text right after the number", "", kStripUserTitle, head + "Joe @1234abc\r\n", 1, head + "Joe @1234\r\n"},
      {"no @ in the sender line", "", kStripUserTitle, head + "Joe Smith [x]\r\n", 1, head + "Joe Smith [x]\r\n"},
      {"an @ before the NUL is not looked at", "", kStripUserTitle, "Re: a@b\0Joe [x]\r\n"s, 1,
       "Re: a@b\0Joe [x]\r\n"s},
      {"an @ at the first byte is not found", "", kStripUserTitle, "@12 [x]\r\n", 1, "@12 [x]\r\n"},
      {"only the first CR", "", kStripUserTitle, head + "Joe @1\r\nBob @55 [x]\r\n", 1,
       head + "Joe @1\r\nBob @55 [x]\r\n"},
      {"the title after stripping the line", "", kStripUserTitle | kStripAnsi, head + "Joe @12\x1b[1m [x]\x1b[0m\r\n",
       1, head + "Joe @12\r\n"},
      {"without USERTITLE nothing is judged", "usertitles.evil=LAMER\r\n", kStripAnsi, head + "Joe @12 [lamer]\r\n", 1,
       head + "Joe @12 [lamer]\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Loaded anew for each case, so that the evil LAMER of one case cannot condemn the message of
    // the next.
    load(c.lines);
    const Stripped s = strip(c.mask, c.in);
    EXPECT_EQ(s.keep, c.keep);
    if (c.keep == 1) {
      EXPECT_EQ(s.body, c.out);
    } else {
      // A condemned message keeps its length: it leaves as it came.
      EXPECT_EQ(s.body.size(), c.in.size());
    }
  }
}

TEST_F(StrippingTest, TallyChangeAndLogLine) {
  struct Case {
    const char* what;
    std::uint16_t mask;
    std::string in;
    // Bytes removed by kind, in the order of StripTally's fields. A tag line counts in full, so
    // Ctrl-D, "1tag" and CR LF make 7, but an ANSI sequence counts one less than its length:
    // "\x1b[1;33m" has 7 bytes and adds 6.
    std::uint32_t ansi, tag, path, bell;
    // Says that bytes were taken out, not that the text differs: turning wwiv into WWIV or 0x82
    // into "e" leaves it false, while a removed bad colour sets it although no tally counts it.
    bool changed;
    const char* log;
  } cases[] = {
      {"ANSI sequence: the final letter is not counted", kStripAnsi, "\x1b[1;33mHello", 6, 0, 0, 0, true,
       "From     5@1234  type     3/0     ans=6        tag=0       \n"},
      {"tag line", kStripTag,
       "Hi\x04"
       "1tag\r\n",
       0, 7, 0, 0, true, "From     5@1234  type     3/0     ans=0        tag=7       \n"},
      {"path line: counted, not logged", kStripPath,
       "Hi\x04"
       "0R1234\r\n",
       0, 0, 9, 0, true, ""},
      {"bells: counted, not logged", kStripBell, "a\x07\x07", 0, 0, 0, 2, true, ""},
      {"FIXWWIV keeps the length", kStripFixWwiv, "wwiv", 0, 0, 0, 0, false, ""},
      {"HIASCII keeps the length", kStripHiAscii, "\x82", 0, 0, 0, 0, false, ""},
      {"bad colours are not counted", kStripHiColor,
       "\x03"
       "ax",
       0, 0, 0, 0, true, ""},
      // The cut counts from the tag start's output position to the body's
      // old end, less one: 13 - 2 - 1.
      {"ANSITAG cut", kStripAnsi | kStripAnsiTag,
       "\x1b[1mHi\x04"
       "1t\x1b[0m",
       3, 10, 0, 0, true, "From     5@1234  type     3/0     ans=3        tag=10      \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const StripResult r = strip(c.mask, c.in).result;
    // In the ANSITAG case ansi is 3 for the first sequence alone. The second one triggers the cut
    // and is counted with the cut bytes under tag.
    EXPECT_EQ(r.removed, (StripTally{c.ansi, c.tag, c.path, c.bell}));
    EXPECT_EQ(r.changed, c.changed);
    // logs() decides whether a line is due: removed ANSI or tag bytes call for one, path bytes and
    // bells alone do not. An empty string stands for no line.
    EXPECT_EQ(r.logs() ? strip_log_line(post(), r) : "", c.log);
  }
}

// DoStripping() is handed the run but reports only through its StripResult. Adding to the
// counters, setting the changed flag and writing the log are left to the caller; doing them here
// as well would count a message twice.
TEST_F(StrippingTest, StrippingTouchesNoCounterFlagOrLog) {
  // The log has to be open, or a line written by mistake would have nowhere to go and the empty
  // file at the end would prove nothing.
  ASSERT_TRUE(run.log.open(platform.files(), run.run_files, run.screen, "run.log", ""));
  const Stripped s = strip(kStripAnsi | kStripTag | kStripPath | kStripBell,
                           "\x1b[1mx\x07\x04"
                           "1t\r\n\x04"
                           "0R1\r\n");
  // Closed before the file is read, so that a line still waiting in a buffer would be in it.
  run.log.close();
  EXPECT_EQ(s.body, "x");
  EXPECT_EQ(run.counters.ansidel, 0u);
  EXPECT_EQ(run.counters.tagdel, 0u);
  EXPECT_EQ(run.counters.pathdel, 0u);
  EXPECT_EQ(run.counters.belldel, 0u);
  EXPECT_EQ(run.GlobalChangedFlag, 0);
  EXPECT_EQ(tools::read_text("run.log"), "");
}

TEST_F(StrippingTest, LogLineShowsThisMessagesTallyAndItsHeader) {
  net_header_rec h = post();
  h.from_user = 65535;
  h.from_system = 7;
  h.main_type = 26;
  h.minor_type = 12345;
  const StripResult first = strip(kStripAnsi | kStripTag,
                                  "\x1b[0m\x04"
                                  "1t\r\n")
                                .result;
  // Uses the same stripper as the first call. The tally must begin at zero for each message: 6 and
  // 0 here, not 9 and 5 with the first message's 3 and 5 added on.
  const StripResult second = strip(kStripAnsi, "\x1b[1;33mHello").result;
  EXPECT_EQ(strip_log_line(h, first), "From 65535@7     type    26/12345 ans=3        tag=5       \n");
  EXPECT_EQ(strip_log_line(h, second), "From 65535@7     type    26/12345 ans=6        tag=0       \n");
}

// The line is put together by hand; printf with its format is what it must
// equal, for every width: a number shorter than its field, as long, longer.
TEST_F(StrippingTest, LogLineIsWhatPrintfMakesOfItsFormat) {
  struct Case {
    std::uint16_t user, system, main, minor;
    // Up to 4294967295, the largest 32-bit value. Its ten digits overflow the field of eight, and
    // the line must then grow as printf's does, not cut the number.
    std::uint32_t ansi, tag;
  } cases[] = {
      {0, 0, 0, 0, 0, 0},
      {1, 1, 2, 3, 1, 1},
      {12345, 54321, 26, 65535, 12345678, 87654321},
      {65535, 65535, 65535, 65535, 4294967295u, 4294967295u},
      {9, 10000, 99, 100, 123456789, 99999999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.user << "@" << c.system << " " << c.ansi << "/" << c.tag);
    net_header_rec h = post();
    h.from_user = c.user;
    h.from_system = c.system;
    h.main_type = c.main;
    h.minor_type = c.minor;
    // Filled in by hand, since no body of a sensible size would give such tallies.
    StripResult r;
    r.changed = true;
    r.removed.ansi = c.ansi;
    r.removed.tag = c.tag;
    // Room enough: with every number at its longest the line has 64 characters.
    char expected[128];
    // The casts make the tallies fit %lu, as std::uint32_t need not be unsigned long.
    std::snprintf(expected, sizeof expected, "From %5u@%-5u type %5u/%-5u ans=%-8lu tag=%-8lu\n", h.from_user,
                  h.from_system, h.main_type, h.minor_type, static_cast<unsigned long>(r.removed.ansi),
                  static_cast<unsigned long>(r.removed.tag));
    EXPECT_EQ(strip_log_line(h, r), expected);
  }
}

TEST_F(StrippingTest, ACondemningTitleStopsTheTallyWhereItStands) {
  // The ANSI of the sender line goes before the title is judged; nothing
  // after the first CR is looked at.
  load("usertitles.evil=LAMER\r\n");
  const StripResult r =
      strip(kStripUserTitle | kStripAnsi | kStripBell, "T\0Joe @12\x1b[1m [lamer]\r\n\x07\x1b[0m"s).result;
  EXPECT_EQ(r.keep, 0);
  // The 3 comes from "\x1b[1m" in front of the title. The bell and the second sequence stand
  // behind the first CR and add nothing.
  EXPECT_EQ(r.removed, (StripTally{3, 0, 0, 0}));
  EXPECT_FALSE(r.changed);
  // A tally above zero is not enough for a log line: the message is condemned, so nothing is
  // reported as changed or logged despite the 3 ANSI bytes.
  EXPECT_FALSE(r.logs());
}

// The copy step starts the walk where the scan first finds something that can
// start a change: over random bodies and masks (HIASCII aside, which starts
// at the first byte) that gives what a walk from the first byte gives.
TEST_F(StrippingTest, AWalkFromTheFirstStopGivesWhatAWalkFromTheStartGives) {
  load("usertitles.evil=LAMER\r\n");
  // A fixed seed gives the same bodies on every run, so a failing round, named by the trace, can
  // be repeated.
  std::mt19937 random(20270102);
  // Fragments that mean something only when they meet: ESC, "[" and "1;3m" form an ANSI sequence,
  // "Ww" and "iv" the word for FIXWWIV, Ctrl-D, "0" and "MSGID:" a control line. Random order also
  // yields broken and nested forms that no hand-written table would list.
  const std::vector<std::string> pieces = {"x",  "\x03", "\x04", "\x07",        "\r\n", "\x1b",   "[",   "0",
                                           "Ww", "iv",   "V",    "@12 [lamer]", "1;3m", "MSGID:", "\x82"};
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE(round);
    // Nine bits, one for each kind, with HIASCII cleared again.
    const auto mask = static_cast<std::uint16_t>(random() & 0x1FF & ~kStripHiAscii);
    std::string body;
    // From 0 to 59 pieces, so empty bodies occur too.
    for (std::size_t n = random() % 60; n > 0; --n) body += pieces[random() % pieces.size()];
    std::vector<std::uint8_t> whole(body.begin(), body.end());
    // A second copy is needed because each DoStripping() call overwrites its buffer. The scan must
    // also see the body before it is stripped.
    std::vector<std::uint8_t> later = whole;
    // The bytes before this offset are passed over by the second walk. If the scan stopped too
    // late, a change before the offset would be missed and the results would differ.
    const std::size_t from = StripScan(mask).first_stop(later.data(), later.size());
    const StripResult a = stripper.DoStripping(run, explanation, mask, whole);
    const StripResult b = stripper.DoStripping(run, explanation, mask, later, from);
    ASSERT_EQ(a.keep, b.keep);
    ASSERT_EQ(a.length, b.length);
    ASSERT_EQ(a.removed, b.removed);
    ASSERT_EQ(a.changed, b.changed);
    // A condemned message has no stripped text to compare. For a kept one the first a.length bytes
    // are compared in both buffers, the lengths having been found equal above.
    if (a.keep == 1) {
      ASSERT_TRUE(std::equal(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(a.length), later.begin()));
    }
  }
}

TEST_F(StrippingTest, BodyOfAHundredThousandBytesIsStrippedWhole) {
  const std::string chunk = "Line with \x1b[1mcolour\x1b[0m, a bell\x07 and wwiv\r\n";
  const std::string clean = "Line with colour, a bell and WWIV\r\n";
  const std::string tag =
      "\x04"
      "1Sent from The Pit\r\n";
  std::string in = "Title\0Joe #5 @1234\r\n"s;
  std::string out = in;
  std::size_t chunks = 0;
  // Adds chunks while one more still leaves room for the tag line. With 20 bytes of head, 44 for
  // each chunk and 21 for the tag line this ends at 2271 chunks, or 99944 bytes.
  while (in.size() + chunk.size() + tag.size() <= 100000) {
    in += chunk;
    out += clean;
    ++chunks;
  }
  // Fills up to exactly 100000, here with 35 bytes. The loop has left room for the tag line, so
  // the unsigned subtraction cannot wrap around.
  const std::string pad(100000 - tag.size() - in.size(), 'x');
  in += pad + tag;
  out += pad;
  ASSERT_EQ(in.size(), 100000u);

  const Stripped s = strip(kDefaultKinds, in);
  EXPECT_EQ(s.keep, 1);
  EXPECT_EQ(s.body.size(), out.size());
  EXPECT_TRUE(s.body == out);  // not printed: 100 kB
  // Each chunk holds two sequences of 4 bytes, counted as 3 each, and one bell, which makes 6 and
  // 1 for each chunk. The closing tag line counts in full, although it starts right behind the
  // padding and not on a new line.
  EXPECT_EQ(s.result.removed,
            (StripTally{static_cast<std::uint32_t>(chunks * 6), static_cast<std::uint32_t>(tag.size()), 0,
                        static_cast<std::uint32_t>(chunks)}));
}

}  // namespace
}  // namespace pakwash
