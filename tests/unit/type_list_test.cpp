// Type lists, in both builds: the entries, "!", networks by number and by
// name, ALL, and the split list giving the answers of the text test.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "app/rules/explanation.h"
#include "app/rules/type_list.h"
#include "app/run/run_context.h"
#include "platform/test_platform.h"

namespace pakwash {
namespace {

// Network 2, named WWIVnet, is being processed.
class TypeListTest : public ::testing::Test {
 protected:
  void SetUp() override { enter(Dialect::Dos); }
  // Swaps in a whole new RunContext, so the network number and name have to be given again each
  // time the build changes; anything a test put into run before the call is lost.
  void enter(Dialect d) {
    run = RunContext{platform, d};
    run.ActiveNetwork = 2;
    run.net.name = "WWIVnet";
  }

  TestPlatform platform;
  // Stands after platform because it is built from it, and members are initialised in the order
  // they are declared.
  RunContext run{platform, Dialect::Dos};  // the network processed
  Explanation explanation;                 // the do-nothing one, as in every run of pakwash
};

net_header_rec type(std::uint16_t main_type, std::uint16_t minor_type) {
  net_header_rec h;
  h.main_type = main_type;
  h.minor_type = minor_type;
  return h;
}

// One question to a list, with the answer of TypeIsInTypeList under each build as an int: 1 for in
// the list, 0 for not.
struct Case {
  std::string list;
  std::uint16_t main_type;
  std::uint16_t minor_type;
  std::string subtype;
  int dos;  // pakwash
  int os2;  // pakwash2
};

// 59 characters, ten more than take part. The record's name is cut to the 49 S's, so an entry of
// 49 S's fits it and the entry with the full text does not.
const std::string kLongSubtype = std::string(49, 'S') + "TAIL_OF_IT";

// Each row is asked in both builds. The two columns differ in four rows, the ones where ALL stands
// behind a blank, a "!" or another entry; "ALL,!ALL" starts with ALL and gives 1 in both.
const Case kCases[] = {
    // The last matching entry decides.
    {"3 !3/12750", 3, 12750, "", 0, 0},
    {"!3/12750 3", 3, 12750, "", 1, 1},
    {"3 !3/12750", 3, 1, "", 1, 1},
    {"ALL !2", 2, 0, "", 0, 0},
    {"ALL !2", 3, 0, "", 1, 1},
    {"2,3\t5", 5, 0, "", 1, 1},
    {"", 2, 0, "", 0, 0},
    {" ,,\t ", 2, 0, "", 0, 0},
    {"!!3", 3, 0, "", 0, 0},  // one "!" is taken off; "!3" then matches nothing
    {"3 !!3", 3, 0, "", 1, 1},
    {"3/", 3, 0, "", 0, 0},
    {"3/0", 3, 0, "", 1, 1},
    {"31", 3, 1, "", 0, 0},
    {"3", 31, 0, "", 0, 0},
    // Alpha subtypes, in any case; only for main type 26.
    {"26/ANSIART", 26, 0, "ansiart", 1, 1},
    {"26/ansiart", 26, 0, "ANSIART", 1, 1},
    {"26/ANSIART", 26, 0, "ANSIARTX", 0, 0},
    {"26/ANSIART", 26, 0, "", 0, 0},
    {"26/0", 26, 0, "", 1, 1},  // no subtype name: the number stands in
    {"26/0", 26, 0, "ANSIART", 0, 0},
    {"26", 26, 0, "ANSIART", 1, 1},
    {"3/ANSIART", 3, 0, "ANSIART", 0, 0},
    {"26/ANSIART", 26, 0, std::string("ANSIART\0Title\0", 14), 1, 1},  // up to the NUL
    // A subtype name takes part with its first 49 characters.
    {"26/" + kLongSubtype.substr(0, 49), 26, 0, kLongSubtype, 1, 1},
    {"26/" + kLongSubtype, 26, 0, kLongSubtype, 0, 0},
    // Networks by number and by name: the network being processed.
    {"3.2", 3, 0, "", 1, 1},
    {"3.0", 3, 0, "", 0, 0},
    {"3.WWIVnet", 3, 0, "", 1, 1},
    {"3.wwivNET", 3, 0, "", 1, 1},
    {"3.IceNET", 3, 0, "", 0, 0},
    {"3/2370.WWIVnet", 3, 2370, "", 1, 1},
    {"3/2370.WWIVnet", 3, 2371, "", 0, 0},
    {"26/ANSIART.2", 26, 0, "AnsiArt", 1, 1},
    {"3 !3.2", 3, 0, "", 0, 0},
    {"3.", 3, 0, "", 0, 0},
    // ALL: anywhere and behind "!" in pakwash; only at the list's start in pakwash2.
    {"ALL", 2, 0, "", 1, 1},
    {"all", 65535, 0, "", 1, 1},
    {"ALLX", 7, 0, "", 1, 1},
    {"!ALL", 2, 0, "", 1, 0},
    {"3 ALL", 2, 0, "", 1, 0},
    {"2,ALL", 5, 0, "", 1, 0},
    {" ALL", 2, 0, "", 1, 0},
    {"ALL,!ALL", 2, 0, "", 1, 1},
    // A record that already carries the deleted mark is judged like any other.
    {"65535", 65535, 3, "", 1, 1},
    {"65535/3", 65535, 3, "", 1, 1},
    {"3", 65535, 3, "", 0, 0},
};

// Puts every row to the text test and to the split list, so a rule that changes in one has to
// change in the other too.
TEST_F(TypeListTest, EntriesInBothBuilds) {
  for (const Dialect d : {Dialect::Dos, Dialect::Os2}) {
    enter(d);
    for (const Case& c : kCases) {
      SCOPED_TRACE((d == Dialect::Dos ? "pakwash: " : "pakwash2: ") + c.list + " for " + std::to_string(c.main_type) +
                   "/" + std::to_string(c.minor_type) + " " + c.subtype);
      const int expected = d == Dialect::Dos ? c.dos : c.os2;
      EXPECT_EQ(TypeIsInTypeList(run, type(c.main_type, c.minor_type), c.list, c.subtype, explanation), expected);
      EXPECT_EQ(TypeList(c.list).holds(run, type(c.main_type, c.minor_type), c.subtype, explanation), expected == 1);
    }
  }
}

TEST_F(TypeListTest, OnlyTheFirst255CharactersTakePart) {
  std::string list;
  while (list.size() < 253) list += "9 ";
  // The loop stops at 254 characters, the first even length not below 253, and the cut leaves a
  // "9" at the end. The blank is then the 254th character and the two sevens are the 255th and
  // 256th, one on either side of the limit.
  list.resize(253);  // "... 9 " up to 253 characters, then "77" from 254 on
  const std::string with_tail = list + " 77";
  ASSERT_EQ(with_tail.size(), 256u);
  EXPECT_EQ(TypeIsInTypeList(run, type(7, 0), with_tail, "", explanation), 1);  // "7" of "77" is the 255th
  EXPECT_EQ(TypeIsInTypeList(run, type(77, 0), with_tail, "", explanation), 0);
  EXPECT_FALSE(TypeList(with_tail).holds(run, type(77, 0), "", explanation));
  EXPECT_TRUE(TypeList(with_tail).holds(run, type(7, 0), "", explanation));
}

TEST_F(TypeListTest, SplitListAnswersAsTheTextTest) {
  // Well-formed entries stand beside broken ones, leading zeros and numbers above 65535. The table
  // says nothing about which of them should match; it only has to make the two forms disagree if
  // they read an entry differently.
  const char* const pieces[] = {"2",
                                "3",
                                "5",
                                "7",
                                "26",
                                "3/12750",
                                "3/0",
                                "26/ANSIART",
                                "26/ansiart",
                                "26/0",
                                "26/GENCHAT",
                                "ALL",
                                "all",
                                "ALLX",
                                "3.2",
                                "3.0",
                                "3.WWIVnet",
                                "3.wwivnet",
                                "3.",
                                "3/",
                                "/",
                                ".",
                                "65535",
                                "26/ANSIART.2",
                                "26/x.WWIVnet",
                                "2/0.2",
                                "!",
                                "allx/3",
                                "1ALL",
                                "03",
                                "003/0",
                                "65536",
                                "99999/1",
                                "3/01",
                                "0",
                                "00",
                                "3/1275",
                                "0/0.WWIVnet",
                                "3/12750.",
                                "3/2.x.y"};
  const char* const separators[] = {" ", ",", "\t", "  ", ", "};
  const char* const subtypes[] = {"", "ANSIART", "ansiart", "GENCHAT", "x", "0"};
  const std::uint16_t mains[] = {2, 3, 5, 7, 26, 65535, 1, 0};
  const std::uint16_t minors[] = {0, 12750, 3, 2, 1275};
  const char* const names[] = {"WWIVnet", "", "Ice NET"};
  // A fixed seed, so a failing round can be had again by running the test again.
  std::mt19937 rng(20261222);
  // Takes the table by reference, so it stays an array and std::size knows its length.
  auto pick = [&](auto& table) -> const auto& { return table[rng() % std::size(table)]; };

  for (int round = 0; round < 4000; ++round) {
    // Comes before the network number and name are set, as enter() puts its own 2 and WWIVnet in
    // their place.
    enter(rng() % 2 ? Dialect::Dos : Dialect::Os2);
    run.ActiveNetwork = static_cast<std::int16_t>(rng() % 3);
    run.net.name = pick(names);
    // One list in four, on average, opens with a separator, which matters for ALL: pakwash2 knows
    // it only at the very start of the list.
    std::string list = rng() % 4 == 0 ? std::string(pick(separators)) : std::string();
    for (unsigned n = 0, count = rng() % 6; n < count; ++n) {
      if (n > 0) list += pick(separators);
      if (rng() % 3 == 0) list += '!';
      list += pick(pieces);
    }
    // Split once and then asked about six records, so an answer that disturbed the split list
    // would show in the next one.
    const TypeList split(list);
    for (int m = 0; m < 6; ++m) {
      const net_header_rec h = type(pick(mains), pick(minors));
      const std::string subtype = pick(subtypes);
      SCOPED_TRACE("list '" + list + "' for " + std::to_string(h.main_type) + "/" + std::to_string(h.minor_type) +
                   " '" + subtype + "' on " + std::to_string(run.ActiveNetwork) + " " + run.net.name);
      // Stops at the first difference; with up to 24000 comparisons, going on could bury it.
      ASSERT_EQ(split.holds(run, h, subtype, explanation), TypeIsInTypeList(run, h, list, subtype, explanation) == 1);
    }
  }
}

}  // namespace
}  // namespace pakwash
