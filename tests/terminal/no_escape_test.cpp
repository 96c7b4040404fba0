// Off a terminal (cron, a network script, a pipe) the program draws nothing:
// with its output going to files, not one escape byte may reach them, and the
// message lines arrive as plain text on standard error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/builds.h"
#include "tests/support/run_command.h"
#include "tools/bbs_tree.h"

namespace pakwash::testing {
namespace {

class NoEscape : public ::testing::TestWithParam<Build> {
 protected:
  void SetUp() override { root_ = tools::make_temp_dir("pakwash-noesc"); }
  void TearDown() override { tools::remove_tree(root_); }
  std::string root_;
};

INSTANTIATE_TEST_SUITE_P(BothBuilds, NoEscape, ::testing::ValuesIn(kBuilds), build_name);

TEST_P(NoEscape, OutputRedirectedToFilesHoldsNoEscapeByte) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* on_stderr;  // a message line that must arrive as text; empty: none expected
  } cases[] = {
      {"a whole pass", {}, 0, "Run Time: "},
      {"a pass with a delay", {"-s1"}, 0, "Run Time: "},
      {"a second profile (its notice is screen only)", {"-p2"}, 0, "Run Time: "},
      {"an unknown option", {"-x"}, 0, "Unknown parameter -x"},
      {"a packet that is missing", {"nosuch"}, 1, "Unable to open nosuch"},
      {"the usage text", {"-?"}, 255, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tools::TreeOptions tree;
    tree.os2_records = GetParam().os2_records;
    // Copy mode over bodies full of ANSI sequences, colour codes and
    // high-ASCII, so that nothing of theirs may leak out either.
    tree.ini =
        "[pakwash]\r\nversion=2.14\r\nstrip=tag bell path\r\nlogfile=pakwash.log\r\n"
        "[pakwash-2]\r\nversion=2.14\r\nstrip=ansi\r\n";
    tree.records = tools::sample_records(40, 7);
    tools::write_tree(root_, tree);

    CommandOptions options;
    options.directory = root_;
    options.stdout_file = root_ + "/stdout.txt";
    options.stderr_file = root_ + "/stderr.txt";
    options.unset_env = {"WWIV_NET"};
    std::vector<std::string> argv = {GetParam().executable};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const CommandResult result = run_command(argv, options);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, c.status);

    const std::string out = tools::read_text(options.stdout_file);
    const std::string err = tools::read_text(options.stderr_file);
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "standard output: " << out;
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << "standard error: " << err;
    // None of the screen's glyphs either: the frame is not drawn as text.
    EXPECT_EQ((out + err).find("\xE2\x94\x80"), std::string::npos);  // the frame's line
    EXPECT_EQ((out + err).find("PAKWASH 2.14"), std::string::npos);
    if (*c.on_stderr != '\0') {
      EXPECT_NE(err.find(c.on_stderr), std::string::npos) << err;
    }
  }
}

}  // namespace
}  // namespace pakwash::testing
