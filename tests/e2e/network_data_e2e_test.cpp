// The network data end to end: which network a run works on, where its
// networks.dat comes from, and packet backups, with both executables in
// temporary BBS trees.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/bbs_fixture.h"

namespace pakwash::testing {
namespace {

using tools::NetworkEntry;
using tools::PacketRecord;
using tools::TreeOptions;

// The whole line a run prints on standard output when it cannot open config.dat, so that a test
// can compare the output exactly.
const char* const kConfigNotice = "Unable to open CONFIG.DAT.  Assuming data dir is './data'\n";

// Copy mode: the packet a run works on is replaced by the new packet (a new
// file under the old name), and the log in the network's directory names
// the network and the packet.
std::string copy_ini(const std::vector<std::string>& extra = {}) {
  // strip=bell gives the wash something to change in the ringing records. The extra lines go last
  // but stay in the same section.
  std::vector<std::string> lines = {"version=2.14", "strip=bell", "fixwwiv=no", "logfile=pakwash.log"};
  lines.insert(lines.end(), extra.begin(), extra.end());
  return ini_section("pakwash", lines);
}

// Both records carry a bell in the text, which strip=bell removes. Without one the wash would have
// nothing to change here.
std::vector<PacketRecord> ringing_records() {
  return {tools::text_record(3, 0, 1, 10, tools::text_body("", "Hello", "Sysop #1 @10", "ding\a dong\a\r\n")),
          tools::text_record(2, 0, 5, 20, tools::text_body("", "Mail", "User #5 @20", "\aurgent\r\n"))};
}

// The position is the network's number: .0 is WWIVnet, .1 is WWIVLink, .2 is IceNET, and .3 is the
// first number out of range. The directories mix both slashes on purpose, since the log repeats
// them as written here.
const std::vector<NetworkEntry> kThreeNetworks = {
    {"WWIVnet", "net/", 1}, {"WWIVLink", "LINK\\", 2}, {"IceNET", "ice\\", 3}};

class NetworkDataE2E : public BbsTest {
 protected:
  // Every network directory, and the current directory, holds the same
  // ringing packet.
  void make_ringing_tree(std::vector<std::string> extra_ini = {}) {
    TreeOptions options;
    options.ini = copy_ini(extra_ini);
    options.networks = kThreeNetworks;
    options.records = ringing_records();
    make_tree(options);
    // Read back from the tree just made, so the copies below equal the first packet byte for byte
    // and only the replaced file tells which network a run chose.
    packet_ = bytes("net/LOCAL.NET");
    tools::write_file(path("LINK/LOCAL.NET"), packet_);
    tools::write_file(path("ice/LOCAL.NET"), packet_);
    tools::write_file(path("LOCAL.NET"), packet_);
    // Must come after the last write, so that the inodes noted are those the run will find.
    note_packets();
  }
  void note_packets() {
    for (int i = 0; i < 4; ++i) inodes_[i] = inode(std::string(kDirs[i]) + "LOCAL.NET");
  }
  // The directories whose packet was replaced since note_packets.
  std::vector<std::string> washed() const {
    // A packet counts as washed when its name leads to another inode, so this relies on copy mode;
    // a change made inside the same file would go unseen. The result follows the order of kDirs.
    std::vector<std::string> dirs;
    for (int i = 0; i < 4; ++i) {
      if (inode(std::string(kDirs[i]) + "LOCAL.NET") != inodes_[i]) dirs.push_back(kDirs[i]);
    }
    return dirs;
  }
  ino_t inode(const std::string& relative) const {
    struct stat st;
    // 0 stands for a missing file, so a packet that disappears also shows as changed.
    return stat(path(relative).c_str(), &st) == 0 ? st.st_ino : 0;
  }
  std::string log_of(const std::string& dir) const { return text(dir + "pakwash.log"); }

