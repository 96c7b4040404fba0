// paktool check end to end: the built paktool over temporary BBS trees whose
// profiles are broken in every way a run passes over without a word; what it
// reports, with which line, its status, and that it writes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/bbs_fixture.h"
#include "tests/support/json_value.h"

namespace pakwash::testing {
namespace {

using Lines = std::vector<std::string>;

// A finding as the text form gives it: the line number and a piece of the
// message.
struct Expected {
  // Counted from 1 in wwiv.ini and looked for in the output as "wwiv.ini:6: ".
  int line;
  // May stand anywhere in the output line, so a fragment of the message is enough.
  std::string says;
};

// Runs paktool check over a tree that profile() builds. One paktool serves all the builds; the
// test parameter decides in check() whether --dialect os2 goes on the command line. To prove that
// nothing was written, a test takes snapshot() after profile() and compares it with another taken
// after check().
class PaktoolCheckE2E : public BbsTest {
 protected:
  // The tree with wwiv.ini holding other sections around [pakwash], and a
  // second network, WWIVLink, numbered 1.
  void profile(const Lines& lines, const std::string& section = "pakwash") {
    tools::TreeOptions options;
    options.ini = ini_section("other", {"alusers=this section is not ours"}) + "\r\n" + ini_section(section, lines);
    // Networks are numbered from 0 in this order, so .0, .1, .WWIVnet and .WWIVLink are known to
    // patterns and type lists, while .7, .9 and .Bogus are not.
    options.networks = {{"WWIVnet", "net/", 1}, {"WWIVLink", "link/", 2}};
    make_tree(options);
    std::filesystem::create_directories(path("link"));
    tools::write_file(path("link/LOCAL.NET"), std::string());
    std::filesystem::create_directories(path("bin"));
    // The row with mailto.Sysop=filer needs a handler that can be found, so that the missing quote
    // is the one thing wrong with its line. check() puts bin first on PATH for this.
    const std::string handler = path("bin/filer");
    tools::write_file(handler, std::string("#!/bin/sh\nexit 0\n"));
    ASSERT_EQ(chmod(handler.c_str(), 0755), 0);
  }
  CommandResult check(std::vector<std::string> args = {}) {
    // Both inserts go to the front, so the later one ends up first: {"--json"} becomes paktool
    // check --dialect os2 --json. The caller's arguments stay last, which lets a test end the
    // command with a --dialect that has no value. Without os2_records no dialect is named and
    // paktool's default applies.
    if (GetParam().os2_records) args.insert(args.begin(), {"--dialect", "os2"});
    args.insert(args.begin(), {PAKTOOL_EXE, "check"});
    CommandOptions options;
    options.directory = root_;
    // A WWIV_NET set in the shell that runs the tests must not reach the child.
    options.unset_env.push_back("WWIV_NET");
    // getenv gives null when PATH is unset, and a null pointer can't be appended to a string,
    // hence the fixed fallback.
    const char* inherited = std::getenv("PATH");
    options.set_env["PATH"] = path("bin") + ":" + (inherited ? inherited : "/usr/bin:/bin");
    return run_command(args, options);
  }
  // Every file of the tree with its bytes and modification time.
  std::vector<std::pair<std::string, std::string>> snapshot() const {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
      struct stat status {};
      ::stat(entry.path().c_str(), &status);
      // The time catches a file rewritten with the same bytes. A directory below root_ has its
      // time alone, but that changes when an entry in it is made or removed, so even a temporary
      // file that is gone again leaves a trace there.
      std::string what = std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
      if (entry.is_regular_file()) what += ":" + tools::read_text(entry.path().string());
      files.emplace_back(entry.path().string(), what);
    }
    // The iterator's order is unspecified; sorted by path, two snapshots of an untouched tree
    // compare equal.
    std::sort(files.begin(), files.end());
    return files;
  }
};

// Holds the accepted form of much that the broken profiles get wrong: 3.1 names a network that
// exists where 2.9 does not, and the 1@2 of GOODUSER has the user that x@y lacks.
const Lines kClean = {
    "version=2.14",
    "strip=tag bell ansi",
    "nostrip=26/ANSIART 2 3/2370.WWIVnet 3.1",
    "logfile=pakwash.log",
    "allusers=15",
    "\"Joe\"@*=3/12750",
    "13@1313.WWIVLink=ALL",
    "!1@*.0=3",
    "GOODUSER=1@1 1@2 \"Sysop\"@*",
    "TEXT.\"make money fast\":d=ALL",
    "mailto.\"Sysop\"=true -q",  // on cron's PATH too
    "postto.\"\"=true",
    "autobackup=yes",
    "speed=20",
    "handlertimeout=60",
    "dupes=100",
};

TEST_P(PaktoolCheckE2E, ACleanProfileIsReportedCleanWithStatus0) {
  profile(kClean);
  // Taken after profile(), whose own writes would otherwise count as check's.
  const auto before = snapshot();
  const CommandResult r = check();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[pakwash] of "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(": nothing found\n"), std::string::npos) << r.out;
  EXPECT_EQ(snapshot(), before) << "check writes nothing";
}

// Each broken profile: the section's lines (the header is line 4, so the
// section's first line is line 5) and what check says of which line.
TEST_P(PaktoolCheckE2E, BrokenProfilesAreReportedLineByLine) {
  struct Case {
    const char* label;
    Lines lines;
    // In output order, one entry for each finding, so a line with five bad entries is listed five
    // times.
    std::vector<Expected> expected;
  };
  Lines many_text;
  for (int i = 1; i <= 26; ++i) many_text.push_back("TEXT.\"word" + std::to_string(i) + "\"=ALL");
  const Case cases[] = {
      {"misspelt keys",
       {"version=2.14", "alusers=15", "strp=ansi", "logfle=x.log"},
       {{6, "'alusers'; did you mean 'allusers'?"},
        {7, "'strp'; did you mean 'strip'?"},
        {8, "'logfle'; did you mean 'logfile'?"}}},
      {"a line without =", {"version=2.14", "strip"}, {{6, "no '='"}}},
      {"a key set twice", {"strip=tag", "STRIP=ansi"}, {{6, "'strip' is set on line 5 already"}}},
      {"values of the wrong form",
       {"speed=fast", "autobackup=maybe", "strip=tag tagz", "handlertimeout=1m", "dupes=-3", "version=two"},
       {{5, "'speed' is not a whole number"},
        {6, "'autobackup' is neither yes nor no"},
        {7, "no strip kind in 'tagz'"},
        {8, "'handlertimeout' is not a number"},
        {9, "'dupes' is not a number of 0 or more: a run leaves the duplicate filter off"},
        {10, "'version' is not a number"}}},
      {"a dupes beyond the largest history",
       {"dupes=5000000"},
       {{5, "'dupes' is above 1000000: a run remembers 1000000 messages"}}},
      {"address patterns that don't parse",
       {"\"Joe@*=3", "5@abc=2", "joe@1234=3", "1@1.NoSuchNet=2", "1@1.7=2", "gooduser=1@1 x@y"},
       {{5, "without its closing '\"'"},
        {6, "has no system"},
        {7, "has no user"},
        {8, "names network 'NoSuchNet'"},
        {9, "names network '7'"},
        {10, "the pattern 'x@y' has no user"}}},
      {"type entries that never match",
       {"allusers=3 03 3/x 3.Bogus 70000 3/", "nostrip=26/ANSIART.NoNet 2.9", "1@1=x"},
       {{5, "'03' does not begin with a main type"},
        {5, "'3/x' has no minor type"},
        {5, "'3.Bogus' names network 'Bogus'"},
        {5, "'70000' does not begin with a main type"},
        {5, "'3/' has no minor type"},
        {6, "'2.9' names network '9'"},
        {7, "'x' does not begin with a main type"}}},
      {"TEXT lines beyond the 24th", many_text, {{29, "TEXT line 25"}, {30, "TEXT line 26"}}},
      {"a TEXT line without its quotes",
       {"TEXT.modem=ALL", "TEXT.\"ok\"=3 3/x"},
       {{5, "no '\"' right after 'TEXT.'"}, {6, "'3/x' has no minor type"}}},
      {"handler lines a run skips",
       {"mailto.Sysop=filer", "mailto.\"Sysop\"", "postto.\"ANSI\"=  ", "MAILTO.\"x\"=no-such-handler-program",
        "postto.\"y\"=./bin/missing"},
       {{5, "no '\"' right after 'mailto.'"},
        {6, "no '=' after the match text"},
        {7, "no command after the '='"},
        {8, "'no-such-handler-program' is not found on PATH"},
        {9, "'./bin/missing' is not found"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    profile(c.lines);
    const auto before = snapshot();
    const CommandResult r = check();
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(snapshot(), before) << "check writes nothing";
    // One line of output for each finding, in line order, then the count.
    std::vector<std::string> out;
    for (std::size_t start = 0; start < r.out.size();) {
      // For "a\nb\n" this takes "a" and moves start to 2, then takes "b" and moves start to 4, the
      // size, so no empty last entry is added.
      const std::size_t end = r.out.find('\n', start);
      out.push_back(r.out.substr(start, end - start));
      start = end + 1;
    }
    // Fatal, because the loop below indexes out by the expected findings. The one extra line is
    // the closing count.
    ASSERT_EQ(out.size(), c.expected.size() + 1) << r.out;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      SCOPED_TRACE(out[i]);
      EXPECT_NE(out[i].find("wwiv.ini:" + std::to_string(c.expected[i].line) + ": "), std::string::npos);
      EXPECT_NE(out[i].find(c.expected[i].says), std::string::npos);
    }
    EXPECT_NE(out.back().find(std::to_string(c.expected.size()) + (c.expected.size() == 1 ? " problem" : " problems")),
              std::string::npos)
        << out.back();
  }
}

TEST_P(PaktoolCheckE2E, JsonGivesOneObjectPerFindingWithTheSuggestion) {
  profile({"version=2.14", "alusers=15", "strp=ansi"});
  const CommandResult r = check({"--json"});
  EXPECT_EQ(r.status, 1) << r.err;
  std::vector<JsonValue> objects;
  for (std::size_t start = 0; start < r.out.size();) {
    const std::size_t end = r.out.find('\n', start);
    std::string error;
    auto value = parse_json(r.out.substr(start, end - start), &error);
    // Fatal, since an empty optional must not be dereferenced below.
    ASSERT_TRUE(value.has_value()) << error << ": " << r.out;
    objects.push_back(*value);
    start = end + 1;
  }
  // Exactly two: the count that closes the text form has no object here.
  ASSERT_EQ(objects.size(), 2u) << r.out;
  EXPECT_EQ(objects[0]["line"].u64(), 6u);
  EXPECT_EQ(objects[0]["text"].text, "alusers=15");
  EXPECT_EQ(objects[0]["kind"].text, "unknown key");
  EXPECT_EQ(objects[0]["suggestion"].text, "allusers");
  EXPECT_EQ(objects[1]["suggestion"].text, "strip");
  EXPECT_NE(objects[1]["file"].text.find("wwiv.ini"), std::string::npos);
}

// The section a run would read: -p picks it, as for a run; a section that
// is missing is said, and the file is left as it is.
TEST_P(PaktoolCheckE2E, TheSectionIsTheOneARunWouldRead) {
  profile({"strp=ansi"}, "pakwash-2");
  EXPECT_EQ(check({"-p2"}).status, 1);
  const auto before = snapshot();
  // Without -p the section wanted is [pakwash], which this tree doesn't have.
  const CommandResult missing = check();
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("no section [pakwash] in "), std::string::npos) << missing.out;
  EXPECT_EQ(snapshot(), before) << "the section is not created";

  // The network of the run decides which network numbers exist.
  profile({"1@1.1=3", "2@2.WWIVLink=3"});
  // Both patterns name the second network, once by number and once by name. Neither is reported,
  // whether no network is given or .1 picks WWIVLink itself.
  EXPECT_EQ(check().status, 0);
  EXPECT_EQ(check({".1"}).status, 0);
}

TEST_P(PaktoolCheckE2E, UsageErrorsEndWithStatus2) {
  // Over a clean profile no finding can cause the failure; status 2 keeps a wrong command line
  // apart from the 1 of a broken profile.
  profile(kClean);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--frobnicate"}, {"--dialect", "vms"}, {"--dialect"}, {"--bogus-pakwash-option"}}) {
    SCOPED_TRACE(args.front());
    const CommandResult r = check(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Usage:"), std::string::npos) << r.err;
  }
}

// Every subcommand takes --help wherever it stands: its own usage on
// standard output, status 0, and nothing done.
TEST_P(PaktoolCheckE2E, EverySubcommandAcceptsHelp) {
  profile(kClean);
  const auto before = snapshot();
  for (const std::string sub : {"dump", "explain", "restore", "check"}) {
    for (const std::vector<std::string>& rest :
         {std::vector<std::string>{"--help"}, {"--json", "--help"}, {"net/LOCAL.NET", "--help"}}) {
      SCOPED_TRACE(sub + " " + rest.front());
      // Built by hand, because check() would put in its own subcommand.
      std::vector<std::string> args = {PAKTOOL_EXE, sub};
      args.insert(args.end(), rest.begin(), rest.end());
      CommandOptions options;
      options.directory = root_;
      const CommandResult r = run_command(args, options);
      EXPECT_EQ(r.status, 0) << r.err;
      // With position 0, rfind can match only at the very start, so a result of 0 means that the
      // output begins with this subcommand's usage.
      EXPECT_EQ(r.out.rfind("Usage:   paktool " + sub + " ", 0), 0u) << r.out;
      EXPECT_EQ(r.err, "");
    }
  }
  EXPECT_EQ(snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Builds, PaktoolCheckE2E, ::testing::ValuesIn(kBuilds), build_name);

}  // namespace
}  // namespace pakwash::testing
