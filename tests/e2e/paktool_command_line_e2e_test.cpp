// paktool's command lines end to end: --version, help, each subcommand's own
// usage on a usage error, restore's ranges, explain's --record and check's
// -q, with the built paktool in a temporary BBS tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/bbs_fixture.h"
#include "tests/e2e/e2e_helpers.h"

namespace pakwash::testing {
namespace {

// Runs the built paktool in the fixture's BBS tree and judges it by exit status, standard output
// and standard error. A test that needs posts calls tree() first; one that needs a check file then
// makes a real pass with run() before it calls paktool(). The suite is repeated for the builds in
// kBuilds, and tests that read the packet or check the setup pass "--dialect os2" when the
// parameter says os2_records.
class PaktoolCommandLineE2E : public BbsTest {
 protected:
  CommandResult paktool(std::vector<std::string> args) {
    CommandOptions options;
    // The child works in the tree's root, so relative names in the tests, such as net/check.net,
    // are found there.
    options.directory = root_;
    // A WWIV_NET inherited from the shell that started the tests must not reach the child, or
    // results could differ between machines.
    options.unset_env.push_back("WWIV_NET");
    // args is a copy, so putting the executable in front leaves the caller's list as it was.
    args.insert(args.begin(), PAKTOOL_EXE);
    return run_command(args, options);
  }
  // Six posts; those from 13@1313 (the 2nd, 4th and 6th) are deleted.
  void tree() {
    TreeOptions options;
    options.ini = ini_section("pakwash", {"version=2.14", "strip=", "fixwwiv=no", "13@1313=ALL"});
    for (int i = 0; i < 6; ++i) {
      // i counts from 0, so the odd values 1, 3 and 5 make "Post 2", "Post 4" and "Post 6" from
      // 13@1313. The others come from users 1, 3 and 5 of system 10, which the rule does not name.
      const bool spam = i % 2 == 1;
      options.records.push_back(
          tools::text_record(3, 0, spam ? 13 : static_cast<std::uint16_t>(i + 1), spam ? 1313 : 10,
                             tools::text_body("", "Post " + std::to_string(i + 1), "Someone #1 @10", "text\r\n")));
    }
    make_tree(options);
  }
  // Splits at line feeds. A closing line feed adds no empty last line: "a\nb\n" and "a\nb" both
  // give two lines.
  std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find('\n', start);
      // Without a further line feed end is npos and the count is huge; substr cuts it to what is
      // left of the text.
      out.push_back(text.substr(start, end - start));
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
  }
};

TEST_P(PaktoolCommandLineE2E, VersionAndHelp) {
  const CommandResult version = paktool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "paktool (PAKWASH 2.14)\n");

  const CommandResult help = paktool({"help"});
  EXPECT_EQ(help.status, 0);
  for (const char* sub : {"dump", "explain", "restore", "check", "prune"}) {
    EXPECT_NE(help.out.find(std::string("paktool ") + sub + " ["), std::string::npos) << sub;
  }
  EXPECT_NE(help.out.find("paktool help [SUBCOMMAND]"), std::string::npos);

  const CommandResult one = paktool({"help", "restore"});
  EXPECT_EQ(one.status, 0);
  // rfind with position 0 can match at the start alone, so this asks that the usage of restore
  // comes first in the output.
  EXPECT_EQ(one.out.rfind("Usage:   paktool restore ", 0), 0u) << one.out;
  EXPECT_EQ(one.out.find("paktool dump"), std::string::npos) << one.out;
  EXPECT_EQ(paktool({"help", "wash"}).status, 2);
}

