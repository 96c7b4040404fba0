// The start-up that pakwash and paktool check share: what goes into the run
// from the environment, the command line, the profile and networks.dat, and
// the names a run tries for its packet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/pass/run_setup.h"
#include "tests/support/run_fixture.h"
#include "tools/bbs_tree.h"

namespace pakwash {
namespace {

// Each test puts its files in place first and calls set_up after, because set_up_run reads the
// profile and the network data during that call and leaves the results in run.
class RunSetupTest : public testing::RunFixture {
 protected:
  // config.dat naming "data", and networks.dat with WWIVnet (0, net/) and
  // WWIVLink (1, link, written without its separator).
  void write_network_data() {
    put("config.dat", tools::encode_config_dat("data", 5660));
    put("data/networks.dat", tools::encode_networks_dat({{"WWIVnet", "net/", 1}, {"WWIVLink", "link", 2}}, 100));
  }
  // The program name goes in front, so the arguments stand from index 1 on as in a real argv.
  RunSetup set_up(std::vector<const char*> args) {
    args.insert(args.begin(), "pakwash");
    return set_up_run(run, read_command_line(static_cast<int>(args.size()), args.data()));
  }
};

TEST_F(RunSetupTest, NetworkComesFromWwivNetThenTheCommandLine) {
  write_network_data();
  put("wwiv.ini", "[pakwash]\r\n");
  platform.env["WWIV_NET"] = "1";
  set_up({});
  EXPECT_EQ(run.ActiveNetwork, 1);
  EXPECT_EQ(run.net.name, "WWIVLink");

  // Only the run is made afresh. The platform still has WWIV_NET set to 1, so the 0 that follows
  // shows that ".0" outranks the environment.
  run = RunContext{platform, Dialect::Dos};
  set_up({".0"});
  EXPECT_EQ(run.ActiveNetwork, 0);
  EXPECT_EQ(run.net.name, "WWIVnet");
  EXPECT_EQ(run.net.dir, "net/");
  EXPECT_STREQ(run.net_names.Get(1), "WWIVLink");
}

// With "-p12" the section is pakwash-12, so strip reads "bell" and not the "tag" of the plain
// section.
TEST_F(RunSetupTest, TheProfileNumberPicksTheSectionAndTheDelayIsTaken) {
  write_network_data();
  put("wwiv.ini", "[pakwash]\r\nstrip=tag\r\n[pakwash-12]\r\nstrip=bell\r\n");
  const RunSetup setup = set_up({"-p12", "-s50"});
  EXPECT_EQ(setup.section, "pakwash-12");
  EXPECT_EQ(run.pass, 12);
  EXPECT_EQ(run.speed, 50);
  EXPECT_STREQ(run.ini.Get("strip"), "bell");
  EXPECT_FALSE(setup.profile_refused);
  EXPECT_FALSE(setup.directory_without_separator);
}

TEST_F(RunSetupTest, ARefusedProfileStopsBeforeTheNetworkData) {
  write_network_data();
  // A directory under the profile's name cannot be read as a file. The network data is complete,
  // so an empty network name can only mean that set-up stopped before it.
  std::filesystem::create_directory("wwiv.ini");
  const RunSetup setup = set_up({});
  EXPECT_TRUE(setup.profile_refused);
  EXPECT_TRUE(run.net.name.empty()) << "networks.dat is not read";
  EXPECT_EQ(run.net_names.Get(0), nullptr);
}

TEST_F(RunSetupTest, ANetworkDirectoryWrittenWithoutItsSeparatorIsReadWithOne) {
  write_network_data();
  put("wwiv.ini", "[pakwash]\r\n");
  EXPECT_FALSE(set_up({".1"}).directory_without_separator);
  EXPECT_EQ(run.net.dir, "link/");
}

// An empty name becomes local.net. Only the last part of a path is lowered, so SPOOL keeps its
// capitals. A name without an extension is tried with ".net" too, and there the current directory
// comes before the network's. An absolute path never gets the network directory in front.
TEST_F(RunSetupTest, PacketNamesAreTriedInTheDriversOrder) {
  run.net.dir = "net/";
  const struct {
    std::string name;
    std::vector<std::string> expected;
  } cases[] = {
      {"", {"net/local.net", "local.net"}},
      {"SPOOL/LOCAL.NET", {"net/SPOOL/local.net", "SPOOL/local.net"}},
      {"Packet", {"net/packet", "packet", "packet.net", "net/packet.net"}},
      {"/abs/Pkt", {"/abs/pkt", "/abs/pkt.net"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(packet_names(run, c.name), c.expected);
  }
}

}  // namespace
}  // namespace pakwash
