// A WWIV 5 tree as WWIV 5's own programs leave it, end to end with both
// executables: config.json without config.dat, networks.json beside
// networks.dat with the whole directory that networks.dat cuts, DOS-layout
// directory names on a lower-case disk, the other build's networks.dat, and
// the command line that network2 gives a line of epreproc.net.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/bbs_fixture.h"

namespace pakwash::testing {
namespace {

namespace fs = std::filesystem;
using tools::NetworkEntry;
using tools::PacketRecord;
using tools::TreeOptions;

std::vector<PacketRecord> ringing_records() {
  return {tools::text_record(3, 0, 1, 10, tools::text_body("", "Hello", "Sysop #1 @10", "ding\a dong\a\r\n")),
          tools::text_record(2, 0, 5, 20, tools::text_body("", "Mail", "User #5 @20", "\aurgent\r\n"))};
}

// The same records with their bells stripped: what a wash with strip=bell
// makes of them.
std::vector<std::uint8_t> washed_packet() {
  return tools::encode_packet(
      {tools::text_record(3, 0, 1, 10, tools::text_body("", "Hello", "Sysop #1 @10", "ding dong\r\n")),
       tools::text_record(2, 0, 5, 20, tools::text_body("", "Mail", "User #5 @20", "urgent\r\n"))});
}

std::string copy_ini() {
  return ini_section("pakwash", {"version=2.14", "strip=bell", "fixwwiv=no", "logfile=pakwash.log"});
}

// Every file under a directory with its bytes, by path relative to it.
std::map<std::string, std::vector<std::uint8_t>> files_under(const std::string& root) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    files[relative + (entry.is_directory() ? "/" : "")] =
        entry.is_regular_file() ? tools::read_file(entry.path().string()) : std::vector<std::uint8_t>{};
  }
  return files;
}

// The paths that a run made, changed or removed.
std::vector<std::string> changed(const std::map<std::string, std::vector<std::uint8_t>>& before,
                                 const std::map<std::string, std::vector<std::uint8_t>>& after) {
  std::vector<std::string> paths;
  for (const auto& [path, bytes] : after) {
    const auto was = before.find(path);
    if (was == before.end() || was->second != bytes) paths.push_back(path);
  }
  for (const auto& [path, bytes] : before) {
    if (after.count(path) == 0) paths.push_back(path);
  }
  return paths;
}

class Wwiv5TreeE2E : public BbsTest {
 protected:
  std::size_t width() const { return GetParam().os2_records ? 104 : 100; }
  std::size_t other_width() const { return GetParam().os2_records ? 100 : 104; }

  // A run in another directory than the fixture's tree.
  CommandResult run_in(const std::string& directory, const std::vector<std::string>& args) {
    CommandOptions options;
    options.directory = directory;
    options.unset_env.push_back("WWIV_NET");
    std::vector<std::string> argv = {GetParam().executable};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, options);
  }
};

// WWIV 5's set-up writes config.json and no config.dat: the data directory
// comes from it, and nothing is printed, quiet or not.
TEST_P(Wwiv5TreeE2E, ConfigJsonWithoutConfigDat) {
  for (const bool quiet : {true, false}) {
    SCOPED_TRACE(quiet ? "--quiet" : "not quiet");
    tools::remove_tree(root_);
    fs::create_directories(root_);
    TreeOptions options;
    options.ini = copy_ini();
    options.with_config_dat = false;
    options.with_config_json = true;
    options.networks = {{"WWIVnet", "net/wwivnet/", 1}};
    options.records = ringing_records();
    options.packet_name = "local.net";
    make_tree(options);
    const CommandResult r = run(quiet ? std::vector<std::string>{"--quiet"} : std::vector<std::string>{});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bytes("net/wwivnet/local.net"), washed_packet());
    EXPECT_EQ(r.out, "");
    if (quiet) {
      EXPECT_EQ(r.err, "");
    }
  }
}

