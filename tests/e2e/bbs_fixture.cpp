/*
 * Checks for files in the test tree with lstat, so a dangling symbolic link still counts as
 * existing, and builds profile sections.
 */
#include "tests/e2e/bbs_fixture.h"

#include <sys/stat.h>

namespace pakwash::testing {

bool BbsTest::exists(const std::string& relative) const {
  struct stat st;
  return lstat(path(relative).c_str(), &st) == 0;
}

std::string ini_section(const std::string& name, const std::vector<std::string>& lines) {
  std::string text = "[" + name + "]\r\n";
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

}  // namespace pakwash::testing