// A usage error shows the usage of the subcommand it was made in, not all of
// them, on standard error.
TEST_P(PaktoolCommandLineE2E, AUsageErrorShowsTheSubcommandsOwnUsage) {
  tree();
  struct Case {
    std::vector<std::string> args;
    const char* sub;
    const char* said;
  } cases[] = {
      {{"dump"}, "dump", "dump needs a file"},
      {{"dump", "--bogus", "x"}, "dump", "unknown option '--bogus' for dump"},
      {{"dump", "--json=yes", "x"}, "dump", "--json takes no value"},
      {{"explain", "--record"}, "explain", "--record needs a value"},
      {{"explain", "--record", "0"}, "explain", "record numbers count from 1"},
      {{"explain", "-h"}, "explain", "'-h' is no option of a run"},
      {{"restore", "net/check.net", "3-1", "--to", "x"}, "restore", "ends before it begins"},
      {{"restore", "net/check.net", "1,", "--to", "x"}, "restore", "ends with a ','"},
      {{"restore", "net/check.net", "1"}, "restore", "restore needs --to PACKET"},
      {{"check", "--dialect", "vms"}, "check", "--dialect is dos or os2, not 'vms'"},
      {{"prune", "net/check.net"}, "prune", "prune needs --older-than DAYS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const CommandResult r = paktool(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(std::string("Usage:   paktool ") + c.sub + " ["), std::string::npos) << r.err;
    // The " [" after the name ties the search to a usage line, since an error message may well
    // name a subcommand without it.
    for (const char* other : {"dump", "explain", "restore", "check", "prune"}) {
      if (std::string(other) == c.sub) continue;
      EXPECT_EQ(r.err.find(std::string("paktool ") + other + " ["), std::string::npos) << other;
    }
  }
}

TEST_P(PaktoolCommandLineE2E, RestoreTakesRangesAndLists) {
  tree();
  ASSERT_EQ(run({"-s0"}).status, 0);
  // The pass has put the three deleted posts into the check file in packet order, so copies[0] is
  // Post 2, copies[1] Post 4 and copies[2] Post 6.
  const std::vector<Bytes> copies = records_of(bytes("net/check.net"));
  ASSERT_EQ(copies.size(), 3u);
  // "1-2 3" holds every copy once, in order; "2,2-2" is one record.
  CommandResult r = paktool({"restore", "--keep", "net/check.net", "1-2", "3", "--to", "net/BACK.NET"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(records_of(bytes("net/BACK.NET")), copies);
  // The restore above kept the check file, so number 2 still means Post 4. The list names it
  // twice, yet one record must come out.
  r = paktool({"restore", "--keep", "net/check.net", "2,2-2", "--to", "net/TWO.NET"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(records_of(bytes("net/TWO.NET")), std::vector<Bytes>{copies[1]});
  // A range past the last copy restores nothing.
  r = paktool({"restore", "--keep", "net/check.net", "2-9", "--to", "net/NONE.NET"});
  // Copies 2 and 3 exist, 4 is the first that does not. The message names that one, and the two
  // good copies must not be written either.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("has no record 4 (it holds 3)"), std::string::npos) << r.err;
  EXPECT_FALSE(exists("net/NONE.NET"));
}

TEST_P(PaktoolCommandLineE2E, ExplainTellsTheRecordsThatRecordNames) {
  tree();
  std::vector<std::string> base = {"explain"};
  if (GetParam().os2_records) base.insert(base.end(), {"--dialect", "os2"});
  auto explained = [&](std::vector<std::string> more) {
    std::vector<std::string> args = base;
    args.insert(args.end(), more.begin(), more.end());
    return paktool(args);
  };
  const CommandResult one = explained({"--record", "2"});
  ASSERT_EQ(one.status, 0) << one.err;
  std::vector<std::string> told;
  for (const std::string& line : lines(one.out)) {
    // A record's line starts with its number; cutting at the first space leaves "#2" to compare
    // and drops the verdict and what follows.
    if (line.rfind("#", 0) == 0) told.push_back(line.substr(0, line.find(' ')));
  }
  EXPECT_EQ(told, (std::vector<std::string>{"#2"})) << one.out;
  EXPECT_NE(one.out.find("1 record: 1 deleted"), std::string::npos) << one.out;

  // Given twice, --record adds up, in both spellings of its value: 1-2 and 5 from the first with 6
  // from the second give four records.
  const CommandResult list = explained({"--record", "1-2,5", "--record=6"});
  ASSERT_EQ(list.status, 0) << list.err;
  told.clear();
  for (const std::string& line : lines(list.out)) {
    if (line.rfind("#", 0) == 0) told.push_back(line.substr(0, line.find(' ')));
  }
  EXPECT_EQ(told, (std::vector<std::string>{"#1", "#2", "#5", "#6"})) << list.out;

  // The tree holds six posts, so this is a well-formed number without a record: status 1, where a
  // usage error gives 2.
  EXPECT_EQ(explained({"--record", "9"}).status, 1) << "no record 9";
}

// check -q says it all with its status, as visudo -cq does.
TEST_P(PaktoolCommandLineE2E, CheckQuietGivesTheStatusOnly) {
  tree();
  std::vector<std::string> dialect;
  if (GetParam().os2_records) dialect = {"--dialect", "os2"};
  for (const std::string quiet : {"-q", "--quiet"}) {
    SCOPED_TRACE(quiet);
    std::vector<std::string> args = {"check", quiet};
    args.insert(args.end(), dialect.begin(), dialect.end());
    CommandResult r = paktool(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
  // The misspelled key "strp" is the mistake to be found. The status must change from 0 to 1 while
  // both streams stay silent.
  tools::write_file(path("wwiv.ini"), ini_section("pakwash", {"version=2.14", "strp=ansi"}));
  std::vector<std::string> args = {"check", "-q"};
  args.insert(args.end(), dialect.begin(), dialect.end());
  const CommandResult r = paktool(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Builds, PaktoolCommandLineE2E, ::testing::ValuesIn(kBuilds), build_name);

}  // namespace
}  // namespace pakwash::testing
