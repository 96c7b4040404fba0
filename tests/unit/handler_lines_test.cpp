// Handler lines as text: which lines count, which can start a program, what
// their match text and words are, how a match text is held against a body,
// and the argument vector.
#include <gtest/gtest.h>

#include <cerrno>

#include "app/handlers/handler_lines.h"

namespace pakwash::handlers {
namespace {

using Words = std::vector<std::string>;

// Copies by range, not as a C string, so the NULs between the name and the title in a body
// survive.
std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The kind is only a first sorting by the prefix, dot included. A line without quotes still counts
// as a handler line, though parse_handler_line below finds it unusable; a leading blank or a
// missing dot makes it no handler line at all.
TEST(HandlerLines, KindIsThePrefixIgnoringCaseWhateverFollows) {
  struct Case {
    const char* line;
    LineKind kind;
  } cases[] = {
      {"mailto.\"Sysop\"=prog", LineKind::MailTo},
      {"MAILTO.Sysop=prog", LineKind::MailTo},  // no quote: still counted
      {"Mailto.", LineKind::MailTo},
      {"postto.\"ANSI\"=prog", LineKind::PostTo},
      {"PoStTo.x", LineKind::PostTo},
      {"mailto", LineKind::None},
      {"mailto:\"Sysop\"=prog", LineKind::None},
      {" mailto.\"Sysop\"=prog", LineKind::None},
      {"strip=ansi", LineKind::None},
      {"", LineKind::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(line_kind(c.line), c.kind);
  }
}

// Parsing goes from left to right: the prefix gives the main type, 7 for mailto and 26 for postto;
// the text up to the next quote is the match; the first "=" after that starts the command, which
// is split at blanks and tabs. A line that fails at one of these steps gives no result.
TEST(HandlerLines, ParsingFindsTypeMatchTextAndWords) {
  struct Case {
    std::string line;
    bool usable;
    std::uint16_t main_type;
    std::string match;
    Words words;
  } cases[] = {
      {"mailto.\"Sysop\"=prog a b", true, 7, "Sysop", {"prog", "a", "b"}},
      {"MAILTO.\"Sysop\" = prog", true, 7, "Sysop", {"prog"}},
      {"postto.\"ANSI\"\t=\t prog\tx  y ", true, 26, "ANSI", {"prog", "x", "y"}},
      {"postto.\"ANSI\" anything here =prog", true, 26, "ANSI", {"prog"}},
      {"mailto.\"\"=prog", true, 7, "", {"prog"}},
      // The first '=' after the match text starts the command; later ones
      // belong to the words.
      {"mailto.\"a\"=prog x=1 =y", true, 7, "a", {"prog", "x=1", "=y"}},
      // A '=' inside the quotes belongs to the match text.
      {"mailto.\"a=b\"=prog", true, 7, "a=b", {"prog"}},
      {"mailto.Sysop=prog", false, 0, "", {}},       // no quote after the prefix
      {"mailto. \"Sysop\"=prog", false, 0, "", {}},  // nor a blank before it
      {"mailto.\"Sysop\"", false, 0, "", {}},        // no '='
      {"mailto.\"Sysop\" prog", false, 0, "", {}},   // no '='
      {"mailto.\"Sysop\"=", false, 0, "", {}},       // no word
      {"mailto.\"Sysop\"= \t ", false, 0, "", {}},   // no word
      {"mailto.\"Sysop=prog", false, 0, "", {}},     // the match runs to the end: no '=' after it
      {"mailto.\"", false, 0, "", {}},
      {"mailto.", false, 0, "", {}},
      {"strip=ansi", false, 0, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto parsed = parse_handler_line(c.line);
    ASSERT_EQ(parsed.has_value(), c.usable);
    // An unusable line has nothing more to compare; the zero and the empty texts in its row are
    // only fillers.
    if (!parsed) continue;
    EXPECT_EQ(parsed->main_type, c.main_type);
    EXPECT_EQ(parsed->match, c.match);
    EXPECT_EQ(parsed->words, c.words);
  }
}

// Only the stored text is cut. The closing quote is still looked for at its real place, so after
// 60 characters the command behind it is found all the same. A text of exactly 50 stays whole.
TEST(HandlerLines, MatchTextIsCutAt50Characters) {
  const std::string long_text(60, 'n');
  const auto closed = parse_handler_line("mailto.\"" + long_text + "\"=prog");
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(closed->match, std::string(50, 'n'));
  EXPECT_EQ(closed->words, Words{"prog"});

  const auto exact = parse_handler_line("mailto.\"" + std::string(50, 'e') + "\"=prog");
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->match, std::string(50, 'e'));
}

// The limit of 12 applies to the words of the line. The argument vector then gets two more, the
// packet's file name and a dot with the number, so a full line makes 14 arguments.
TEST(HandlerLines, AtMost12WordsAreTaken) {
  std::string line = "mailto.\"x\"=";
  Words all;
  // Two words more than are taken, so that w13 and w14 must be missing from the result without
  // making the line unusable.
  for (int i = 1; i <= 14; ++i) {
    all.push_back("w" + std::to_string(i));
    line += " " + all.back();
  }
  const auto parsed = parse_handler_line(line);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->words, Words(all.begin(), all.begin() + 12));

  EXPECT_EQ(handler_argv(*parsed, 2),
            (Words{"w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8", "w9", "w10", "w11", "w12", "P-WNETD.NET", ".2"}));
  EXPECT_EQ(handler_argv(HandlerLine{7, "", {"prog"}}, 0), (Words{"prog", "P-WNETD.NET", ".0"}));
  // The number is written in full: 11 gives ".11", not one digit.
  EXPECT_EQ(handler_argv(HandlerLine{7, "", {"prog"}}, 11), (Words{"prog", "P-WNETD.NET", ".11"}));
}

// The match must be a prefix of the body, within its first 45 bytes. A NUL in the body is compared
// like any other byte, so a match text can't run past the name: the sixth letter of "SYSOPS" meets
// the NUL after "Sysop". An empty match fits even an empty body.
TEST(HandlerLines, MatchTextIsAPrefixOfTheFirst45BodyBytesIgnoringCase) {
  const std::string name45(45, 'N');
  // The bodies are built with an explicit length, since a plain literal would end at its first
  // NUL.
  struct Case {
    const char* label;
    std::string match;
    std::string body;
    bool fits;
  } cases[] = {
      {"SYS is a prefix of Sysop", "SYS", std::string("Sysop\0Title\0", 12), true},
      {"SYSOPS runs past the name's NUL", "SYSOPS", std::string("Sysop\0Title\0", 12), false},
      {"the whole name", "sysop", std::string("SYSOP\0T", 7), true},
      {"the name and its NUL are not one text", "Sysop T", std::string("Sysop\0T", 7), false},
      {"empty fits everything", "", std::string("Anyone\0", 7), true},
      {"empty fits an empty body", "", "", true},
      {"prefix of a subtype", "ansi", std::string("ANSIARTWORKSHOPPE\0", 18), true},
      {"different", "Bob", std::string("Sysop\0", 6), false},
      {"a body shorter than the match", "Sysop", "Sys", false},
      {"45 characters fit a 45-character name", name45, name45 + '\0', true},
      {"46 characters never fit", name45 + "N", name45 + "N" + '\0', false},
      {"46 characters never fit a longer name", name45 + "N", std::string(60, 'N'), false},
      {"only ASCII letters fold", "\xC4", "\xE4", false},
  };
  // Sixty equal letters still don't fit a match of 46, as the 46th lies beyond the part that is
  // compared.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(match_fits(c.match, bytes(c.body)), c.fits);
  }
}

// Only some of the error numbers have a text. EACCES and 0 give an empty reason, so a caller has
// to be ready for a failure without one.
TEST(HandlerLines, StartFailuresHaveTheirReasons) {
  struct Case {
    int error;
    std::string reason;
  } cases[] = {
      {E2BIG, "Arg list too long"},
      {EINVAL, "Invalid argument"},
      {ENOENT, "Path or file name not found"},
      {ENOEXEC, "Exec format error"},
      {ENOMEM, "Not enough memory"},
      {EACCES, ""},
      {0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(spawn_failure_reason(c.error), c.reason);
  }
}

}  // namespace
}  // namespace pakwash::handlers
