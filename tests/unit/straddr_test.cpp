// Address patterns: the grammar, the name rules of matching, lists of
// patterns, and colour codes.
#include <gtest/gtest.h>

#include <string>

#include "app/rules/straddr.h"
#include "app/run/run_context.h"
#include "platform/test_platform.h"

namespace pakwash {
namespace {

constexpr std::uint16_t kAny = kAnyAddress;

// The name list holds WWIVnet (0) and WWIVLink (1), as networks.dat would.
class StraddrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run.net_names.GetNum("WWIVnet", 1);
    run.net_names.GetNum("WWIVLink", 1);
  }

  UserAddressRec parsed(const std::string& pattern) {
    UserAddressRec r;
    EXPECT_EQ(Str2uar(run.net_names, pattern, r), 1);
    return r;
  }

  TestPlatform platform;
  RunContext run{platform, Dialect::Dos};  // whose list of network names the patterns add to
};

TEST_F(StraddrTest, PatternGrammar) {
  const std::string prefix_the = std::string("The") + kPrefixMarker;
  const struct {
    std::string pattern;
    UserAddressRec expected;
  } cases[] = {
      {"1@2000", {0, 1, 2000, kAny, ""}},
      {"@2000", {0, kAny, 2000, kAny, ""}},
      {"", {0, kAny, kAny, kAny, ""}},
      {"1@*.WWIVNet", {0, 1, kAny, 0, ""}},  // a network's name in any case
      {"*@12345.WWIVLink", {0, kAny, 12345, 1, ""}},
      {"\"The\"*@*.WWIVnet", {0, kAny, kAny, 0, prefix_the}},
      {"\"Dorn Wexley\"@12345.WWIVnet", {0, kAny, 12345, 0, "Dorn Wexley"}},
      {"1@2.5", {0, 1, 2, 5, ""}},
      {"1@2.*", {0, 1, 2, kAny, ""}},
      // Numbers wrap around at 65536.
      {"70000@65537.65538", {0, 4464, 1, 2, ""}},
      {"65535@65535", {0, kAny, kAny, kAny, ""}},
      // "!" counts in the user part only.
      {"!1@2", {1, 1, 2, kAny, ""}},
      {"1!@2", {1, 1, 2, kAny, ""}},
      {"1@!2", {0, 1, 2, kAny, ""}},
      // Blanks around "@" change nothing; a blank before a network name is skipped.
      {" 1 @ 2 . WWIVLink", {0, 1, 2, 1, ""}},
      // A later number or "*" in the same part replaces the earlier one.
      {"12 34@5*", {0, 34, kAny, kAny, ""}},
      // The switches come in any order; ":" starts a part that is ignored.
      {".1@7", {0, kAny, 7, 1, ""}},
      {"1@2:99.0", {0, 1, 2, 0, ""}},
      {"1:2@3", {0, 1, 3, kAny, ""}},
      // A network name ends at "@", ".", "!" or ":".
      {"1.WWIVLink@3", {0, 1, 3, 1, ""}},
      {"1@2.WWIVnet!", {0, 1, 2, 0, ""}},
      // Characters the grammar does not expect are skipped.
      {"u1x@s2y", {0, 1, 2, kAny, ""}},
      // A quoted name: "@" inside it is part of it; one never closed runs to
      // the end; escapes are replaced; a later name replaces an earlier one.
      {"\"a@b\"@3", {0, kAny, 3, kAny, "a@b"}},
      {"\"open@3", {0, kAny, kAny, kAny, "open@3"}},
      {"\"x\\_y\\q\"", {0, kAny, kAny, kAny, "x y\""}},
      {"\"one\"\"two\"", {0, kAny, kAny, kAny, "two"}},
      {"\"\"@4", {0, kAny, 4, kAny, ""}},
      // "*" after the closing quote makes a prefix only when it follows directly.
      {"\"The\" *", {0, kAny, kAny, kAny, "The"}},
      // The pattern ends at a NUL, as WWIV's texts do.
      {std::string("1@2\0@3", 6), {0, 1, 2, kAny, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(parsed(c.pattern), c.expected);
  }
}

TEST_F(StraddrTest, UnknownNetworkNamesJoinTheListInOrderAndKeepTheirNumber) {
  EXPECT_EQ(parsed("1@1.FooBarNet").network, 2);
  EXPECT_EQ(parsed("1@1.Other Net").network, 3);  // a blank inside a name belongs to it
  EXPECT_EQ(parsed("*@*.foobarnet").network, 2);
  EXPECT_STREQ(run.net_names.Get(2), "FooBarNet");
  EXPECT_STREQ(run.net_names.Get(3), "Other Net");
  EXPECT_EQ(run.net_names.Get(4), nullptr);
}

TEST_F(StraddrTest, OverlongTextsAreCut) {
  // A name keeps 39 bytes; a prefix name 38 and its marker.
  const std::string long_name(50, 'n');
  EXPECT_EQ(parsed("\"" + long_name + "\"").name, std::string(39, 'n'));
  EXPECT_EQ(parsed("\"" + long_name + "\"*").name, std::string(38, 'n') + kPrefixMarker);
  // Escapes are replaced before the cut: 39 escaped blanks all stay.
  std::string escaped;
  for (int i = 0; i < 39; ++i) escaped += "\\_";
  EXPECT_EQ(parsed("\"" + escaped + "\"").name, std::string(39, ' '));
  // A network name keeps 39 characters.
  const std::string long_net(45, 'k');
  const std::uint16_t number = parsed("1@1." + long_net).network;
  EXPECT_STREQ(run.net_names.Get(number), std::string(39, 'k').c_str());
  EXPECT_EQ(parsed("1@1." + std::string(39, 'k') + "zzz").network, number);
  // Nothing beyond the 254th character is read.
  EXPECT_EQ(parsed(std::string(253, 'x') + "@5").system, kAny);
  EXPECT_EQ(parsed(std::string(252, 'x') + "@5").system, 5);
}

TEST_F(StraddrTest, NameRulesOfMatching) {
  const struct {
    const char* pattern;
    const char* sender;
    std::uint16_t user;
    int expected;
  } cases[] = {
      {"\"Dorn Wexley\"", "DORN WEXLEY", 5, 1},  // case does not count
      {"\"Dorn Wexley\"", "Dorn Wexle", 5, 0},   // the same length is needed
      {"\"Dorn\"", "Dorn Wexley", 5, 0},
      {"\"Dorn Wexley\"", "Dorn Wexley Jr", 5, 0},
      {"7\"Dorn\"", "Dorn", 5, 1},     // the user number plays no part with a name
      {"\"The\"*", "Theodore", 5, 1},  // a prefix matches longer names
      {"\"the\"*", "THEODORE", 5, 1},
      {"\"The\"*", "The", 5, 0},  // but not the prefix alone
      {"\"The\"*", "Th", 5, 0},
      {"\"The\"*", "Tha", 5, 0},
      {"\"\"*", "Anyone", 5, 1},  // an empty prefix: every name that has a character
      {"\"\"*", "", 5, 0},
      {"\"Joe\"", "", 5, 0},       // an empty name never matches a name
      {"\"  Joe\"", "Joe", 5, 1},  // leading blanks count on neither side
      {"\"Joe\"", "   Joe", 5, 1},
      {"\"Joe \"", "Joe", 5, 0},   // trailing ones do
      {"\"   \"@*", "Joe", 5, 1},  // a name of blanks is no name: any user
      {"5", "Joe", 5, 1},
      {"5", "Joe", 6, 0},
      {"!5", "Joe", 5, -1},  // "!" changes the answer, not the match
      {"!5", "Joe", 6, 0},
      {"\"Caf\x82\"", "CAF\x82", 5, 1},  // only ASCII letters ignore case
      {"\"Caf\x82\"", "Caf\x90", 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.sender);
    std::string name = c.sender;
    EXPECT_EQ(MatchAddress(run.net_names, c.pattern, c.user, 1, 0, name), c.expected);
  }
}

TEST_F(StraddrTest, SystemAndNetworkMustMatchToo) {
  const struct {
    const char* pattern;
    std::uint16_t system;
    std::uint16_t network;
    int expected;
  } cases[] = {
      {"1@2000", 2000, 0, 1},   {"1@2000", 2000, 1, 1},       {"1@2000", 2001, 0, 0},
      {"@2000", 2000, 7, 1},    {"1@*.WWIVLink", 9, 1, 1},    {"1@*.WWIVLink", 9, 0, 0},
      {"1@2000.0", 2000, 0, 1}, {"1@2000.0", 2000, 65535, 0}, {"\"Joe\"@3", 4, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::string name = "Joe";
    EXPECT_EQ(MatchAddress(run.net_names, c.pattern, 1, c.system, c.network, name), c.expected);
  }
}

TEST_F(StraddrTest, UarmatchTakesLeadingBlanksOffBothNames) {
  UserAddressRec r;
  Str2uar(run.net_names, "\"  Ann\"", r);
  std::string name = "  ANN";
  EXPECT_EQ(uarmatch(r, 1, 1, 0, name), 1);
  EXPECT_EQ(name, "ANN");
  EXPECT_EQ(r.name, "Ann");
}

TEST_F(StraddrTest, UserListLastMatchingEntryDecides) {
  const struct {
    const char* list;
    std::uint16_t user;
    int expected;
  } cases[] = {
      {"", 5, 0},
      {"   \t ", 5, 0},
      {"@10 !5@10", 5, -1},
      {"@10 !5@10", 6, 1},
      {"!5@10 @10", 5, 1},  // the other order: every user of system 10
      {"1@1 2@2", 5, 0},
      {"5@10 1@1", 5, 1},      // an entry that does not match changes nothing
      {"5@10\t!5@10", 5, -1},  // TABs separate too
      {"  5@10   ", 5, 1},
      {"\"Ann Marsh\"@10", 9, 1},  // blanks inside quotes stay in the entry
      {"\"Ann Marsh\"@10 !\"ann marsh\"@10", 9, -1},
      {"\"Ann\" Marsh@11", 9, 0},  // outside quotes they separate: "Ann", then any user of 11
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    std::string name = "Ann Marsh";
    EXPECT_EQ(UserInUserList(run.net_names, c.list, c.user, 10, 0, name), c.expected);
  }
}

TEST_F(StraddrTest, UserListSizesAreCut) {
  std::string name = "Joe";
  // An entry keeps 99 characters: "@10" beyond them is not read, so the entry
  // names any user of any system.
  const std::string long_entry = std::string(97, 'x') + "5@10";
  EXPECT_EQ(UserInUserList(run.net_names, long_entry, 5, 11, 0, name), 1);
  EXPECT_EQ(UserInUserList(run.net_names, std::string(96, 'x') + "5@10", 5, 11, 0, name), 0);
  // A list keeps 255 characters: a last entry beyond them is never read.
  std::string list;
  while (list.size() < 250) list += "1@1 ";
  EXPECT_EQ(UserInUserList(run.net_names, list + "   !5@10", 5, 10, 0, name), 0);
  EXPECT_EQ(UserInUserList(run.net_names, list.substr(0, 240) + " !5@10", 5, 10, 0, name), -1);
}

TEST(RemoveColor, CtrlCGoesWithTheCharacterAfterIt) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\x03"
       "1Joe",
       "Joe"},
      {"J\x03"
       "2o\x03"
       "3e",
       "Joe"},
      {"Joe\x03", "Joe"},
      {"\x03\x03"
       "Joe",
       "Joe"},  // the code's character may itself be a Ctrl-C
      {"\x03\x03\x03"
       "xJoe",
       "Joe"},
      {std::string(160, 'a'), std::string(149, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(RemoveColor(c.text), c.expected);
  }
}

}  // namespace
}  // namespace pakwash
