/*
 * Checks how the program's arguments become a CommandLine and how atoi_text turns text into a
 * bounded number. The fixture's read() puts a program name in front, parses, and passes the
 * collected warnings to the test platform, where they pile up in err. A test therefore looks at
 * two results, the fields of the returned line and the text in err, and a test that reads in a
 * loop clears err before each case.
 */
#include <gtest/gtest.h>

#include "app/pass/command_line.h"
#include "platform/test_platform.h"

namespace pakwash {
namespace {

// Leading blanks and a sign are accepted, reading stops at the first character that is not a
// digit, and text without a leading number gives 0. So "\t 42 1" gives 42, but "- 5" gives 0
// because a blank follows the sign. Values past either end of 32 bits stay at that end: 2147483648
// gives 2147483647.
TEST(AtoiText, ReadsLikeTheStandardLibrary) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"12", 12},
               {"  -5", -5},
               {"+7x", 7},
               {"x7", 0},
               {"", 0},
               {"\t 42 1", 42},
               {"99999999999999", INT32_MAX},
               {"-99999999999999", INT32_MIN},
               {"2147483647", INT32_MAX},
               {"2147483648", INT32_MAX},
               {"-2147483648", INT32_MIN},
               {"-2147483649", INT32_MIN},
               {"-0", 0},
               {"- 5", 0},
               {"99999999999999999999999999999", INT32_MAX}};
  for (const auto& c : cases) EXPECT_EQ(atoi_text(c.text), c.value) << c.text;
}

class CommandLineTest : public ::testing::Test {
 protected:
  CommandLine read(std::vector<const char*> args) {
    args.insert(args.begin(), "pakwash");
    CommandLine line = read_command_line(static_cast<int>(args.size()), args.data());
    platform_.write_stderr(line.warnings);  // as the run shows them
    return line;
  }
  TestPlatform platform_;
};

TEST_F(CommandLineTest, OptionsSetTheirValuesAndALaterOneWins) {
  // A bare argument names the packet just as -f does, so second.net replaces First.net. Likewise
  // .1 replaces .2, and -p0 replaces -P3: an explicit 0 is a value, while an option not given
  // stays nullopt.
  const CommandLine line = read({".2", "-P3", "-s100", "-fFirst.net", "second.net", "-p0", ".1"});
  EXPECT_EQ(line.network, 1);
  EXPECT_EQ(line.pass, 0);
  EXPECT_EQ(line.speed, 100);
  EXPECT_EQ(line.packet_name, "second.net");
  EXPECT_FALSE(line.usage);
  EXPECT_FALSE(line.quiet);
  EXPECT_EQ(platform_.err, "");
}

TEST_F(CommandLineTest, UnknownOptionsGoToStandardErrorAndReadingGoesOn) {
  // A dash alone is an unknown option, not a packet name. In -p-2 the second dash is the sign of
  // the number.
  const CommandLine line = read({"-x", "-", "-Ffile", "-p-2"});
  EXPECT_EQ(platform_.err, "Unknown parameter -x\nUnknown parameter -\n");
  EXPECT_EQ(line.packet_name, "file");
  EXPECT_EQ(line.pass, -2);
}

TEST_F(CommandLineTest, UsageStopsReadingAtOnce) {
  const CommandLine line = read({"-p4", "-?", "-x"});
  EXPECT_TRUE(line.usage);
  EXPECT_EQ(line.pass, 4);
  EXPECT_EQ(platform_.err, "") << "nothing after the usage request is read";
}

// On Linux "/" begins a path: "/s100" and "/?" are packet names, never options.
TEST_F(CommandLineTest, ASlashBeginsAPacketNameNotAnOption) {
  struct Case {
    const char* argument;
  } cases[] = {{"/s100"}, {"/?"}, {"/home/bbs/net/LOCAL.NET"}, {"/"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    platform_.err.clear();
    const CommandLine line = read({c.argument});
    EXPECT_EQ(line.packet_name, c.argument);
    EXPECT_FALSE(line.usage);
    EXPECT_EQ(line.speed, std::nullopt);
    EXPECT_EQ(line.pass, std::nullopt);
    EXPECT_EQ(line.network, std::nullopt);
    EXPECT_EQ(platform_.err, "");
  }
}

// Each request that ends the run stops the reading where it stands; quiet
// holds wherever it stands, also for the warnings before it.
TEST_F(CommandLineTest, HelpVersionQuietAndUnknownLongOptions) {
  struct Case {
    std::vector<const char*> args;
    bool usage, help, version, quiet;
    std::string bad_option;
    std::string err;
  } cases[] = {
      {{"--help", "-x"}, false, true, false, false, "", ""},
      {{"-h"}, false, true, false, false, "", ""},
      {{"-H"}, false, true, false, false, "", ""},
      {{"-?", "--help"}, true, false, false, false, "", ""},
      {{"--version"}, false, false, true, false, "", ""},
      {{"-V"}, false, false, true, false, "", ""},
      {{"-v"}, false, false, true, false, "", ""},
      {{"-x", "--quiet"}, false, false, false, true, "", ""},
      {{"-q", "-x"}, false, false, false, true, "", ""},
      {{"-x", "-Q"}, false, false, false, true, "", ""},
      {{"-x", "--bogus", "-y"}, false, false, false, false, "--bogus", "Unknown parameter -x\n"},
      {{"--"}, false, false, false, false, "--", ""},
      {{"--HELP"}, false, false, false, false, "--HELP", ""},
      {{"--quiet", "--quiet=no"}, false, false, false, true, "--quiet=no", ""},
  };
  // An unknown long option is handed back in bad_option as it was typed and puts nothing in err.
  // In the --bogus row -x has already been warned about, while -y is never reached.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    platform_.err.clear();
    const CommandLine line = read(c.args);
    EXPECT_EQ(line.usage, c.usage);
    EXPECT_EQ(line.help, c.help);
    EXPECT_EQ(line.version, c.version);
    EXPECT_EQ(line.quiet, c.quiet);
    EXPECT_EQ(line.bad_option, c.bad_option);
    EXPECT_EQ(platform_.err, c.err);
  }
}

TEST_F(CommandLineTest, NumbersBeyondSixteenBitsSaturate) {
  // 99999 is above 32767 and -70000 is below -32768, so each stops at the nearer end. Plain
  // cutting to 16 bits would turn 99999 into -31073.
  const CommandLine line = read({"-s99999", ".-70000"});
  EXPECT_EQ(line.speed, INT16_MAX);
  EXPECT_EQ(line.network, INT16_MIN);
}

}  // namespace
}  // namespace pakwash
