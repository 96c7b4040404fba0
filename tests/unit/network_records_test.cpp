#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app/run/shared_state.h"
#include "support/netmisc.h"
#include "tests/support/run_fixture.h"
#include "tools/bbs_tree.h"

namespace pakwash {
namespace {

using testing::RunFixture;
using tools::encode_config_dat;
using tools::encode_networks_dat;
using tools::NetworkEntry;

const char* const kConfigNotice = "Unable to open CONFIG.DAT.  Assuming data dir is './data'\n";

std::string networks_notice(const std::string& path) { return "Unable to open networks.dat as '" + path + "'.\n"; }

bool is_all_zero(const net_networks_rec& r) { return r.type == 0 && r.name.empty() && r.dir.empty() && r.sysnum == 0; }

// One raw record of `width` bytes: type, name field, directory field, sysnum.
std::vector<std::uint8_t> raw_record(std::size_t width, std::uint8_t type, const std::string& name_field,
                                     const std::string& dir_field, std::uint16_t sysnum) {
  std::vector<std::uint8_t> r(width, 0);
  r[0] = type;
  std::copy(name_field.begin(), name_field.end(), r.begin() + 1);
  std::copy(dir_field.begin(), dir_field.end(), r.begin() + 17);
  r[86] = static_cast<std::uint8_t>(sysnum);
  r[87] = static_cast<std::uint8_t>(sysnum >> 8);
  return r;
}

using NetworkRecords = RunFixture;

TEST_F(NetworkRecords, SizesFollowTheDialect) {
  struct Case {
    Dialect dialect;
    std::size_t record, block;
  } cases[] = {{Dialect::Dos, 100, 5660}, {Dialect::Os2, 104, 5672}};
  for (const Case& c : cases) {
    enter(c.dialect);
    EXPECT_EQ(network_record_size(), c.record);
    EXPECT_EQ(config_block_size(), c.block);
  }
}

TEST_F(NetworkRecords, TwoAndAHalfRecordsAreTwoNetworks) {
  put("config.dat", encode_config_dat("data", 5660));
  auto dat = encode_networks_dat({{"WWIVnet", "net\\", 1234}, {"FidoNet", "fido\\", 0x0201}}, 100);
  dat.resize(250, 0x41);  // a trailing half record, not a network
  put("data/networks.dat", dat);

  net_networks_rec r;
  ASSERT_EQ(GetNetRec(r, 0), 0);
  EXPECT_EQ(r.name, "WWIVnet");
  EXPECT_EQ(r.dir, "net\\");
  EXPECT_EQ(r.sysnum, 1234);
  ASSERT_EQ(GetNetRec(r, 1), 0);
  EXPECT_EQ(r.name, "FidoNet");
  EXPECT_EQ(r.dir, "fido\\");
  EXPECT_EQ(r.sysnum, 0x0201);

  for (int number : {2, 3, -1, -32768}) {
    r.name = "stale";
    r.dir = "stale\\";
    r.sysnum = 9;
    EXPECT_EQ(GetNetRec(r, number), 1) << number;
    EXPECT_TRUE(is_all_zero(r)) << number;
  }
  EXPECT_EQ(platform.out, "");  // out of range prints nothing
}

TEST_F(NetworkRecords, WideRecordsOfTheSecondBuild) {
  enter(Dialect::Os2);
  put("config.dat", encode_config_dat("data", 5672));
  put("data/networks.dat", encode_networks_dat({{"WWIVnet", "net\\", 1}, {"WWIVLink", "link\\", 77}}, 104));

  net_networks_rec r;
  ASSERT_EQ(GetNetRec(r, 1), 0);
  EXPECT_EQ(r.name, "WWIVLink");
  EXPECT_EQ(r.dir, "link\\");
  EXPECT_EQ(r.sysnum, 77);
  EXPECT_EQ(GetNetRec(r, 2), 1);

  // The same 208 bytes read as 100-byte records put network 1 four bytes
  // early: what the first build sees is not the second network.
  enter(Dialect::Dos);
  put("config.dat", encode_config_dat("data", 5660));
  put("data/networks.dat", encode_networks_dat({{"WWIVnet", "net\\", 1}, {"WWIVLink", "link\\", 77}}, 104));
  ASSERT_EQ(GetNetRec(r, 1), 0);
  EXPECT_NE(r.name, "WWIVLink");
}

TEST_F(NetworkRecords, NetworksFileSettingIsUsedAndConfigDatNeverOpened) {
  put("config.dat", encode_config_dat("wrong", 5660));
  put("wrong/networks.dat", encode_networks_dat({{"Wrong", "wrong\\", 1}}, 100));
  put("elsewhere/NETS.DAT", encode_networks_dat({{"Right", "right\\", 1}}, 100));
  // Were config.dat tried, this fault would make it fail and print a notice.
  platform.add_fault(FileFault{.path_suffix = "config.dat", .open_error = EACCES});
  gszNetworksDatPath = "elsewhere\\NETS.DAT";

  net_networks_rec r;
  ASSERT_EQ(GetNetRec(r, 0), 0);
  EXPECT_EQ(r.name, "Right");
  EXPECT_EQ(platform.out, "");
}

TEST_F(NetworkRecords, NetworksFileThatIsMissing) {
  gszNetworksDatPath = "nowhere/networks.dat";
  net_networks_rec r;
  EXPECT_EQ(GetNetRec(r, 0), 2);
  EXPECT_TRUE(is_all_zero(r));
  EXPECT_EQ(platform.out, networks_notice("nowhere/networks.dat"));
}

TEST_F(NetworkRecords, ConfigDatNamesTheDataDirectory) {
  struct Case {
    const char* data_dir;     // as config.dat holds it
    const char* networks_at;  // where the file is
  } cases[] = {
      {"bbsdata", "bbsdata/networks.dat"},
      {"DATA\\", "DATA/networks.dat"},       // DOS style with its own separator
      {"sub\\dir", "sub/dir/networks.dat"},  // backslashes inside
      {"data", "data/NETWORKS.DAT"},         // found whatever its case
  };
  for (const Case& c : cases) {
    enter(Dialect::Dos);
    put("config.dat", encode_config_dat(c.data_dir, 5660));
    // A file where the fallback would look, to show config.dat is what counts.
    if (std::string(c.networks_at).rfind("data/", 0) != 0) {
      put("data/networks.dat", encode_networks_dat({{"Default", "d\\", 1}}, 100));
    }
    put(c.networks_at, encode_networks_dat({{"Named", "n\\", 1}}, 100));
    net_networks_rec r;
    ASSERT_EQ(GetNetRec(r, 0), 0) << c.data_dir;
    EXPECT_EQ(r.name, "Named") << c.data_dir;
    EXPECT_EQ(platform.out, "") << c.data_dir;
  }
}

TEST_F(NetworkRecords, MissingFilesPrintBothNotices) {
  net_networks_rec r;
  r.name = "stale";
  EXPECT_EQ(GetNetRec(r, 0), 2);
  EXPECT_TRUE(is_all_zero(r));
  EXPECT_EQ(platform.out, std::string(kConfigNotice) + networks_notice("data\\networks.dat"));

  auto opened = OpenNetworksFile();
  EXPECT_FALSE(opened.ok());
  EXPECT_EQ(opened.value, nullptr);
}

TEST_F(NetworkRecords, ConfigDatThatIsMissingFallsBackToData) {
  put("data/networks.dat", encode_networks_dat({{"WWIVnet", "net\\", 1}}, 100));
  net_networks_rec r;
  ASSERT_EQ(GetNetRec(r, 0), 0);
  EXPECT_EQ(r.name, "WWIVnet");
  EXPECT_EQ(platform.out, kConfigNotice);
}

// The data directory is read up to its NUL, never beyond its 81-byte field
// and never beyond the bytes the file has. The path shows in the notice.
TEST_F(NetworkRecords, DamagedConfigDatIsReadWithinItsField) {
  const std::string field81(81, 'd');
  struct Case {
    const char* what;
    std::vector<std::uint8_t> config;
    std::string tried;
  } cases[] = {
      {"empty file", {}, "networks.dat"},
      {"ends before the field", std::vector<std::uint8_t>(204, 'x'), "networks.dat"},
      {"ends inside the field",
       [] {
         std::vector<std::uint8_t> b(204, 0);
         for (char c : std::string("abc")) b.push_back(static_cast<std::uint8_t>(c));
         return b;
       }(),
       "abc\\networks.dat"},
      {"field without a NUL",
       [&] {
         std::vector<std::uint8_t> b(5660, 'z');
         std::copy(field81.begin(), field81.end(), b.begin() + 204);
         return b;
       }(),
       field81 + "\\networks.dat"},
      {"empty field", encode_config_dat("", 5660), "networks.dat"},
  };
  for (const Case& c : cases) {
    enter(Dialect::Dos);
    put("config.dat", c.config);
    net_networks_rec r;
    EXPECT_EQ(GetNetRec(r, 0), 2) << c.what;
    EXPECT_EQ(platform.out, networks_notice(c.tried)) << c.what;
  }
}

TEST_F(NetworkRecords, EmptyDataDirectoryMeansTheCurrentDirectory) {
  put("config.dat", std::vector<std::uint8_t>(100, 0));
  put("networks.dat", encode_networks_dat({{"Here", "here\\", 1}}, 100));
  net_networks_rec r;
  ASSERT_EQ(GetNetRec(r, 0), 0);
  EXPECT_EQ(r.name, "Here");
}

TEST_F(NetworkRecords, FieldsAreBoundedByTheirWidth) {
  const std::string name16 = "ABCDEFGHIJKLMNOP";
  const std::string dir69(69, 'q');
  struct Case {
    const char* what;
    std::string name_field, dir_field;
    std::string name, dir;
  } cases[] = {
      {"ordinary", std::string("Net\0junk", 8), std::string("NET\\\0old", 8), "Net", "NET\\"},
      {"name without NUL", name16, "d\\", name16, "d\\"},
      {"directory without NUL", "n", dir69, "n", dir69},
      {"both full", name16, dir69, name16, dir69},
      {"empty", "", "", "", ""},
  };
  for (const Case& c : cases) {
    enter(Dialect::Dos);
    auto dat = raw_record(100, 3, c.name_field, c.dir_field, 0xBEEF);
    // Bytes after the directory field, which must not join it.
    std::fill(dat.begin() + 88, dat.end(), 'R');
    put("data/networks.dat", dat);
    net_networks_rec r;
    ASSERT_EQ(GetNetRec(r, 0), 0) << c.what;
    EXPECT_EQ(r.type, 3) << c.what;
    EXPECT_EQ(r.name, c.name) << c.what;
    EXPECT_EQ(r.dir, c.dir) << c.what;
    EXPECT_EQ(r.sysnum, 0xBEEF) << c.what;
  }
}

TEST_F(NetworkRecords, DosStyleDirectoryReachesItsFiles) {
  put("config.dat", encode_config_dat("data", 5660));
  put("data/networks.dat", encode_networks_dat({{"WWIVnet", "NET\\", 1}}, 100));
  put("NET/LOCAL.NET", std::string("packet"));

  net_networks_rec r;
  ASSERT_EQ(GetNetRec(r, 0), 0);
  ASSERT_EQ(r.dir, "NET\\");
  // File names are appended to the directory as WWIV stores it.
  auto packet = sys().files().open(r.dir + "local.net", OpenOptions{OpenMode::ExistingReadOnly});
  ASSERT_TRUE(packet.ok());
  auto size = packet.value->size();
  EXPECT_EQ(size.value, 6u);
}

}  // namespace
}  // namespace pakwash
