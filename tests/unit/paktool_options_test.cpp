/*
 * Checks how the tool's command line is read: record numbers and ranges gathered into one sorted
 * list, and options split from operands. RecordNumbers takes the texts one by one through add(),
 * which returns an empty string or the complaint, and contains() then answers for the merged list.
 * read_options() works from a table that says which options take a value.
 */
#include "app/paktool/paktool_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pakwash::paktool {
namespace {

using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

TEST(RecordNumbers, RangesAndListsMergeIntoSortedRangesEachNumberOnce) {
  struct Case {
    std::vector<const char*> texts;
    Ranges ranges;
    std::string error;  // a piece of it
  } cases[] = {
      {{"3"}, {{3, 3}}, ""},
      {{"1-5", "8"}, {{1, 5}, {8, 8}}, ""},
      {{"8", "1-5"}, {{1, 5}, {8, 8}}, ""},
      {{"1-5,8"}, {{1, 5}, {8, 8}}, ""},
      {{"2,2-2", "2"}, {{2, 2}}, ""},
      {{"1-3", "4-6", "5"}, {{1, 6}}, ""},
      {{"1-4294967295"}, {{1, 4294967295}}, ""},
      {{"0"}, {}, "count from 1"},
      {{"3-1"}, {}, "ends before it begins"},
      {{"1,"}, {}, "ends with a ','"},
      {{""}, {}, "no record number"},
      {{"x"}, {}, "count from 1"},
      {{"1-"}, {}, "count from 1"},
      {{"-1"}, {}, "count from 1"},
      {{"4294967296"}, {}, "count from 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.texts));
    RecordNumbers numbers;
    std::string error;
    for (const char* text : c.texts) {
      // Stops at the first complaint, since the result of a later add() would overwrite it.
      if (error.empty()) error = numbers.add(text);
    }
    if (c.error.empty()) {
      EXPECT_EQ(error, "");
      // Ranges that touch are joined too: 1-3, 4-6 and 5 give the single range 1-6.
      EXPECT_EQ(numbers.ranges(), c.ranges);
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
  RecordNumbers numbers;
  ASSERT_EQ(numbers.add("2-4,9"), "");
  for (std::uint64_t n : {2, 3, 4, 9}) EXPECT_TRUE(numbers.contains(n)) << n;
  for (std::uint64_t n : {1, 5, 8, 10}) EXPECT_FALSE(numbers.contains(n)) << n;
}

TEST(ReadOptions, FlagsValuesAndOperandsByTheSubcommandsOptionRules) {
  static constexpr OptionRule kOptions[] = {{"--json", false}, {"--body", true}};
  struct Case {
    std::vector<std::string> args;
    // When set, a word with a single dash, such as -p2, is an operand; a word with two dashes must
    // still be a known option.
    bool dash_operands;
    std::vector<std::pair<std::string, std::string>> given;
    std::vector<std::string> operands;
    std::string error;
  } cases[] = {
      {{"--json", "FILE"}, false, {{"--json", ""}}, {"FILE"}, ""},
      {{"FILE", "--body", "3"}, false, {{"--body", "3"}}, {"FILE"}, ""},
      {{"--body=3", "--body", "4"}, false, {{"--body", "3"}, {"--body", "4"}}, {}, ""},
      {{"-", "--", "--json", "-x"}, false, {}, {"-", "--json", "-x"}, ""},
      {{"-p2", ".1", "x.net"}, true, {}, {"-p2", ".1", "x.net"}, ""},
      {{"-p2"}, false, {}, {}, "unknown option '-p2' for dump"},
      {{"--jsn"}, true, {}, {}, "unknown option '--jsn' for dump"},
      {{"--body"}, false, {}, {}, "--body needs a value"},
      {{"--json=1"}, false, {}, {}, "--json takes no value"},
  };
  // A bare -- is dropped and ends the options, so the --json behind it is an operand.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ReadOptions read;
    const std::string error = read_options("dump", c.args, kOptions, c.dash_operands, read);
    EXPECT_EQ(error, c.error);
    // After an error the contents of read are left unchecked.
    if (!c.error.empty()) continue;
    EXPECT_EQ(read.given, c.given);
    EXPECT_EQ(read.operands, c.operands);
  }
}

}  // namespace
}  // namespace pakwash::paktool
