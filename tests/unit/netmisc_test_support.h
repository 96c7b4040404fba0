// A scratch directory that is the current directory for one test of the
// network-data module, with the test double as the platform and the shared
// state reset. networks.dat, config.dat and TEMP/ are all looked for relative
// to the current directory, so each test gets a directory of its own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/shared_state.h"
#include "platform/test_platform.h"
#include "tools/bbs_tree.h"

namespace pakwash::testing {

class ScratchDirTest : public ::testing::Test {
 protected:
  void SetUp() override { enter(Dialect::Dos); }
  void TearDown() override { leave(); }

  // Starts over in a new directory with the given dialect.
  void enter(Dialect d) {
    leave();
    set_platform(platform_);
    reset_shared_state(d);
    platform_.out.clear();
    platform_.message_lines.clear();
    previous_ = std::filesystem::current_path();
    root_ = tools::make_temp_dir("pakwash-netmisc");
    std::filesystem::current_path(root_);
  }
  void leave() {
    if (root_.empty()) return;
    std::filesystem::current_path(previous_);
    tools::remove_tree(root_);
    root_.clear();
  }

  // Writes a file under the scratch directory, creating its directories.
  void put(const std::string& relative, const std::vector<std::uint8_t>& bytes) {
    const std::filesystem::path path(relative);
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    tools::write_file(relative, bytes);
  }
  void put(const std::string& relative, const std::string& text) {
    put(relative, std::vector<std::uint8_t>(text.begin(), text.end()));
  }

  TestPlatform platform_;
  std::filesystem::path previous_;
  std::string root_;
};

}  // namespace pakwash::testing