// Neither config.dat nor config.json: the old notice, once, on standard
// error under --quiet so that cron's standard output stays empty.
TEST_P(Wwiv5TreeE2E, NoDataDirectoryIsToldOnceOnStandardErrorWhenQuiet) {
  TreeOptions options;
  options.ini = copy_ini();
  options.with_config_dat = false;
  options.records = ringing_records();
  make_tree(options);
  const CommandResult r = run({"--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Unable to open CONFIG.DAT.  Assuming data dir is './data'\n");
  EXPECT_EQ(bytes("net/LOCAL.NET"), washed_packet());
}

// A BBS directory of 100 characters: networks.dat holds the network
// directory cut at 68 characters without its separator, as WWIV cuts it, and
// networks.json the whole path. The run washes the packet in the whole
// directory, prints nothing under --quiet, and writes nothing outside the
// network directory, whether it finds the packet itself or is given it.
TEST_P(Wwiv5TreeE2E, LongBbsPathCutInNetworksDat) {
  const std::string base = fs::canonical(root_).string() + "/";
  ASSERT_LT(base.size(), 90u);
  const std::string bbs = base + std::string(100 - base.size(), 'b');
  ASSERT_EQ(bbs.size(), 100u);
  const std::string net_dir = bbs + "/net/wwivnet/";
  const std::string cut = net_dir.substr(0, 68);
  for (const bool by_name : {false, true}) {
    SCOPED_TRACE(by_name ? "packet given by name" : "packet found");
    tools::remove_tree(root_);
    fs::create_directories(bbs);
    TreeOptions options;
    options.os2_records = GetParam().os2_records;
    options.ini = copy_ini();
    options.with_config_dat = false;
    options.with_config_json = true;
    options.with_networks_json = true;
    options.networks = {{"WWIVnet", cut, 1, net_dir}};
    options.records = ringing_records();
    options.packet_name = "local.net";
    tools::write_tree(bbs, options);
    const auto before = files_under(root_);

    const CommandResult r = run_in(
        bbs, by_name ? std::vector<std::string>{"--quiet", net_dir + "local.net"} : std::vector<std::string>{"-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tools::read_file(net_dir + "local.net"), washed_packet());
    const std::string inside = fs::relative(net_dir, root_).string() + "/";
    for (const std::string& path : changed(before, files_under(root_))) {
      EXPECT_EQ(path.rfind(inside, 0), 0u) << path;
    }
    EXPECT_TRUE(fs::exists(net_dir + "pakwash.log"));
  }
}

// The same cut directory without networks.json: the directory gets its
// separator, names no directory that exists, and the run finds no packet
// there. It ends without a file written anywhere: not beside the directory
// under a longer name, not in the BBS directory.
TEST_P(Wwiv5TreeE2E, CutDirectoryWithoutNetworksJsonWritesNothingBesideIt) {
  const std::string base = fs::canonical(root_).string() + "/";
  const std::string bbs = base + std::string(100 - base.size(), 'b');
  const std::string net_dir = bbs + "/net/wwivnet/";
  const std::string cut = net_dir.substr(0, 68);
  fs::create_directories(bbs);
  TreeOptions options;
  options.os2_records = GetParam().os2_records;
  options.ini = copy_ini();
  options.networks = {{"WWIVnet", cut, 1, net_dir}};
  options.records = ringing_records();
  options.packet_name = "local.net";
  tools::write_tree(bbs, options);
  const auto before = files_under(root_);

  const CommandResult r = run_in(bbs, {"--quiet"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Unable to open local.net"), std::string::npos) << r.err;
  EXPECT_EQ(changed(before, files_under(root_)), std::vector<std::string>{});

  // Given the packet by name, the run's own files go into the directory as
  // networks.dat names it with its separator, which does not exist: they
  // can't be made, and nothing is made beside it either.
  const CommandResult named = run_in(bbs, {"--quiet", net_dir + "local.net"});
  for (const std::string& path : changed(before, files_under(root_))) {
    EXPECT_EQ(path.rfind(fs::relative(net_dir, root_).string() + "/", 0), 0u) << path << "\n" << named.err;
  }
  EXPECT_FALSE(fs::exists(cut + "pakwash.log"));
  EXPECT_FALSE(fs::exists(cut + "check.net"));
}

// networks.json that can't be used: networks.dat's directory, and the reason
// on standard error under --quiet. A missing one is no trouble.
TEST_P(Wwiv5TreeE2E, NetworksJsonFallbacks) {
  struct Case {
    const char* what;
    const char* json;  // nullptr: no file
    std::string err;
  } cases[] = {
      {"missing", nullptr, ""},
      {"malformed", "{\"networks\": [{\"name\": \"WWIVnet\", \"dir\": ",
       "data\\networks.json: not valid JSON. Using the directory in networks.dat.\n"},
      {"out of step", "{\"networks\": [{\"name\": \"FidoNet\", \"dir\": \"/nowhere/\"}]}",
       "data\\networks.json: network 0 is not named WWIVnet. Using the directory in networks.dat.\n"},
      {"empty", "", "data\\networks.json: not valid JSON. Using the directory in networks.dat.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tools::remove_tree(root_);
    fs::create_directories(root_);
    TreeOptions options;
    options.ini = copy_ini();
    options.networks = {{"WWIVnet", "net/", 1}};
    options.records = ringing_records();
    make_tree(options);
    if (c.json) tools::write_file(path("data/networks.json"), std::string(c.json));
    const CommandResult r = run({"--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(bytes("net/LOCAL.NET"), washed_packet());
  }
}

// DOS-layout names (NET\WWIVNET\, DATA\) on a disk whose directories are in
// lower case: every directory of the path is found as DOS would find it, and
// the run's own files go beside the packet, in the directory that is there,
// without a second one in capitals.
TEST_P(Wwiv5TreeE2E, DosLayoutDirectoriesOnALowerCaseDisk) {
  // The packet found in the network's directory, and given in DOS form.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--quiet"}, std::vector<std::string>{"--quiet", "NET\\WWIVNET\\LOCAL.NET"}}) {
    SCOPED_TRACE(args.back());
    tools::remove_tree(root_);
    fs::create_directories(root_);
    TreeOptions options;
    options.ini = copy_ini();
    options.with_config_dat = false;
    options.networks = {{"WWIVnet", "net/wwivnet/", 1}};
    options.records = ringing_records();
    options.packet_name = "local.net";
    make_tree(options);
    tools::write_file(path("config.dat"), tools::encode_config_dat("DATA\\", GetParam().os2_records ? 5672 : 5660));
    tools::write_file(path("data/networks.dat"),
                      tools::encode_networks_dat({{"WWIVnet", "NET\\WWIVNET\\", 1}}, width()));
    const auto before = files_under(root_);

    const CommandResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(bytes("net/wwivnet/local.net"), washed_packet());
    EXPECT_TRUE(exists("net/wwivnet/pakwash.log"));
    EXPECT_FALSE(exists("NET"));
    for (const std::string& changed_path : changed(before, files_under(root_))) {
      EXPECT_EQ(changed_path.rfind("net/wwivnet/", 0), 0u) << changed_path;
    }
  }
}

// networks.dat in the other build's record width is named, and on standard
// error under --quiet.
TEST_P(Wwiv5TreeE2E, NetworksDatOfTheOtherWidthIsNamed) {
  const bool os2 = GetParam().os2_records;
  TreeOptions options;
  options.ini = copy_ini();
  options.records = ringing_records();
  make_tree(options);
  // pakwash2 finds no network in one 100-byte record; pakwash reads network
  // 0 of a 104-byte file right, so it is told only from two records on.
  std::vector<NetworkEntry> networks = {{"WWIVnet", "net/", 1}};
  if (!os2) networks.push_back({"FidoNet", "fido/", 2});
  tools::write_file(path("data/networks.dat"), tools::encode_networks_dat(networks, other_width()));
  const std::string notice = os2 ? "networks.dat holds 100-byte records: run pakwash\n"
                                 : "networks.dat holds 104-byte records: run pakwash2\n";

  CommandResult r = run({});
  EXPECT_EQ(r.out.rfind(notice, 0), 0u) << r.out;
  r = run({"--quiet"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind(notice, 0), 0u) << r.err;
  if (os2) {
    EXPECT_EQ(r.status, 1);  // no network, so no packet
  } else {
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// network2 runs each line of epreproc.net through the shell with " .N"
// appended: "pakwash --quiet" becomes "pakwash --quiet .1", which works on
// network 1.
TEST_P(Wwiv5TreeE2E, LineOfEpreprocWithTheNetworkAppended) {
  TreeOptions options;
  options.ini = copy_ini();
  options.with_config_dat = false;
  options.with_config_json = true;
  options.with_networks_json = true;
  options.networks = {{"WWIVnet", "net/wwivnet/", 1}, {"FidoNet", "net/fido/", 2}};
  options.records = ringing_records();
  options.packet_name = "local.net";
  make_tree(options);
  const std::vector<std::uint8_t> unwashed = bytes("net/wwivnet/local.net");
  tools::write_file(path("net/fido/local.net"), unwashed);

  for (const std::string& line : {"'" + std::string(GetParam().executable) + "' --quiet",
                                  "'" + std::string(GetParam().executable) + "' -q local.net"}) {
    SCOPED_TRACE(line);
    tools::write_file(path("net/fido/local.net"), unwashed);
    CommandOptions command;
    command.directory = root_;
    command.unset_env.push_back("WWIV_NET");
    const CommandResult r = run_command({"/bin/sh", "-c", line + " .1"}, command);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(bytes("net/fido/local.net"), washed_packet());
    EXPECT_EQ(bytes("net/wwivnet/local.net"), unwashed);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, Wwiv5TreeE2E, ::testing::ValuesIn(kBuilds), build_name);

}  // namespace
}  // namespace pakwash::testing
