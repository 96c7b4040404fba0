/*
 * Checks how NetNamesList turns network names into numbers and back. Init fills the list from
 * networks.dat, Get reads a name by number, and GetNum finds a number by name, adding the name
 * when its second argument is 1. Most tests write config.dat and networks.dat first, call Init,
 * and then follow a sequence of look-ups in which each added name changes what later steps see.
 * The later tests cover names beyond the forty slots and the point where distinct numbers run out.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/netmisc.h"
#include "tests/support/run_fixture.h"
#include "tools/bbs_tree.h"

namespace pakwash {
namespace {

using testing::RunFixture;
using tools::encode_config_dat;
using tools::encode_networks_dat;
using tools::NetworkEntry;

// Builds networks whose names tell their position, such as Net0 with directory n0\, so that a test
// can check a number against the name found there.
std::vector<NetworkEntry> numbered_networks(int count) {
  std::vector<NetworkEntry> networks;
  for (int i = 0; i < count; ++i) networks.push_back({"Net" + std::to_string(i), "n" + std::to_string(i) + "\\", 1});
  return networks;
}

class NetNameList : public RunFixture {
 protected:
  // Writes both files in matching sizes: width 100 goes with a 5660-byte config.dat, and another
  // width with 5672. The width must fit the dialect in force, so a test that wants 104 calls
  // enter(Dialect::Os2) first, as enter also starts over.
  void write_networks(const std::vector<NetworkEntry>& networks, std::size_t width = 100) {
    put("config.dat", encode_config_dat("data", width == 100 ? 5660 : 5672));
    put("data/networks.dat", encode_networks_dat(networks, width));
  }
  NetNamesList list_;
};

const std::vector<NetworkEntry> kThree = {{"WWIVnet", "net\\", 1}, {"WWIVLink", "link\\", 2}, {"IceNET", "ice\\", 3}};

TEST_F(NetNameList, InitTakesTheNamesInNetworkOrder) {
  write_networks(kThree);
  EXPECT_EQ(list_.Init(run.network_data), 0);
  struct Case {
    int number;
    const char* name;  // nullptr: no name
  } cases[] = {{0, "WWIVnet"}, {1, "WWIVLink"}, {2, "IceNET"}, {3, nullptr},
               {5, nullptr},   {-1, nullptr},   {39, nullptr}, {65535, nullptr}};
  // 39 is within the slots but holds no name, while 65535 and -1 lie outside them; all of them
  // must give nullptr.
  for (const Case& c : cases) {
    const char* got = list_.Get(c.number);
    if (c.name == nullptr) {
      EXPECT_EQ(got, nullptr) << c.number;
    } else {
      ASSERT_NE(got, nullptr) << c.number;
      EXPECT_STREQ(got, c.name) << c.number;
    }
  }
}

TEST_F(NetNameList, LookUpsWithAndWithoutAdding) {
  write_networks(kThree);
  list_.Init(run.network_data);
  // In order: each step sees what the steps before it added.
  struct Step {
    const char* name;
    int add;
    int number;
  } steps[] = {
      {"wwivnet", 0, 0},   {"WWIVNET", 0, 0},   {"wwivlink", 1, 1},   {"WWIV", 0, -1},
      {"WWIVnetX", 0, -1}, {"", 0, -1},         {"FooBarNet", 0, -1}, {"FooBarNet", 1, 3},
      {"foobarnet", 1, 3}, {"FOOBARNET", 0, 3}, {"Other", 1, 4},      {"icenet", 1, 2},
  };
  // Comparison ignores case but needs the whole name, so WWIV and WWIVnetX both miss WWIVnet.
  // Adding is a look-up first: icenet with add=1 returns the existing 2, and only a name not found
  // takes the next free number.
  for (const Step& s : steps) EXPECT_EQ(list_.GetNum(s.name, s.add), s.number) << s.name << " add=" << s.add;
  ASSERT_NE(list_.Get(3), nullptr);
  EXPECT_STREQ(list_.Get(3), "FooBarNet");  // kept as first written
  EXPECT_STREQ(list_.Get(4), "Other");
  EXPECT_EQ(list_.Get(5), nullptr);
}

TEST_F(NetNameList, FirstEqualSlotWins) {
  write_networks({{"Alpha", "a\\", 1}, {"alpha", "b\\", 1}, {"Beta", "c\\", 1}});
  list_.Init(run.network_data);
  EXPECT_EQ(list_.GetNum("ALPHA", 0), 0);
  EXPECT_EQ(list_.GetNum("beta", 0), 2);
}

TEST_F(NetNameList, WideRecordsOfTheSecondBuild) {
  enter(Dialect::Os2);
  write_networks(kThree, 104);
  list_.Init(run.network_data);
  EXPECT_STREQ(list_.Get(2), "IceNET");
  EXPECT_EQ(list_.Get(3), nullptr);
}

TEST_F(NetNameList, MissingNetworksDatGivesAnEmptyList) {
  EXPECT_EQ(list_.Init(run.network_data), 0);
  EXPECT_EQ(list_.Get(0), nullptr);
  EXPECT_EQ(list_.GetNum("WWIVnet", 0), -1);
  EXPECT_EQ(list_.GetNum("WWIVnet", 1), 0);
  // The config.dat notice comes first because the data directory has to be settled before the path
  // of networks.dat can be built. The look-ups above print nothing.
  const std::string config_notice = "Unable to open CONFIG.DAT.  Assuming data dir is './data'\n";
  const std::string networks_notice = "Unable to open networks.dat as 'data\\networks.dat'.\n";
  EXPECT_EQ(platform.out, config_notice + networks_notice);
  // A start-up locates the file twice: once for the record, once for the
  // names. The missing config.dat is told once in a run.
  net_networks_rec r;
  GetNetRec(run.network_data, r, 0);
  EXPECT_EQ(platform.out, config_notice + networks_notice + networks_notice);
}

TEST_F(NetNameList, InitStartsOverAndIgnoresAPartialRecord) {
  write_networks(kThree);
  list_.Init(run.network_data);
  list_.GetNum("Added", 1);
  auto dat = encode_networks_dat({{"Only", "o\\", 1}, {"Partial", "p\\", 1}}, 100);
  // 150 bytes hold one whole 100-byte record and half of the second, so Partial must not become
  // network 1.
  dat.resize(150);
  put("data/networks.dat", dat);
  list_.Init(run.network_data);
  EXPECT_STREQ(list_.Get(0), "Only");
  EXPECT_EQ(list_.Get(1), nullptr);
  EXPECT_EQ(list_.GetNum("Added", 0), -1);
  // Number 1 is free again: the second Init dropped the three old names and Added, which had
  // number 3.
  EXPECT_EQ(list_.GetNum("Partial", 1), 1);
}

TEST_F(NetNameList, ClearEmptiesEverything) {
  write_networks(kThree);
  list_.Init(run.network_data);
  list_.GetNum("Added", 1);
  list_.clear();
  EXPECT_EQ(list_.Get(0), nullptr);
  EXPECT_EQ(list_.GetNum("WWIVnet", 0), -1);
  // Numbering restarts at 0 after clear, where the same name had been given 3 before it.
  EXPECT_EQ(list_.GetNum("Added", 1), 0);
}

// A 41st name: it may not take a listed network's number, nor 65535 (which
// patterns read as "any network"), and two such names must stay apart.
TEST_F(NetNameList, NamesAddedBeyondTheSlots) {
  write_networks(kThree);
  list_.Init(run.network_data);
  // Fills the free slots 3 to 39, so that the next new name is the first without a slot.
  for (int i = 3; i < NetNamesList::kSlots; ++i) {
    ASSERT_EQ(list_.GetNum(("Add" + std::to_string(i)).c_str(), 1), i);
  }
  struct Step {
    const char* name;
    int add;
    int number;
  } steps[] = {
      {"Extra1", 0, -1}, {"Extra1", 1, 40}, {"EXTRA1", 1, 40}, {"Extra2", 1, 41},
      {"extra1", 0, 40}, {"add39", 1, 39},  {"WWIVnet", 1, 0}, {"Extra3", 1, 42},
  };
  for (const Step& s : steps) EXPECT_EQ(list_.GetNum(s.name, s.add), s.number) << s.name;
  EXPECT_STREQ(list_.Get(39), "Add39");
  EXPECT_STREQ(list_.Get(40), "Extra1");
  EXPECT_STREQ(list_.Get(41), "Extra2");
  // Extra3 took 42, so 43 is the first number not yet given out.
  EXPECT_EQ(list_.Get(43), nullptr);
}

TEST_F(NetNameList, MoreThanFortyNetworks) {
  // The networks are numbered 0 to 44, five more than the slots can hold.
  write_networks(numbered_networks(45));
  list_.Init(run.network_data);
  EXPECT_STREQ(list_.Get(39), "Net39");
  EXPECT_EQ(list_.Get(40), nullptr);
  EXPECT_EQ(list_.Get(44), nullptr);
  EXPECT_EQ(list_.GetNum("net39", 0), 39);
  EXPECT_EQ(list_.GetNum("Net42", 0), -1);  // no slot holds it
  // Numbers 40 to 44 belong to the networks without a slot: added names
  // start after them.
  EXPECT_EQ(list_.GetNum("Net42", 1), 45);
  EXPECT_EQ(list_.GetNum("Unknown", 1), 46);
  // The added Net42 keeps 45 and is found whatever its case, rather than being added again as 47.
  EXPECT_EQ(list_.GetNum("NET42", 1), 45);
  EXPECT_STREQ(list_.Get(45), "Net42");
  EXPECT_EQ(list_.Get(47), nullptr);
}

TEST_F(NetNameList, DistinctNumbersRunOutBelowAnyNetwork) {
  write_networks(kThree);
  list_.Init(run.network_data);
  std::set<int> seen;
  int last = 0;
  // The counter starts at 3 because the three listed networks hold 0 to 2, so each new name should
  // get exactly i.
  for (int i = 3; i <= 65534; ++i) {
    last = list_.GetNum(("N" + std::to_string(i)).c_str(), 1);
    ASSERT_EQ(last, i);
    seen.insert(last);
  }
  // 3 to 65534 inclusive is 65532 numbers, none given twice.
  EXPECT_EQ(seen.size(), 65532u);
  // Past the last distinct number every further name shares 65534; none
  // ever gets 65535 or -1.
  EXPECT_EQ(list_.GetNum("Latecomer", 1), 65534);
  EXPECT_EQ(list_.GetNum("Another", 1), 65534);
  EXPECT_STREQ(list_.Get(65534), "N65534");
  // A name that only shares 65534 is not stored: Get still shows N65534 there, and a look-up
  // without adding does not find Latecomer.
  EXPECT_EQ(list_.GetNum("Latecomer", 0), -1);
}

TEST_F(NetNameList, TheNextRunStartsWithAListOfItsOwn) {
  write_networks(kThree);
  run.net_names.Init(run.network_data);
  run.net_names.GetNum("Added", 1);
  // Replacing the whole context stands for the start of the next run. The platform is kept, but
  // neither the names read from the file nor the added one may carry over.
  run = RunContext{platform, Dialect::Dos};
  EXPECT_EQ(run.net_names.Get(0), nullptr);
  EXPECT_EQ(run.net_names.GetNum("Added", 0), -1);
}

}  // namespace
}  // namespace pakwash
