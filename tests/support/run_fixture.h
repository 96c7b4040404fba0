// A unit-test fixture for code that runs inside a run: the test double as the
// platform, the shared state reset, and a scratch BBS directory as the
// current directory. The BBS directory is <scratch>/bbs, so that its parent,
// where the profile is looked for next, is the test's own too.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/rules/explanation.h"
#include "app/run/run_context.h"
#include "platform/test_platform.h"
#include "support/dvideo.h"
#include "tools/bbs_tree.h"

namespace pakwash::testing {

// The character code and attribute byte of one cell of a screen's cells: a
// run's (run.screen.vmem) or, after pakwash_main, the cells it left
// (TestPlatform::released_cells).
inline std::uint8_t cell_char(const ScreenBuffer& cells, unsigned column, unsigned row) {
  return static_cast<std::uint8_t>(cells[row * kScreenColumns + column] & 0xFF);
}
inline std::uint8_t cell_attr(const ScreenBuffer& cells, unsigned column, unsigned row) {
  return static_cast<std::uint8_t>(cells[row * kScreenColumns + column] >> 8);
}

// The characters of `count` cells of a screen row.
inline std::string row_text(const ScreenBuffer& cells, unsigned row, unsigned from, unsigned count) {
  std::string text;
  for (unsigned x = from; x < from + count; ++x) text += static_cast<char>(cell_char(cells, x, row));
  return text;
}

class RunFixture : public ::testing::Test {
 protected:
  void SetUp() override { enter(Dialect::Dos); }
  void TearDown() override { leave(); }

  // Starts over in a new scratch directory with the given dialect.
  void enter(Dialect d) {
    leave();
    run = RunContext{platform, d};
    platform.out.clear();
    platform.message_lines.clear();
    old_cwd_ = std::filesystem::current_path();
    root_ = std::filesystem::canonical(tools::make_temp_dir("pakwash-unit")).string();
    bbs_ = root_ + "/bbs";
    std::filesystem::create_directory(bbs_);
    std::filesystem::current_path(bbs_);
  }
  // The shared state as at program start and a new run of the given
  // dialect (its screen with it), in the same scratch directory.
  void restart(Dialect d) { run = RunContext{platform, d}; }
  void leave() {
    if (root_.empty()) return;
    std::filesystem::current_path(old_cwd_);
    tools::remove_tree(root_);
    root_.clear();
  }

  // Writes a file under the BBS directory, creating its directories.
  void put(const std::string& relative, const std::vector<std::uint8_t>& bytes) {
    const std::filesystem::path path(relative);
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    tools::write_file(relative, bytes);
  }
  void put(const std::string& relative, const std::string& text) {
    put(relative, std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  // Writes wwiv.ini with one [pakwash] section of CR LF lines and opens it.
  void open_profile(const std::string& lines_text) {
    put("wwiv.ini", "[pakwash]\r\n" + lines_text);
    run.ini.Open("wwiv.ini", "pakwash", nullptr);
  }

  // The cells a test looks at: the ones the platform draws from while a run
  // has them attached (the fixture's run, or one that pakwash_main made),
  // the ones a run left when it ended, and otherwise the fixture's run's.
  const ScreenBuffer& cells() const {
    if (platform.attached != nullptr) return *platform.attached;
    return platform.releases > 0 ? platform.released_cells : run.screen.vmem;
  }
  std::string row_text(unsigned row, unsigned from, unsigned count) const {
    return testing::row_text(cells(), row, from, count);
  }
  std::uint8_t cell_char(unsigned column, unsigned row) const { return testing::cell_char(cells(), column, row); }
  std::uint8_t cell_attr(unsigned column, unsigned row) const { return testing::cell_attr(cells(), column, row); }

  TestPlatform platform;
  RunContext run{platform, Dialect::Dos};  // the run that the code under test is part of
  Explanation explanation;                 // the run's: the do-nothing one, as in every run of pakwash
  std::string root_;                       // the scratch directory
  std::string bbs_;                        // root_/bbs, the current directory
  std::filesystem::path old_cwd_;
};

}  // namespace pakwash::testing
