// The log under logrotate's plain rename, on both executables: a run opens
// the log afresh and appends to it, so a rename between two runs leaves the
// first run's lines in the renamed file and the second's in a new one, and a
// rename during a run leaves all of that run's lines, from its run line to
// its summary, in the renamed file. No line is lost either way.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/e2e/bbs_fixture.h"
#include "tests/e2e/e2e_helpers.h"

namespace pakwash::testing {
namespace {

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class LogRotationE2E : public BbsTest {
 protected:
  // A tree for this build with the sample's profile and packet: it deletes
  // 8 of the packet's 60 messages.
  void sample() {
    TreeOptions options;
    options.ini =
        ini_section("pakwash", {"version=2.14", "strip=tag bell ansi path", "nostrip=26/ANSIART 2 3/2370.WWIVnet",
                                "logfile=pakwash.log", "GOODUSER=1@1 1@2 1@3 1@4", "\"Joe\"@*=3/12750", "allusers=15"});
    make_tree(options);
    fresh_packet();
  }
  void fresh_packet() {
    std::filesystem::copy_file(PAKWASH_SOURCE_DIR "/examples/bbs/net/LOCAL.NET", path("net/LOCAL.NET"),
                               std::filesystem::copy_options::overwrite_existing);
  }
  // What one whole run writes: its run line, a Kilt line for each of the 8
  // deletions, and the summary.
  static void expect_one_whole_run(const std::string& log) {
    EXPECT_EQ(count_of(log, "PAKWASH 2.14"), 1u) << log;
    EXPECT_EQ(count_of(log, "Kilt "), 8u) << log;
    EXPECT_EQ(count_of(log, "Deleted   8 msgs"), 1u) << log;
    EXPECT_LT(log.find("PAKWASH 2.14"), log.find("Kilt ")) << log;
    EXPECT_LT(log.rfind("Kilt "), log.find("Deleted   8 msgs")) << log;
  }
};

TEST_P(LogRotationE2E, ARenameBetweenTwoRunsLeavesEachRunsLinesWhole) {
  sample();
  ASSERT_EQ(run({"-s0"}).status, 0);
  const std::string first = text("net/pakwash.log");
  ASSERT_EQ(std::rename(path("net/pakwash.log").c_str(), path("net/pakwash.log.1").c_str()), 0);
  fresh_packet();
  ASSERT_EQ(run({"-s0"}).status, 0);
  EXPECT_EQ(text("net/pakwash.log.1"), first) << "the rotated log is as the first run left it";
  expect_one_whole_run(first);
  expect_one_whole_run(text("net/pakwash.log"));
}

TEST_P(LogRotationE2E, ARenameDuringARunLeavesAllItsLinesInTheRenamedLog) {
  sample();
  // 60 records, 40 ms each: the pass takes over two seconds, and the log,
  // with its run line, is there from its start.
  CommandResult result;
  std::thread pass([&] {
    CommandOptions options;
    options.timeout = std::chrono::milliseconds(60000);
    result = run({"-s40"}, options);
  });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(path("net/pakwash.log")) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const bool renamed = std::rename(path("net/pakwash.log").c_str(), path("net/pakwash.log.1").c_str()) == 0;
  pass.join();
  ASSERT_TRUE(renamed);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_FALSE(std::filesystem::exists(path("net/pakwash.log"))) << "nothing of the run goes to a new file";
  expect_one_whole_run(text("net/pakwash.log.1"));

  // The next run makes a new log; the rotated one stays as it was.
  const std::string rotated = text("net/pakwash.log.1");
  fresh_packet();
  ASSERT_EQ(run({"-s0"}).status, 0);
  expect_one_whole_run(text("net/pakwash.log"));
  EXPECT_EQ(text("net/pakwash.log.1"), rotated);
}

INSTANTIATE_TEST_SUITE_P(Builds, LogRotationE2E, ::testing::ValuesIn(kBuilds), build_name);

}  // namespace
}  // namespace pakwash::testing
