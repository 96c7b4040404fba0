// The history of duplicates and the new packet change together: what a run
// killed right after its new packet replaced the old one leaves (the files
// as they stand at the first round after the rename, caught by the test
// double in the run itself) makes the next run take no message for a
// duplicate of itself, in both builds.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/pass/driver.h"
#include "platform/test_platform.h"
#include "tests/support/run_fixture.h"
#include "tools/bbs_tree.h"

namespace pakwash {
namespace {

using tools::PacketRecord;

PacketRecord post(std::uint16_t from, const std::string& text) {
  return tools::text_record(3, 0, from, 20, tools::text_body("", "Post", "Ann #5 @20", text));
}

std::map<std::string, std::vector<std::uint8_t>> files_in(const std::string& dir) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file()) files[entry.path().filename()] = tools::read_file(entry.path());
  }
  return files;
}

class DupesReplaceKill : public testing::RunFixture {};

TEST_F(DupesReplaceKill, AKillRightAfterTheReplaceLeavesAHistoryThatNamesTheNewPacket) {
  for (const Dialect dialect : {Dialect::Dos, Dialect::Os2}) {
    SCOPED_TRACE(dialect == Dialect::Dos ? "pakwash" : "pakwash2");
    enter(dialect);
    tools::TreeOptions options;
    options.ini = "[pakwash]\r\nversion=2.14\r\nstrip=bell\r\nfixwwiv=no\r\ndupes=100\r\nlogfile=run.log\r\n";
    options.records = {post(1, "one\r\n"), post(2, "two\r\n"), post(3, "three\r\n")};
    options.os2_records = dialect == Dialect::Os2;
    tools::write_tree(".", options);
    std::vector<const char*> args = {"pakwash"};
    // The first run changes nothing, and remembers the three in the packet.
    ASSERT_EQ(pakwash_main(1, args.data(), dialect, platform), kExitDone);
    ASSERT_TRUE(std::filesystem::exists("net/pakwash.dup"));
    // A post with a bell arrives: the next run writes a new packet.
    std::vector<std::uint8_t> packet = tools::read_file("net/LOCAL.NET");
    const std::vector<std::uint8_t> belled = tools::encode_record(post(4, "ring\a\r\n"));
    packet.insert(packet.end(), belled.begin(), belled.end());
    tools::write_file("net/LOCAL.NET", packet);

    // The second run, and what a kill at its first round after the rename
    // would leave of the network directory.
    std::map<std::string, std::vector<std::uint8_t>> at_kill;
    TestPlatform second;
    second.add_fault({.path_suffix = "net/LOCAL.NET", .on_let_waiters_in = [&](ByteFile&) {
                        if (at_kill.empty()) at_kill = files_in("net");
                      }});
    ASSERT_EQ(pakwash_main(1, args.data(), dialect, second), kExitDone);
    ASSERT_FALSE(at_kill.empty()) << "no round after the replace";
    const std::vector<std::uint8_t> washed = tools::read_file("net/LOCAL.NET");
    ASSERT_EQ(at_kill.at("LOCAL.NET"), washed) << "the replace had happened";

    // The tree as the kill leaves it: the packet is the same file still (a
    // copy would be another file, which no history names); every other file
    // as it stood then. The next run keeps every message.
    for (const auto& [name, bytes] : files_in("net")) {
      if (name != "LOCAL.NET") std::filesystem::remove("net/" + name);
    }
    // (network2.bsy goes with the killed run: its watcher removes it.)
    for (const auto& [name, bytes] : at_kill) {
      if (name != "LOCAL.NET" && name != "network2.bsy") tools::write_file("net/" + name, bytes);
    }
    ASSERT_EQ(pakwash_main(1, args.data(), dialect, platform), kExitDone);
    EXPECT_EQ(tools::read_file("net/LOCAL.NET"), washed);
    EXPECT_EQ(tools::read_text("net/run.log").find("Dupe"), std::string::npos);
  }
}

}  // namespace
}  // namespace pakwash
