// paktool check over the whole setup, end to end: one broken setup a row,
// each a run would carry out otherwise than the sysop wrote, each reported
// with its line (none where no profile line is to blame) and status 1.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/bbs_fixture.h"
#include "tests/e2e/e2e_helpers.h"

namespace pakwash::testing {
namespace {

// Each row gets a sound tree from setup(), damages it if need be and hands it to check(). The
// dialect is always spelled out here, so that a row can ask for the layout opposite to the one its
// tree was built with.
class PaktoolCheckSetupE2E : public BbsTest {
 protected:
  // [other] first, so that [pakwash]'s header is line 4 and its first line
  // line 5; networks WWIVnet in net/ (0) and WWIVLink in link/ (1).
  void setup(const Lines& lines, const std::string& section = "pakwash") {
    // Rows delete parts of the tree, such as link/ or the packet. Starting from nothing keeps that
    // damage out of the next row, where it would be reported as well.
    tools::remove_tree(root_);
    std::filesystem::create_directories(root_);
    TreeOptions options;
    // Two lines of [other] and an empty one come before the tested section, so the line numbers in
    // the table hold only while [other] keeps a single key.
    options.ini = ini_section("other", {"key=value"}) + "\r\n" + ini_section(section, lines);
    options.networks = {{"WWIVnet", "net/", 1}, {"WWIVLink", "link/", 2}};
    options.records = tools::sample_records(3);
    make_tree(options);
    std::filesystem::create_directories(path("link"));
    tools::write_file(path("link/LOCAL.NET"), std::string());
    std::filesystem::create_directories(path("bin"));
    tools::write_file(path("bin/filer"), std::string("#!/bin/sh\nexit 0\n"));
    ASSERT_EQ(::chmod(path("bin/filer").c_str(), 0755), 0);
    // The same script as filer without the execute bits: a handler that is found on PATH and still
    // can't be run.
    tools::write_file(path("bin/plain"), std::string("#!/bin/sh\nexit 0\n"));
    ASSERT_EQ(::chmod(path("bin/plain").c_str(), 0644), 0);
  }
  CommandResult check(const Lines& more, bool wrong_dialect) {
    // The inequality works as an exclusive or: an OS/2 build gives os2 normally and dos when
    // wrong_dialect is set, and a DOS build the reverse.
    const bool os2 = GetParam().os2_records != wrong_dialect;
    Lines args = {PAKTOOL_EXE, "check", "--dialect", os2 ? "os2" : "dos"};
    args.insert(args.end(), more.begin(), more.end());
    CommandOptions options;
    options.directory = root_;
    options.unset_env.push_back("WWIV_NET");
    // Fixed rather than inherited, so that filer is found through bin alone. The row about cron's
    // PATH depends on that, since /usr/bin:/bin by itself must not lead to it.
    options.set_env["PATH"] = path("bin") + ":/usr/bin:/bin";
    return run_command(args, options);
  }
};

TEST_P(PaktoolCheckSetupE2E, EveryBrokenSetupIsReportedWithItsLine) {
  const bool os2 = GetParam().os2_records;
  Lines past_the_table;
  for (int i = 1; i <= 150; ++i) past_the_table.push_back(std::to_string(i) + "@1=3");
  past_the_table.push_back("allusers=15");  // line 155
  Lines many_text;
  for (int i = 1; i <= 25; ++i) many_text.push_back("TEXT.\"word" + std::to_string(i) + "\"=ALL");
  // Grows to at least 300 characters, well past the limit of 255. Each entry uses the length so
  // far as its system number, which makes them all different: the 9 characters of the key give
  // 1@9, then 13 give 1@13.
  std::string long_gooduser = "gooduser=";
  while (long_gooduser.size() < 300) long_gooduser += "1@" + std::to_string(long_gooduser.size()) + " ";

  struct Case {
    const char* label;
    Lines lines;
    Lines args;
    // Called with the tree's root after setup() and before check(), for damage that profile lines
    // can't express.
    std::function<void(const std::string& root)> spoil;
    // Makes check() name the other build's dialect.
    bool wrong_dialect;
    int line;  // 0: the setup as a whole
    std::string says;
  };
  // Rows that damage nothing still need a callable, because calling an empty std::function throws.
  const auto none = [](const std::string&) {};
  const Case cases[] = {
      {"networksfile that can't be opened",
       {"networksfile=nowhere/networks.dat"},
       {},
       none,
       false,
       5,
       "networks.dat can't be opened (No such file or directory)"},
      {"a .N that names no network", {}, {".7"}, none, false, 0, "network .7: networks.dat holds 2 networks"},
      {"a network directory that doesn't exist",
       {},
       {".1"},
       [](const std::string& root) { tools::remove_tree(root + "/link"); },
       false,
       0,
       "the directory 'link/' of network .1 (WWIVLink) does not exist"},
      {"no packet",
       {},
       {},
       [](const std::string& root) { std::filesystem::remove(root + "/net/LOCAL.NET"); },
       false,
       0,
       "no packet: a run looks for net/local.net, local.net and ends with status 1"},
      {"the other build's networks.dat",
       {},
       {},
       none,
       true,
       0,
       os2 ? "holds records of 104 bytes, the layout of pakwash2"
           : "holds records of 100 bytes, the layout of pakwash"},
      {"an allusers line past the table's limit",
       past_the_table,
       {},
       none,
       false,
       155,
       "past the first 150 lines of the section"},
      {"a line over 255 characters", {long_gooduser}, {}, none, false, 5, "longer than 255 characters"},
      {"more TEXT lines than the table holds", many_text, {}, none, false, 29, "a run reads only the first 24"},
      {"outfile is the packet",
       {"outfile=LOCAL.NET"},
       {},
       none,
       false,
       5,
       "the check file net/LOCAL.NET is the packet net/local.net"},
      {"logfile is the check file",
       {"logfile=check.net"},
       {},
       none,
       false,
       5,
       "the log net/check.net is the check file net/check.net: a run refuses the log"},
      {"logfile of one character", {"logfile=x"}, {}, none, false, 5, "a run keeps no log"},
      {"goodcolors of one character", {"goodcolors=9"}, {}, none, false, 5, "'9' at the end has no pair"},
      {"goodcolors that run backwards", {"goodcolors=90"}, {}, none, false, 5, "the range '9' to '0' runs backwards"},
      {"TEXT without =", {"TEXT.\"x\""}, {}, none, false, 5, "no '=' and type list after the word"},
      {"TEXT with :x and no types", {"TEXT.\"a\":x="}, {}, none, false, 5, "':x' after the word is not ':d'"},
      {"a negative handlertimeout",
       {"handlertimeout=-3"},
       {},
       none,
       false,
       5,
       "'handlertimeout' is not a number of 0 or more"},
      {"!ALL in a type list",
       {"allusers=3 !ALL"},
       {},
       none,
       false,
       5,
       os2 ? "'!ALL' holds no type in pakwash2" : "'!ALL' holds every type in pakwash"},
      {"TEXT and user titles in marking mode",
       {"strip=", "fixwwiv=no", "TEXT.\"spam\"=ALL"},
       {},
       none,
       false,
       7,
       "marking mode"},
      {"user titles in marking mode",
       {"strip=", "fixwwiv=no", "usertitles.evil=WAREZ"},
       {},
       none,
       false,
       7,
       "marking mode"},
      {"a section that doesn't exist",
       {"strip=ansi"},
       {"-p5"},
       none,
       false,
       0,
       "no section [pakwash-5] in " /* the file */},
      {"a handler found only on this PATH",
       {"mailto.\"x\"=filer"},
       {},
       none,
       false,
       5,
       "not on cron's PATH /usr/bin:/bin"},
      {"a handler that isn't executable", {"mailto.\"x\"=plain"}, {}, none, false, 5, "which is not executable"},
      {"clrscr neither yes nor no", {"clrscr=maybe"}, {}, none, false, 5, "a run takes it as no"},
      {"autobackup neither yes nor no", {"autobackup=sometimes"}, {}, none, false, 5, "a run takes it as no"},
      {"fixwwiv neither yes nor no", {"fixwwiv=maybe"}, {}, none, false, 5, "a run leaves it on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    setup(c.lines);
    // Must follow setup(), which would otherwise rebuild what the row has just removed.
    c.spoil(root_);
    const CommandResult r = check(c.args, c.wrong_dialect);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string where = path("wwiv.ini") + ":" + (c.line == 0 ? "" : std::to_string(c.line) + ":") + " ";
    bool reported = false;
    for (std::size_t start = 0; start < r.out.size();) {
      const std::size_t end = r.out.find('\n', start);
      const std::string line = r.out.substr(start, end - start);
      // Place and message must be in the same output line. Other findings beside the wanted one
      // are allowed, since a broken setup may give rise to more than one.
      reported = reported || (line.rfind(where, 0) == 0 && line.find(c.says) != std::string::npos);
      start = end + 1;
    }
    EXPECT_TRUE(reported) << "wanted " << where << "..." << c.says << " in\n" << r.out << r.err;
  }
}

// The missing section says what a run does with it: creates it and washes
// with the default lines.
TEST_P(PaktoolCheckSetupE2E, AMissingSectionSaysTheRunWashesWithTheDefaults) {
  setup({"strip=ansi"});
  // The tree holds only [other] and [pakwash], so -p5 asks for a [pakwash-5] that isn't there;
  // false keeps the dialect that fits the tree.
  const CommandResult r = check({"-p5"}, false);
  EXPECT_EQ(r.status, 1);
  // The expected text stops at GOODUSER=, which leaves the default value of that key open.
  EXPECT_NE(r.out.find("a run would add it with the default lines and wash with them (strip=tag bell ansi, "
                       "nostrip=26/ANSIART 2 3/2370.WWIVnet, GOODUSER="),
            std::string::npos)
      << r.out;
}

// Each test runs once for every entry of kBuilds, so both outcomes of the os2 choices in the table
// are covered only if kBuilds holds builds of both record layouts.
INSTANTIATE_TEST_SUITE_P(Builds, PaktoolCheckSetupE2E, ::testing::ValuesIn(kBuilds), build_name);

}  // namespace
}  // namespace pakwash::testing
