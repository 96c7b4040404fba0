// A temporary BBS tree for one end-to-end test, and the two executables the
// tests run in it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/builds.h"
#include "tests/support/run_command.h"
#include "tools/bbs_tree.h"

namespace pakwash::testing {

class BbsTest : public ::testing::TestWithParam<Build> {
 protected:
  void SetUp() override { root_ = tools::make_temp_dir("pakwash-e2e"); }
  void TearDown() override { tools::remove_tree(root_); }

  // A tree for this build: options.os2_records follows the build.
  void make_tree(tools::TreeOptions options) {
    options.os2_records = GetParam().os2_records;
    tools::write_tree(root_, options);
  }
  // Runs this build in the tree, without a WWIV_NET of the environment the
  // tests themselves run in.
  CommandResult run(const std::vector<std::string>& args, CommandOptions options = {}) {
    options.directory = root_;
    options.unset_env.push_back("WWIV_NET");
    std::vector<std::string> argv = {GetParam().executable};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, options);
  }
  std::string path(const std::string& relative) const { return root_ + "/" + relative; }
  std::vector<std::uint8_t> bytes(const std::string& relative) const { return tools::read_file(path(relative)); }
  std::string text(const std::string& relative) const { return tools::read_text(path(relative)); }
  bool exists(const std::string& relative) const;

  std::string root_;
};

// A profile section in CR LF lines.
std::string ini_section(const std::string& name, const std::vector<std::string>& lines);

}  // namespace pakwash::testing
