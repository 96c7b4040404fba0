/*
 * Checks how a network's record is found and read: GetNetRec works out where networks.dat is,
 * reads the record at the given number, and may take the directory from networks.json instead. The
 * location comes from gszNetworksDatPath if set, else from the data directory in config.dat, then
 * config.json, then the default data. Tests write these files into the fixture's directory, call
 * GetNetRec and compare both the record and the printed notices. Notices are compared whole, so an
 * extra or repeated one fails a test. Calling enter between cases starts over with no files, no
 * output and the chosen dialect.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/messages.h"
#include "support/netmisc.h"
#include "tests/support/run_fixture.h"
#include "tools/bbs_tree.h"

namespace pakwash {
namespace {

using testing::RunFixture;
using tools::encode_config_dat;
using tools::encode_networks_dat;
using tools::NetworkEntry;

// Printed when neither config.dat nor config.json gives a data directory; the search then goes on
// in data.
const char* const kConfigNotice = "Unable to open CONFIG.DAT.  Assuming data dir is './data'\n";

// The path appears as it was put together, with its backslash, and not as the name found on disk.
std::string networks_notice(const std::string& path) { return "Unable to open networks.dat as '" + path + "'.\n"; }

// The state a failed GetNetRec must leave behind, so that a caller who ignores the result does not
// work with an earlier network's data.
bool is_all_zero(const net_networks_rec& r) { return r.type == 0 && r.name.empty() && r.dir.empty() && r.sysnum == 0; }

// One raw record of `width` bytes: type, name field, directory field, sysnum.
std::vector<std::uint8_t> raw_record(std::size_t width, std::uint8_t type, const std::string& name_field,
                                     const std::string& dir_field, std::uint16_t sysnum) {
  // The fields lie at fixed places: type at 0, name in 1 to 16, directory in 17 to 85, sysnum in
  // 86 and 87 with the low byte first. The copies below are not bounded, so a name over 16 bytes
  // or a directory over 69 would run into the next field. Full fields carry no NUL.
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
  // Both sizes change together, which is why every test that writes config.dat and networks.dat
  // pairs 100 with 5660 or 104 with 5672.
  for (const Case& c : cases) {
    enter(c.dialect);
    EXPECT_EQ(network_record_size(c.dialect), c.record);
    EXPECT_EQ(config_block_size(c.dialect), c.block);
  }
}

TEST_F(NetworkRecords, TwoAndAHalfRecordsAreTwoNetworks) {
  put("config.dat", encode_config_dat("data", 5660));
  // 0x0201 has two different bytes, so reading sysnum in the wrong byte order would give 0x0102.
  auto dat = encode_networks_dat({{"WWIVnet", "net\\", 1234}, {"FidoNet", "fido\\", 0x0201}}, 100);
  dat.resize(250, 0x41);  // a trailing half record, not a network
  put("data/networks.dat", dat);

  net_networks_rec r;
  ASSERT_EQ(GetNetRec(run.network_data, r, 0), 0);
  EXPECT_EQ(r.name, "WWIVnet");
  EXPECT_EQ(r.dir, "net\\");
  EXPECT_EQ(r.sysnum, 1234);
  ASSERT_EQ(GetNetRec(run.network_data, r, 1), 0);
  EXPECT_EQ(r.name, "FidoNet");
  EXPECT_EQ(r.dir, "fido\\");
  EXPECT_EQ(r.sysnum, 0x0201);

  // Number 2 falls on the half record, 3 lies past the end of the file, and the others are
  // negative. The fields are made stale before each call so that the check shows they were
  // cleared, not merely left empty.
  for (int number : {2, 3, -1, -32768}) {
    r.name = "stale";
    r.dir = "stale\\";
    r.sysnum = 9;
    EXPECT_EQ(GetNetRec(run.network_data, r, number), 1) << number;
    EXPECT_TRUE(is_all_zero(r)) << number;
  }
  EXPECT_EQ(platform.out, "");  // out of range prints nothing
}

TEST_F(NetworkRecords, WideRecordsOfTheSecondBuild) {
  enter(Dialect::Os2);
  put("config.dat", encode_config_dat("data", 5672));
  put("data/networks.dat", encode_networks_dat({{"WWIVnet", "net\\", 1}, {"WWIVLink", "link\\", 77}}, 104));

  net_networks_rec r;
  ASSERT_EQ(GetNetRec(run.network_data, r, 1), 0);
  EXPECT_EQ(r.name, "WWIVLink");
  EXPECT_EQ(r.dir, "link\\");
  EXPECT_EQ(r.sysnum, 77);
  // 208 bytes are two records of 104, so the numbers end at 1.
  EXPECT_EQ(GetNetRec(run.network_data, r, 2), 1);

  // The same 208 bytes read as 100-byte records put network 1 four bytes
  // early: what the first build sees is not the second network.
  enter(Dialect::Dos);
  // enter has moved to a new directory, so the files have to be written again; networks.dat keeps
  // its 104-byte records on purpose.
  put("config.dat", encode_config_dat("data", 5660));
  put("data/networks.dat", encode_networks_dat({{"WWIVnet", "net\\", 1}, {"WWIVLink", "link\\", 77}}, 104));
  ASSERT_EQ(GetNetRec(run.network_data, r, 1), 0);
  // Record 1 is read from byte 100, but the second network starts at 104, so the name field begins
  // at 101 instead of 105 and takes in the tail of the first record.
  EXPECT_NE(r.name, "WWIVLink");
}

TEST_F(NetworkRecords, NetworksFileSettingIsUsedAndConfigDatNeverOpened) {
  put("config.dat", encode_config_dat("wrong", 5660));
  put("wrong/networks.dat", encode_networks_dat({{"Wrong", "wrong\\", 1}}, 100));
  put("elsewhere/NETS.DAT", encode_networks_dat({{"Right", "right\\", 1}}, 100));
  // Were config.dat tried, this fault would make it fail and print a notice.
  platform.add_fault(FileFault{.path_suffix = "config.dat", .open_error = EACCES});
  // The setting is written in DOS style to show that its backslash is understood as a separator
  // too.
  run.network_data.gszNetworksDatPath = "elsewhere\\NETS.DAT";

  net_networks_rec r;
  ASSERT_EQ(GetNetRec(run.network_data, r, 0), 0);
  EXPECT_EQ(r.name, "Right");
  EXPECT_EQ(platform.out, "");
}

TEST_F(NetworkRecords, NetworksFileThatIsMissing) {
  run.network_data.gszNetworksDatPath = "nowhere/networks.dat";
  net_networks_rec r;
  // The result 2 means that networks.dat could not be opened; 1 is for a file that opened but has
  // no record with that number.
  EXPECT_EQ(GetNetRec(run.network_data, r, 0), 2);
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
    ASSERT_EQ(GetNetRec(run.network_data, r, 0), 0) << c.data_dir;
    EXPECT_EQ(r.name, "Named") << c.data_dir;
    EXPECT_EQ(platform.out, "") << c.data_dir;
  }
}

TEST_F(NetworkRecords, MissingFilesPrintBothNotices) {
  net_networks_rec r;
  r.name = "stale";
  EXPECT_EQ(GetNetRec(run.network_data, r, 0), 2);
  EXPECT_TRUE(is_all_zero(r));
  // Nothing names a data directory here, so the path tried is the default data joined with a
  // backslash.
  EXPECT_EQ(platform.out, std::string(kConfigNotice) + networks_notice("data\\networks.dat"));

  auto opened = OpenNetworksFile(run.network_data);
  // A caller of OpenNetworksFile must check ok() first, since there is no file object after a
  // failure.
  EXPECT_FALSE(opened.ok());
  EXPECT_EQ(opened.value, nullptr);
}

TEST_F(NetworkRecords, ConfigDatThatIsMissingFallsBackToData) {
  put("data/networks.dat", encode_networks_dat({{"WWIVnet", "net\\", 1}}, 100));
  net_networks_rec r;
  ASSERT_EQ(GetNetRec(run.network_data, r, 0), 0);
  EXPECT_EQ(r.name, "WWIVnet");
  // Only the first notice appears: the default directory does hold a networks.dat.
  EXPECT_EQ(platform.out, kConfigNotice);
}

// The data directory is read up to its NUL, never beyond its 81-byte field
// and never beyond the bytes the file has. The path shows in the notice.
TEST_F(NetworkRecords, DamagedConfigDatIsReadWithinItsField) {
  // Exactly the width of the data directory field, which starts at byte 204, so no room is left
  // for a NUL.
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
         // The bytes around the field are z, so reading past its 81 bytes would show as a z in the
         // path printed by the notice.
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
    // No case writes a networks.dat, so each must end in 2, and the notice shows which directory
    // was read. There is no config.dat notice because the file was there and could be opened,
    // however short it is.
    EXPECT_EQ(GetNetRec(run.network_data, r, 0), 2) << c.what;
    EXPECT_EQ(platform.out, networks_notice(c.tried)) << c.what;
  }
}

TEST_F(NetworkRecords, EmptyDataDirectoryMeansTheCurrentDirectory) {
  // 100 bytes end before the directory field at 204, which therefore reads as empty. This must
  // look for networks.dat right here, not in data, and with no separator before the name, which
  // would point to the root.
  put("config.dat", std::vector<std::uint8_t>(100, 0));
  put("networks.dat", encode_networks_dat({{"Here", "here\\", 1}}, 100));
  net_networks_rec r;
  ASSERT_EQ(GetNetRec(run.network_data, r, 0), 0);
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
      // A directory that fills its field was cut there without its
      // separator: it gets one, so that names appended to it stay inside.
      {"directory without NUL", "n", dir69, "n", dir69 + "/"},
      {"both full", name16, dir69, name16, dir69 + "/"},
      {"empty", "", "", "", ""},
  };
  for (const Case& c : cases) {
    enter(Dialect::Dos);
    // 0xBEEF is above 32767, so a sysnum kept as a signed 16-bit value would not compare equal.
    auto dat = raw_record(100, 3, c.name_field, c.dir_field, 0xBEEF);
    // Bytes after the directory field, which must not join it.
    std::fill(dat.begin() + 88, dat.end(), 'R');
    // Without a config.dat the search falls back to data. That prints a notice, which this test
    // leaves unchecked.
    put("data/networks.dat", dat);
    net_networks_rec r;
    ASSERT_EQ(GetNetRec(run.network_data, r, 0), 0) << c.what;
    EXPECT_EQ(r.type, 3) << c.what;
    EXPECT_EQ(r.name, c.name) << c.what;
    EXPECT_EQ(r.dir, c.dir) << c.what;
    EXPECT_EQ(r.sysnum, 0xBEEF) << c.what;
  }
}

TEST_F(NetworkRecords, DosStyleDirectoryReachesItsFiles) {
  put("config.dat", encode_config_dat("data", 5660));
  put("data/networks.dat", encode_networks_dat({{"WWIVnet", "NET\\", 1}}, 100));
  // The file is stored in upper case and opened below as local.net behind a backslash, so both the
  // separator and the case have to be resolved by the file system.
  put("NET/LOCAL.NET", std::string("packet"));

  net_networks_rec r;
  ASSERT_EQ(GetNetRec(run.network_data, r, 0), 0);
  ASSERT_EQ(r.dir, "NET\\");
  // File names are appended to the directory as WWIV stores it.
  auto packet = platform.files().open(r.dir + "local.net", OpenOptions{OpenMode::ExistingReadOnly});
  ASSERT_TRUE(packet.ok());
  auto size = packet.value->size();
  // Six bytes is the length of the text packet, which shows that the file opened is the one
  // written above.
  EXPECT_EQ(size.value, 6u);
}

// WWIV 5's set-up writes config.json and no config.dat: its "datadir" is
// where networks.dat is, and nothing is printed.
TEST_F(NetworkRecords, ConfigJsonNamesTheDataDirectoryWhenConfigDatIsMissing) {
  struct Case {
    const char* what;
    std::string json;
    const char* networks_at;
  } cases[] = {
      {"relative with its separator", R"({"datadir": "data/"})", "data/networks.dat"},
      {"relative without one", R"({"config": {"datadir": "bbsdata"}})", "bbsdata/networks.dat"},
      {"DOS style", R"({"datadir": "DATA\\"})", "DATA/networks.dat"},
  };
  // The raw strings keep JSON's own escape: the two backslashes in the DOS style case are one
  // backslash once parsed, giving the directory DATA\.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    enter(Dialect::Dos);
    put("config.json", c.json);
    put(c.networks_at, encode_networks_dat({{"Named", "n/", 1}}, 100));
    net_networks_rec r;
    ASSERT_EQ(GetNetRec(run.network_data, r, 0), 0);
    EXPECT_EQ(r.name, "Named");
    EXPECT_EQ(platform.out, "");
    EXPECT_EQ(platform.err, "");
  }
  // An absolute data directory is taken as it stands.
  enter(Dialect::Dos);
  put("elsewhere/networks.dat", encode_networks_dat({{"Far", "f/", 1}}, 100));
  // bbs_ supplies the front of the path, so the data directory is absolute and must not be joined
  // to the current directory.
  put("config.json", R"({"datadir": ")" + bbs_ + R"(/elsewhere/"})");
  net_networks_rec r;
  ASSERT_EQ(GetNetRec(run.network_data, r, 0), 0);
  EXPECT_EQ(r.name, "Far");
  EXPECT_EQ(platform.out, "");
}

TEST_F(NetworkRecords, ConfigDatStillWinsOverConfigJson) {
  put("config.dat", encode_config_dat("dosdata", 5660));
  put("config.json", R"({"datadir": "data/"})");
  // Both data directories hold a networks.dat, so the name read tells which of the two config
  // files was followed.
  put("dosdata/networks.dat", encode_networks_dat({{"FromDat", "d/", 1}}, 100));
  put("data/networks.dat", encode_networks_dat({{"FromJson", "j/", 1}}, 100));
  net_networks_rec r;
  ASSERT_EQ(GetNetRec(run.network_data, r, 0), 0);
  EXPECT_EQ(r.name, "FromDat");
}

// A config.json that gives no data directory says why, then the old notice
// follows, and both only once however often networks.dat is looked for.
TEST_F(NetworkRecords, ConfigJsonWithoutADataDirectoryIsToldOnce) {
  // The value is missing and the object is never closed, so parsing fails and the search goes on
  // to the default directory.
  put("config.json", R"({"datadir": )");
  put("data/networks.dat", encode_networks_dat({{"WWIVnet", "net/", 1}}, 100));
  net_networks_rec r;
  ASSERT_EQ(GetNetRec(run.network_data, r, 0), 0);
  EXPECT_EQ(r.name, "WWIVnet");
  const std::string told = "config.json gives no data directory: not valid JSON\n" + std::string(kConfigNotice);
  EXPECT_EQ(platform.out, told);
  // This looks for networks.dat a second time and the call after it a third, yet the output must
  // still equal the single pair of notices.
  run.net_names.Init(run.network_data);
  ASSERT_EQ(GetNetRec(run.network_data, r, 0), 0);
  EXPECT_EQ(platform.out, told);
}

// Under --quiet the notice is trouble: standard error, and standard output
// stays empty for cron.
TEST_F(NetworkRecords, NoticesGoToStandardErrorWhenQuiet) {
  // Both flags are set, as the network data carries a quiet flag of its own beside the one in
  // screen.
  run.screen.quiet_run = true;
  run.network_data.quiet = true;
  put("data/networks.dat", encode_networks_dat({{"WWIVnet", "net/", 1}}, 100));
  net_networks_rec r;
  ASSERT_EQ(GetNetRec(run.network_data, r, 0), 0);
  run.net_names.Init(run.network_data);
  EXPECT_EQ(platform.out, "");
  // One notice only, although GetNetRec and Init each looked for networks.dat.
  EXPECT_EQ(platform.err, kConfigNotice);
}

// networks.json beside networks.dat gives the whole directory, which
// networks.dat holds cut at 68 characters and without its separator.
TEST_F(NetworkRecords, NetworksJsonGivesTheWholeDirectory) {
  // 98 characters, well beyond the 69-byte directory field. The cut at 68 falls among the b's, so
  // the directory from networks.dat would not exist.
  const std::string whole = "/srv/" + std::string(80, 'b') + "/net/wwivnet/";
  const std::string cut = whole.substr(0, 68);
  put("config.json", R"({"datadir": "data/"})");
  put("data/networks.dat", encode_networks_dat({{"WWIVnet", cut, 1}, {"FidoNet", "net/fido/", 2}}, 100));
  put("data/networks.json", R"({"networks": [{"type": "wwivnet", "name": "WWIVnet", "dir": ")" + whole +
                                R"(", "sysnum": 1}, {"name": "FidoNet", "dir": "net/fido"}]})");
  net_networks_rec r;
  ASSERT_EQ(GetNetRec(run.network_data, r, 0), 0);
  // The path from networks.json replaces the cut one in full; it already ends in a separator, so
  // none is added.
  EXPECT_EQ(r.dir, whole);
  EXPECT_EQ(r.sysnum, 1);
  ASSERT_EQ(GetNetRec(run.network_data, r, 1), 0);
  EXPECT_EQ(r.dir, "net/fido/");  // its separator added
  EXPECT_EQ(platform.out, "");
}

// networks.dat's directory when networks.json is missing (silently: WWIV 4
// writes none), or can't be used (with the reason).
TEST_F(NetworkRecords, NetworksJsonFallsBackToNetworksDat) {
  // Cut one short of the field's 69 bytes, leaving room for a NUL. It still has to gain a
  // separator, so filling the field is not what decides that.
  const std::string cut(68, 'c');
  struct Case {
    const char* what;
    std::optional<std::string> json;  // nothing: no file
    std::string dat_dir, dir, told;
  } cases[] = {
      {"missing", std::nullopt, "net/wwivnet/", "net/wwivnet/", ""},
      {"missing, the directory cut", std::nullopt, cut, cut + "/", ""},
      {"malformed", "{\"networks\": [", "net/wwivnet/", "net/wwivnet/",
       "data\\networks.json: not valid JSON. Using the directory in networks.dat.\n"},
      {"another name at the number", R"([{"name": "FidoNet", "dir": "net/fido/"}])", "net/wwivnet/", "net/wwivnet/",
       "data\\networks.json: network 0 is not named WWIVnet. Using the directory in networks.dat.\n"},
      {"too few networks", R"({"networks": []})", "net/wwivnet/", "net/wwivnet/",
       "data\\networks.json: no network 0. Using the directory in networks.dat.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    enter(Dialect::Dos);
    put("config.dat", encode_config_dat("data", 5660));
    put("data/networks.dat", encode_networks_dat({{"WWIVnet", c.dat_dir, 1}}, 100));
    // An empty optional writes no file, which must stay silent, while an unusable file is reported
    // with its reason. In both cases the record is still read with result 0.
    if (c.json) put("data/networks.json", *c.json);
    net_networks_rec r;
    ASSERT_EQ(GetNetRec(run.network_data, r, 0), 0);
    EXPECT_EQ(r.dir, c.dir);
    EXPECT_EQ(platform.out, c.told);
  }
}

TEST_F(NetworkRecords, NetworksJsonThatCannotBeReadSaysWhy) {
  put("config.dat", encode_config_dat("data", 5660));
  put("data/networks.dat", encode_networks_dat({{"WWIVnet", "net/", 1}}, 100));
  // A directory in the file's place makes reading fail with an error other than a missing file, so
  // the reason has to be told instead of being passed over in silence.
  std::filesystem::create_directory("data/networks.json");  // no file
  net_networks_rec r;
  ASSERT_EQ(GetNetRec(run.network_data, r, 0), 0);
  EXPECT_EQ(r.dir, "net/");
  EXPECT_EQ(platform.out, "Unable to read data\\networks.json: Is a directory. Using the directory in networks.dat.\n");
}

// networksfile names the .dat file; networks.json is looked for beside it.
TEST_F(NetworkRecords, NetworksJsonBesideTheNamedNetworksFile) {
  put("other/NETS.DAT", encode_networks_dat({{"WWIVnet", "short", 1}}, 100));
  // The list stands here without an enclosing networks object, and the name differs in case from
  // the one in networks.dat; both are accepted.
  put("other/networks.json", R"([{"name": "wwivnet", "dir": "/whole/"}])");
  run.network_data.gszNetworksDatPath = "other/NETS.DAT";
  net_networks_rec r;
  ASSERT_EQ(GetNetRec(run.network_data, r, 0), 0);
  EXPECT_EQ(r.dir, "/whole/");
}

// A length points to the other build when it is a multiple of that build's record size and not of
// its own. For Os2, 300 is three records of 100 and no multiple of 104, so there is a notice. 2600
// divides by both sizes and 250 by neither, so those lengths prove nothing and give nullptr.
TEST(RecordWidthNotice, NamesTheOtherBuildOnlyWhenTheLengthFitsItAlone) {
  struct Case {
    std::uint64_t length;
    Dialect dialect;
    const char* notice;
  } cases[] = {
      {100, Dialect::Os2, "networks.dat holds 100-byte records: run pakwash\n"},
      {300, Dialect::Os2, "networks.dat holds 100-byte records: run pakwash\n"},
      {104, Dialect::Os2, nullptr},
      {2600, Dialect::Os2, nullptr},  // 26 of one or 25 of the other
      {0, Dialect::Os2, nullptr},
      {250, Dialect::Os2, nullptr},
      {208, Dialect::Dos, "networks.dat holds 104-byte records: run pakwash2\n"},
      {104, Dialect::Dos, nullptr},  // network 0 reads right; the tail is a partial record
      {100, Dialect::Dos, nullptr},
      {2600, Dialect::Dos, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + (c.dialect == Dialect::Os2 ? " pakwash2" : " pakwash"));
    const char* notice = record_width_notice(c.length, c.dialect);
    // Null stands for no notice, and a std::string may not be built from a null pointer, so it is
    // turned into the word none on both sides before comparing.
    EXPECT_EQ(notice == nullptr ? std::string("none") : std::string(notice),
              c.notice == nullptr ? std::string("none") : std::string(c.notice));
  }
}

// A separator is added only to a directory that has none at its end: a backslash if the text
// already contains one, otherwise a slash. Empty text stays empty, since it means the current
// directory and a lone slash would turn it into the root.
TEST(NetworkDirectoryText, SeparatorIsAddedInTheDirectorysStyle) {
  EXPECT_EQ(with_separator(""), "");
  EXPECT_EQ(with_separator("net/"), "net/");
  EXPECT_EQ(with_separator("NET\\"), "NET\\");
  EXPECT_EQ(with_separator("/bbs/net/wwivne"), "/bbs/net/wwivne/");
  EXPECT_EQ(with_separator("NET\\WWIVNE"), "NET\\WWIVNE\\");
  EXPECT_EQ(with_separator("net"), "net/");
  EXPECT_FALSE(ends_with_separator(""));
  EXPECT_FALSE(ends_with_separator("net"));
  EXPECT_TRUE(ends_with_separator("net\\"));
}

}  // namespace
}  // namespace pakwash
