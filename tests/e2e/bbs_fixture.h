// A temporary BBS tree for one end-to-end test, and the two executables the
// tests run in it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/run_program.h"
#include "tools/bbs_tree.h"

namespace pakwash::testing {

struct Build {
  const char* name;
  const char* executable;
  bool os2_records;  // pakwash2 reads 104-byte networks.dat records
};

inline const Build kBuilds[] = {
    {"pakwash", PAKWASH_EXE, false},
    {"pakwash2", PAKWASH2_EXE, true},
};

inline std::string build_name(const ::testing::TestParamInfo<Build>& info) { return info.param.name; }

class BbsTest : public ::testing::TestWithParam<Build> {
 protected:
  void SetUp() override { root_ = tools::make_temp_dir("pakwash-e2e"); }
  void TearDown() override { tools::remove_tree(root_); }

  // A tree for this build: options.os2_records follows the build.
  void make_tree(tools::TreeOptions options) {
    options.os2_records = GetParam().os2_records;
    tools::write_tree(root_, options);
  }
  RunOutput run(const std::vector<std::string>& args, RunOptions options = {}) {
    options.directory = root_;
    return run_program(GetParam().executable, args, options);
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
