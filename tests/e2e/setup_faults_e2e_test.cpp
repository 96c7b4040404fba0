// Faults of a run's setup end to end, on both executables: a profile that is
// a directory, memory that runs out, a profile that can't be written. What
// must hold: the documented status, the packet as it was, and a report that
// says why, on standard error and as the log's last line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/bbs_fixture.h"
#include "tests/e2e/e2e_helpers.h"

namespace pakwash::testing {
namespace {

class SetupFaultsE2E : public BbsTest {
 protected:
  void tree(const Lines& ini) {
    TreeOptions options;
    options.ini = ini_section("pakwash", ini);
    options.records = tools::sample_records(20);
    make_tree(options);
  }
};

TEST_P(SetupFaultsE2E, AProfileThatIsADirectoryEndsTheRunWithStatus1) {
  tree({"version=2.14", "strip=ansi", "logfile=pakwash.log"});
  const Bytes packet = bytes("net/LOCAL.NET");
  std::filesystem::remove(path("wwiv.ini"));
  std::filesystem::create_directory(path("wwiv.ini"));
  for (const Lines& args : {Lines{"-s0"}, Lines{"-q"}}) {
    SCOPED_TRACE(args[0]);
    const CommandResult r = run(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Unable to read " + path("wwiv.ini") + ": Is a directory - aborting."), std::string::npos)
        << r.err;
    EXPECT_EQ(bytes("net/LOCAL.NET"), packet);
    EXPECT_FALSE(exists("net/check.net"));
    EXPECT_FALSE(exists("net/pakwash.log"));
    EXPECT_FALSE(exists("net/LOCAL.N$$"));
    EXPECT_TRUE(std::filesystem::is_directory(path("wwiv.ini")));
  }
  // paktool check says what the run does with it.
  CommandOptions in_tree;
  in_tree.directory = root_;
  const CommandResult checked = run_command({PAKTOOL_EXE, "check"}, in_tree);
  EXPECT_EQ(checked.status, 1) << checked.out << checked.err;
  EXPECT_NE(checked.out.find("wwiv.ini: Is a directory: a run refuses it and ends with status 1"), std::string::npos)
      << checked.out;
}

TEST_P(SetupFaultsE2E, MemoryThatRunsOutEndsWithStatus10AndTheReasonAsTheLogsLastLine) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory needs the address space";
  // A history of a million messages does not fit in 40 MB of address space.
  tree({"version=2.14", "strip=ansi", "dupes=1000000", "logfile=pakwash.log"});
  for (const Lines& args : {Lines{"-s0"}, Lines{"-q"}}) {
    SCOPED_TRACE(args[0]);
    std::filesystem::remove(path("net/pakwash.log"));
    const Bytes packet = bytes("net/LOCAL.NET");
    CommandOptions limited;
    limited.address_space_limit = 40000ul * 1024;
    const CommandResult r = run(args, limited);
    ASSERT_EQ(r.status, 10) << r.err;
    EXPECT_NE(r.err.find("\aA memory allocation error has occured, attempting to \nmalloc "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Exiting and leaving original net file unchanged.\n\n  (6-second pause...)\n"),
              std::string::npos);
    EXPECT_EQ(bytes("net/LOCAL.NET"), packet);
    const std::string log = text("net/pakwash.log");
    const std::size_t last = log.rfind("\r\n", log.size() - 3);
    const std::string last_line = log.substr(last == std::string::npos ? 0 : last + 2);
    EXPECT_EQ(last_line.rfind("A memory allocation error has occured, attempting to malloc ", 0), 0u) << log;
    EXPECT_EQ(last_line.substr(last_line.size() - 3), ".\r\n") << log;
  }
}

TEST_P(SetupFaultsE2E, AReadOnlyProfileWithAnOldVersionSaysItCantBeWritten) {
  tree({"version=2.10", "strip=ansi"});
  const Bytes profile = bytes("wwiv.ini");
  ASSERT_EQ(::chmod(path("wwiv.ini").c_str(), 0444), 0);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (const Lines& args : {Lines{"-s0"}, Lines{"-q"}}) {
      SCOPED_TRACE(args[0]);
      const CommandResult r = run(args);
      EXPECT_EQ(r.status, 0) << r.err;
      if (args[0] != "-q") {
        EXPECT_NE(r.err.find("Upgrading to version 2.14"), std::string::npos) << r.err;
      }
      EXPECT_NE(r.err.find("Unable to write " + path("wwiv.ini") + ": Permission denied"), std::string::npos) << r.err;
      EXPECT_EQ(bytes("wwiv.ini"), profile);
    }
  }
}

// A message about a file that can't be opened keeps the DOS program's text,
// with the path as networks.dat spells it, and adds the reason and the path
// as it was tried here, with "/".
TEST_P(SetupFaultsE2E, AFileThatCantBeOpenedIsNamedAsTriedWithTheReason) {
  TreeOptions options;
  options.ini = ini_section("pakwash", {"version=2.14", "strip=ansi", "logfile=nodir/x.log"});
  options.networks = {{"WWIVnet", "NET\\", 1}};
  options.records = tools::sample_records(3);
  make_tree(options);
  const CommandResult missing = run({"-s0", "-fnothing.net"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("Unable to open NET\\nothing.net. No such file or directory (NET/nothing.net)\n"),
            std::string::npos)
      << missing.err;
  const CommandResult washed = run({"-s0"});
  EXPECT_EQ(washed.status, 0) << washed.err;
  EXPECT_NE(washed.err.find("Unable to open logfile NET\\nodir/x.log: No such file or directory (NET/nodir/x.log)\n"),
            std::string::npos)
      << washed.err;
}

INSTANTIATE_TEST_SUITE_P(Builds, SetupFaultsE2E, ::testing::ValuesIn(kBuilds), build_name);

}  // namespace
}  // namespace pakwash::testing
