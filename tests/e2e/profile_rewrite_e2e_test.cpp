// wwiv.ini as both executables write it, in temporary BBS trees: a profile
// with a second hard link is rewritten in place and keeps both names; a
// rewrite in place that a killed run left half done (its side file
// wwiv.ini.pakwash-new complete beside it) is finished by the next run before
// it reads its settings; and a profile without a write bit is never written,
// also when the tests run as root.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/bbs_fixture.h"

namespace pakwash::testing {
namespace {

using tools::PacketRecord;
using tools::TreeOptions;
using Lines = std::vector<std::string>;

// The side file's first line, as the program writes it: its mark, the
// length of the text that follows, and the text's CRC-32.
std::string side_file(const std::string& text) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : text) {
    crc ^= static_cast<std::uint8_t>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  char header[64];
  std::snprintf(header, sizeof header, "PAKWASH-NEW %zu %08x\n", text.size(), static_cast<unsigned>(~crc));
  return header + text;
}

PacketRecord post_with_bell() {
  return tools::text_record(3, 0, 5, 50, tools::text_body("", "Ring", "Ann #5 @50", "ding\a dong\r\n"));
}

class ProfileRewriteE2E : public BbsTest {
 protected:
  void make(const std::string& ini) {
    TreeOptions options;
    options.ini = ini;
    options.records = {post_with_bell()};
    make_tree(options);
  }
};

TEST_P(ProfileRewriteE2E, AProfileWithASecondHardLinkIsRewrittenInPlaceUnderBothNames) {
  const std::string other = "[other]\r\nkey=1\r\n\r\n";
  make(other + ini_section("pakwash", {"version=2.10", "", "strip=bell"}));
  ASSERT_EQ(::link(path("wwiv.ini").c_str(), path("wwiv-link.ini").c_str()), 0);
  const CommandResult r = run({});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string rewritten = other + ini_section("pakwash", {"version=2.14", "strip=bell"});
  EXPECT_EQ(text("wwiv.ini"), rewritten);
  EXPECT_EQ(text("wwiv-link.ini"), rewritten);
  EXPECT_FALSE(exists("wwiv.ini.pakwash-new"));
}

TEST_P(ProfileRewriteE2E, ARewriteInPlaceCutOffIsFinishedByTheNextRunBeforeItReads) {
  // What a run killed at the cut to the new length leaves: the new text over
  // the old one's start, the old one's tail after it, and the complete side
  // file. The new text turns bell stripping on; the damaged file would not.
  const std::string old_text = ini_section("pakwash", {"version=2.10", "", "", "", "", "strip=", "fixwwiv=no"});
  const std::string new_text = ini_section("pakwash", {"version=2.14", "strip=bell", "fixwwiv=no"});
  ASSERT_LT(new_text.size(), old_text.size());
  const std::string damaged = new_text + old_text.substr(new_text.size());
  make(damaged);
  tools::write_file(path("wwiv.ini.pakwash-new"), side_file(new_text));
  const CommandResult r = run({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(text("wwiv.ini"), new_text);
  EXPECT_FALSE(exists("wwiv.ini.pakwash-new"));
  EXPECT_EQ(text("net/LOCAL.NET").find('\a'), std::string::npos) << "the run read the damaged profile";

  // Killed at the side file's removal: the profile is the new one already,
  // and finishing again changes nothing.
  make(new_text);
  tools::write_file(path("wwiv.ini.pakwash-new"), side_file(new_text));
  ASSERT_EQ(run({}).status, 0);
  EXPECT_EQ(text("wwiv.ini"), new_text);
  EXPECT_FALSE(exists("wwiv.ini.pakwash-new"));

  // A side file cut short while it was written: the profile was not touched
  // yet, and is read as it stands.
  make(old_text);
  tools::write_file(path("wwiv.ini.pakwash-new"), side_file(new_text).substr(0, 40));
  const CommandResult cut = run({});
  ASSERT_EQ(cut.status, 0) << cut.err;
  EXPECT_EQ(text("wwiv.ini"), ini_section("pakwash", {"version=2.14", "strip=", "fixwwiv=no"}));
  EXPECT_FALSE(exists("wwiv.ini.pakwash-new"));
}

TEST_P(ProfileRewriteE2E, AProfileWithoutAWriteBitIsNeverWrittenAlsoForRoot) {
  struct Case {
    const char* name;
    std::string ini;
    bool second_link;
  } cases[] = {
      {"an old version", ini_section("pakwash", {"version=2.10", "strip=bell"}), false},
      {"an old version, with a second link", ini_section("pakwash", {"version=2.10", "strip=bell"}), true},
      {"no section of ours", "[other]\r\nkey=1\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path("wwiv-link.ini"));
    if (exists("wwiv.ini")) {
      ASSERT_EQ(::chmod(path("wwiv.ini").c_str(), 0644), 0);
    }
    make(c.ini);
    if (c.second_link) {
      ASSERT_EQ(::link(path("wwiv.ini").c_str(), path("wwiv-link.ini").c_str()), 0);
    }
    ASSERT_EQ(::chmod(path("wwiv.ini").c_str(), 0444), 0);
    struct stat before {};
    ASSERT_EQ(::stat(path("wwiv.ini").c_str(), &before), 0);
    const CommandResult r = run({});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(text("wwiv.ini"), c.ini);
    struct stat after {};
    ASSERT_EQ(::stat(path("wwiv.ini").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0444u);
    EXPECT_FALSE(exists("wwiv.ini.pakwash-new"));
  }
  ASSERT_EQ(::chmod(path("wwiv.ini").c_str(), 0644), 0);
}

INSTANTIATE_TEST_SUITE_P(Builds, ProfileRewriteE2E, ::testing::ValuesIn(kBuilds), build_name);

}  // namespace
}  // namespace pakwash::testing
