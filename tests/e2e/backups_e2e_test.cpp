// Packet backups end to end, on both executables: the runs of two networks
// started together (in one second, as a rule, so that their generators draw
// the same numbers) both leave their backups; a backup has its packet's
// permission bits; backupkeep=N keeps the newest N of the network's backups
// and leaves everything else in TEMP alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/bbs_fixture.h"
#include "tests/e2e/e2e_helpers.h"

namespace pakwash::testing {
namespace {

// Runs the program on a tree of two networks and judges its backups by what the files in TEMP
// hold, not by what they are called. A test calls tree() first, since that writes the profile and
// makes TEMP, then puts a LOCAL.NET in a network's directory before it calls run_network(). temp()
// lists what is there afterwards, and the tests compare the contents with the packets they kept in
// memory.
class BackupsE2E : public BbsTest {
 protected:
  void tree(const Lines& ini) {
    TreeOptions options;
    options.ini = ini_section("pakwash", ini);
    options.networks = {{"One", "net1/", 1}, {"Two", "net2/", 2}};
    make_tree(options);
    std::filesystem::create_directories(path("TEMP"));
  }
  // The number is a position in tree()'s list, counted from zero: 0 becomes ".0" and works on
  // net1/, 1 on net2/.
  CommandResult run_network(int network) {
    CommandOptions options;
    options.timeout = std::chrono::milliseconds(30000);
    return run({"-s0", "." + std::to_string(network)}, options);
  }
  std::set<std::string> temp() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path("TEMP")))
      names.insert(entry.path().filename().string());
    return names;
  }
};

TEST_P(BackupsE2E, TwoNetworksBackingUpTogetherKeepBothBackupsWithTheirPacketsBits) {
  tree({"version=2.14", "strip=ansi", "autobackup=yes", "allusers=15"});
  const Bytes one = tools::encode_packet(traffic(30, 1));
  const Bytes two = tools::encode_packet(traffic(40, 2));
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    // TEMP starts each round empty, so the two names counted below can only come from this round.
    std::filesystem::remove_all(path("TEMP"));
    std::filesystem::create_directories(path("TEMP"));
    tools::write_file(path("net1/LOCAL.NET"), one);
    tools::write_file(path("net2/LOCAL.NET"), two);
    // The two modes differ, so a backup that took the other packet's bits would show.
    ASSERT_EQ(::chmod(path("net1/LOCAL.NET").c_str(), 0600), 0);
    ASSERT_EQ(::chmod(path("net2/LOCAL.NET").c_str(), 0640), 0);
    // Each thread writes one result, and both are read only after the joins.
    CommandResult a, b;
    std::thread first([&] { a = run_network(0); });
    std::thread second([&] { b = run_network(1); });
    first.join();
    second.join();
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    const std::set<std::string> names = temp();
    ASSERT_EQ(names.size(), 2u);
    // Contents and mode are compared as pairs in a set, as it is not known which name belongs to
    // which network. The mask drops the file type: 0100600 becomes 0600.
    std::set<std::pair<Bytes, unsigned>> backups;
    for (const std::string& name : names) {
      struct stat st {};
      ASSERT_EQ(::stat(path("TEMP/" + name).c_str(), &st), 0);
      backups.insert({bytes("TEMP/" + name), st.st_mode & 07777});
    }
    EXPECT_EQ(backups, (std::set<std::pair<Bytes, unsigned>>{{one, 0600u}, {two, 0640u}}));
  }
}

TEST_P(BackupsE2E, BackupkeepKeepsTheNewestOfTheNetworksBackupsAndNothingElseGoes) {
  tree({"version=2.14", "strip=ansi", "autobackup=yes", "backupkeep=2", "allusers=15"});
  // Written before the first run, so that it is there whenever old backups are removed.
  tools::write_file(path("TEMP/notes.txt"), std::string("the sysop's"));
  std::vector<Bytes> packets;
  std::set<std::string> others;
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    packets.push_back(tools::encode_packet(traffic(10 + static_cast<std::size_t>(i), 10 + i)));
    tools::write_file(path("net1/LOCAL.NET"), packets.back());
    // Other files in TEMP, named as no backup can be (numbers run to 9999).
    tools::write_file(path("TEMP/pbak" + std::to_string(10000 + i) + ".NET"), std::string("not a name of ours"));
    others.insert("pbak" + std::to_string(10000 + i) + ".NET");
    ASSERT_EQ(run_network(0).status, 0);
  }
  std::set<Bytes> kept;
  // Counted apart from the set, which would merge two backups with equal contents and hide one too
  // many.
  std::size_t backups = 0;
  for (const std::string& name : temp()) {
    if (name == "notes.txt" || others.count(name) != 0) continue;
    ++backups;
    kept.insert(bytes("TEMP/" + name));
  }
  EXPECT_EQ(backups, 2u);
  // Five runs with backupkeep=2 leave the packets of the last two, i = 3 and i = 4.
  EXPECT_EQ(kept, (std::set<Bytes>{packets[3], packets[4]}));
  EXPECT_EQ(text("TEMP/notes.txt"), "the sysop's");
  for (const std::string& name : others) EXPECT_TRUE(std::filesystem::exists(path("TEMP/" + name))) << name;
}

INSTANTIATE_TEST_SUITE_P(Builds, BackupsE2E, ::testing::ValuesIn(kBuilds), build_name);

}  // namespace
}  // namespace pakwash::testing
