// A unit-test fixture for code that runs inside a run: the test double as the
// platform, the shared state reset, and a temporary current directory that
// holds the BBS files of the test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "app/shared_state.h"
#include "platform/test_platform.h"
#include "support/dvideo.h"
#include "tools/bbs_tree.h"

namespace pakwash::testing {

// The characters of `count` cells of a screen row.
inline std::string row_text(unsigned row, unsigned from, unsigned count) {
  std::string text;
  for (unsigned x = from; x < from + count; ++x) text += static_cast<char>(cell_char(x, row));
  return text;
}

class RunFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char* old = getcwd(nullptr, 0);
    old_cwd_ = old ? old : "/";
    free(old);
    dir_ = tools::make_temp_dir("pakwash-unit");
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    set_platform(platform);
    reset_shared_state(Dialect::Dos);
  }
  void TearDown() override {
    reset_shared_state(Dialect::Dos);
    if (chdir(old_cwd_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << old_cwd_;
    tools::remove_tree(dir_);
  }
  // Writes wwiv.ini with one [pakwash] section of CR LF lines and opens it.
  void open_profile(const std::string& lines_text) {
    tools::write_file("wwiv.ini", "[pakwash]\r\n" + lines_text);
    Wini.Open("wwiv.ini", "pakwash", nullptr);
  }

  TestPlatform platform;
  std::string dir_;
  std::string old_cwd_;
};

}  // namespace pakwash::testing