  // Shares its index with inodes_. The empty string is the tree's root, the current directory of a
  // run.
  static constexpr const char* kDirs[4] = {"net/", "LINK/", "ice/", ""};
  std::vector<std::uint8_t> packet_;
  ino_t inodes_[4] = {};
};

TEST_P(NetworkDataE2E, NetworkComesFromWwivNetAndTheCommandLine) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string dir;       // where the packet and the log are
    std::string log_file;  // as the log's run line shows it
  } cases[] = {
      {"neither", {}, {}, "net/", "WWIVnet:net/local.net"},
      {"WWIV_NET", {}, {{"WWIV_NET", "1"}}, "LINK/", "WWIVLink:LINK\\local.net"},
      {"dot number", {".2"}, {}, "ice/", "IceNET:ice\\local.net"},
      {"dot number after WWIV_NET", {".2"}, {{"WWIV_NET", "1"}}, "ice/", "IceNET:ice\\local.net"},
      {"dot zero after WWIV_NET", {".0"}, {{"WWIV_NET", "2"}}, "net/", "WWIVnet:net/local.net"},
  };
  for (const Case& c : cases) {
    tools::remove_tree(root_);
    std::filesystem::create_directories(root_);
    make_ringing_tree();
    CommandOptions options;
    options.set_env = c.env;
    const CommandResult r = run(c.args, options);
    ASSERT_EQ(r.status, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(washed(), std::vector<std::string>{c.dir}) << c.what;
    EXPECT_NE(log_of(c.dir).find(", file " + c.log_file + ", run "), std::string::npos) << c.what << "\n"
                                                                                        << log_of(c.dir);
    EXPECT_EQ(r.out, "") << c.what;
  }
}

TEST_P(NetworkDataE2E, NetworkOutOfRangeWorksInTheCurrentDirectory) {
  for (const char* number : {".3", ".39", ".-1"}) {
    tools::remove_tree(root_);
    std::filesystem::create_directories(root_);
    make_ringing_tree();
    const CommandResult r = run({number});
    ASSERT_EQ(r.status, 0) << number << "\n" << r.err;
    // A list holding one empty string, the current directory, and not an empty list, which would
    // mean that nothing was washed.
    EXPECT_EQ(washed(), std::vector<std::string>{""}) << number;
    // No network: an empty name before the packet, no notice for the number.
    EXPECT_NE(log_of("").find(", file :local.net, run "), std::string::npos) << log_of("");
    EXPECT_EQ(r.out, "") << number;
  }
}

TEST_P(NetworkDataE2E, NetworksFileSettingWinsOverConfigDat) {
  const std::size_t width = GetParam().os2_records ? 104 : 100;
  make_ringing_tree({"networksfile=other\\NETS.DAT"});
  std::filesystem::create_directories(path("other"));
  // The file the setting names lists the networks the other way round.
  tools::write_file(path("other/NETS.DAT"),
                    tools::encode_networks_dat({{"IceNET", "ice\\", 3}, {"WWIVnet", "net/", 1}}, width));

  // Network 0 is IceNET in the named file but WWIVnet in the one under data/, so washing ice/
  // shows which list was read.
  CommandResult r = run({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(washed(), std::vector<std::string>{"ice/"});
  EXPECT_EQ(r.out, "");

  // Without config.dat and without data/ nothing is missed: config.dat is
  // not even looked for.
  std::filesystem::remove(path("config.dat"));
  tools::remove_tree(path("data"));
  // The first run replaced the packet in ice/. Without new inodes to compare with, washed() would
  // report it again.
  note_packets();
  r = run({".1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(washed(), std::vector<std::string>{"net/"});
  EXPECT_EQ(r.out, "");
}

TEST_P(NetworkDataE2E, ConfigDatNamesAnotherDataDirectory) {
  const bool os2 = GetParam().os2_records;
  make_ringing_tree();
  std::filesystem::create_directories(path("BBSDATA"));
  tools::write_file(path("config.dat"), tools::encode_config_dat("BBSDATA\\", os2 ? 5672 : 5660));
  tools::write_file(path("BBSDATA/NETWORKS.DAT"),
                    tools::encode_networks_dat({{"WWIVLink", "LINK\\", 2}}, os2 ? 104 : 100));
  // data/networks.dat is still there with WWIVnet as network 0, so only the list in BBSDATA leads
  // to LINK/.
  const CommandResult r = run({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(washed(), std::vector<std::string>{"LINK/"});
  EXPECT_EQ(r.out, "");
}

// The missing config.dat is told once; networks.dat, looked for twice (the
// record, the names), is named each time, as the DOS program did.
TEST_P(NetworkDataE2E, MissingFilesAreNamedAndTheCurrentDirectoryIsUsed) {
  make_ringing_tree();
  std::filesystem::remove(path("config.dat"));
  std::filesystem::remove(path("data/networks.dat"));
  const CommandResult r = run({});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string missing = "Unable to open networks.dat as 'data\\networks.dat'.\n";
  EXPECT_EQ(r.out, kConfigNotice + missing + missing);
  EXPECT_EQ(washed(), std::vector<std::string>{""});
}

// The other build's records put every field of network 1 in the wrong
// place: the width is what tells the two builds' networks.dat apart.
TEST_P(NetworkDataE2E, RecordsOfTheOtherWidthMisplaceNetworkOne) {
  make_ringing_tree();
  const bool os2 = GetParam().os2_records;
  tools::write_file(path("data/networks.dat"), tools::encode_networks_dat(kThreeNetworks, os2 ? 100 : 104));
  // Network 0 starts at offset 0 in either width, so only a later one shows the difference:
  // network 1 is written at offset 100 or 104, and the build looks for it at the other.
  const CommandResult r = run({".1"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto dirs = washed();
  // Only LINK/ is ruled out; where the misread record leads is left open.
  EXPECT_EQ(std::find(dirs.begin(), dirs.end(), "LINK/"), dirs.end()) << ::testing::PrintToString(dirs);
}

// The directory's order is unspecified, so callers check that there is one name before they use
// the first.
std::vector<std::string> temp_names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  return names;
}

TEST_P(NetworkDataE2E, AutobackupCopiesThePacketBeforeItIsWashed) {
  make_ringing_tree({"autobackup=yes"});
  // The run does not make TEMP itself; without it there is no backup.
  std::filesystem::create_directories(path("TEMP"));
  const CommandResult r = run({});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto names = temp_names(path("TEMP"));
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(std::regex_match(names[0], std::regex("pbak[0-9]{1,4}\\.NET"))) << names[0];
  // packet_ still holds the bells, so equality shows the copy was taken before the wash.
  EXPECT_EQ(bytes("TEMP/" + names[0]), packet_);
  EXPECT_NE(r.err.find("Copying net/local.net to TEMP/" + names[0] + "...\n"), std::string::npos) << r.err;
  EXPECT_EQ(washed(), std::vector<std::string>{"net/"});
}

TEST_P(NetworkDataE2E, CompressedPacketIsBackedUpAsZbakThenRefused) {
  make_ringing_tree({"autobackup=yes"});
  std::filesystem::create_directories(path("TEMP"));
  std::vector<std::uint8_t> compressed(70000);
  // i * 13 alone repeats every 256 bytes; i / 509 shifts the pattern as it goes on, so byte 512 is
  // 1 where byte 0 was 0. A block lost or doubled in the backup would then show in the comparison.
  for (std::size_t i = 0; i < compressed.size(); ++i) compressed[i] = static_cast<std::uint8_t>(i * 13 + i / 509);
  // Set after the loop, which leaves 0 and 13 in these two places.
  compressed[0] = 0xFE;
  compressed[1] = 0xFF;
  tools::write_file(path("net/LOCAL.NET"), compressed);

  const CommandResult r = run({});
  EXPECT_EQ(r.status, 2) << r.err;
  const auto names = temp_names(path("TEMP"));
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(std::regex_match(names[0], std::regex("zbak[0-9]{1,4}\\.NET"))) << names[0];
  EXPECT_EQ(bytes("TEMP/" + names[0]), compressed);
  EXPECT_EQ(bytes("net/LOCAL.NET"), compressed);
  // The complete error output: the backup is reported before the refusal, and no washing follows.
  EXPECT_EQ(r.err, "Copying net/local.net to TEMP/" + names[0] + "...\nFile net/local.net is compressed - aborting.\n");
}

TEST_P(NetworkDataE2E, MissingTempDirectoryCostsOnlyTheBackup) {
  make_ringing_tree({"autobackup=yes"});
  const CommandResult r = run({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_search(r.err, std::regex("^Cannot open (TEMP/pbak[0-9]{1,4}\\.NET) for write\\.\\.\\. "
                                                  "No such file or directory \\(\\1\\)\n")))
      << r.err;
  EXPECT_FALSE(exists("TEMP"));
  EXPECT_EQ(washed(), std::vector<std::string>{"net/"});
}

// Runs each test once for every entry of kBuilds; GetParam() gives the entry, whose os2_records
// selects the record widths above.
INSTANTIATE_TEST_SUITE_P(Builds, NetworkDataE2E, ::testing::ValuesIn(kBuilds), build_name);

}  // namespace
}  // namespace pakwash::testing
