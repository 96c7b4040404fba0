// The owner, group and permission bits of the files a run replaces, end to
// end on both executables: a root run (the tests run as root) over a packet
// of another user with mode 0600 leaves it that user's and 0600, and so does
// paktool restore, for the packet and the check file; a run that can't give
// the new packet the owner (another user's packet, washed by a plain user
// who may write it) replaces nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/bbs_fixture.h"
#include "tests/e2e/e2e_helpers.h"
#include "tests/support/run_command.h"

namespace pakwash::testing {
namespace {

constexpr uid_t kBbsUser = 4321;
constexpr gid_t kBbsGroup = 4322;

const Lines kCopying = {"version=2.14", "strip=bell", "fixwwiv=no", "allusers=15", "logfile=pakwash.log"};

std::vector<PacketRecord> mail() { return posts_and_ssms(9); }

struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

class OwnersE2E : public BbsTest {
 protected:
  void SetUp() override {
    BbsTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    TreeOptions options;
    options.ini = ini_section("pakwash", kCopying);
    options.records = mail();
    make_tree(options);
    give_away("net/LOCAL.NET");
  }
  void give_away(const std::string& relative) {
    ASSERT_EQ(::chown(path(relative).c_str(), kBbsUser, kBbsGroup), 0);
    ASSERT_EQ(::chmod(path(relative).c_str(), 0600), 0);
  }
  void expect_bbs_owned(const std::string& relative) {
    SCOPED_TRACE(relative);
    const struct stat st = stat_of(path(relative));
    EXPECT_EQ(st.st_uid, kBbsUser);
    EXPECT_EQ(st.st_gid, kBbsGroup);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
};

TEST_P(OwnersE2E, ARootRunOverAnotherUsersPrivatePacketLeavesItTheirsAndPrivate) {
  const Bytes before = bytes("net/LOCAL.NET");
  const CommandResult r = run({"-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(bytes("net/LOCAL.NET"), before) << "the pass must rewrite the packet";
  expect_bbs_owned("net/LOCAL.NET");
}

// The check file and the log that a root run makes new in the BBS user's
// network directory are that user's, and no more readable than the packet.
TEST_P(OwnersE2E, FilesARootRunMakesNewTakeTheDirectorysOwnerAndNoWiderBitsThanThePacket) {
  ASSERT_EQ(::chown(path("net").c_str(), kBbsUser, kBbsGroup), 0);
  ASSERT_FALSE(exists("net/check.net"));
  ASSERT_FALSE(exists("net/pakwash.log"));
  const CommandResult r = run({"-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_bbs_owned("net/check.net");
  expect_bbs_owned("net/pakwash.log");
  expect_bbs_owned("net/LOCAL.NET");
}

TEST_P(OwnersE2E, RestoreLeavesThePacketAndTheCheckFileTheirsAndPrivate) {
  ASSERT_EQ(run({"-q"}).status, 0);
  give_away("net/check.net");
  CommandOptions options;
  options.directory = root_;
  const CommandResult restore =
      run_command({PAKTOOL_EXE, "restore", "net/check.net", "1", "--to", "net/LOCAL.NET"}, options);
  ASSERT_EQ(restore.status, 0) << restore.err;
  expect_bbs_owned("net/LOCAL.NET");
  expect_bbs_owned("net/check.net");
}

// A plain user who may write another user's packet (and its directory) can't
// give the new packet that user: the packet is not replaced, and stays as
// it was, theirs.
TEST_P(OwnersE2E, ARunThatCantKeepThePacketsOwnerReplacesNothing) {
  if (!on_path("setpriv")) GTEST_SKIP() << "needs setpriv to run as another user";
  for (const std::string& p : {root_, path("data"), path("net")}) ASSERT_EQ(::chmod(p.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(path("wwiv.ini").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(path("net/LOCAL.NET").c_str(), 0666), 0);
  const Bytes before = bytes("net/LOCAL.NET");
  CommandOptions options;
  options.directory = root_;
  options.unset_env.push_back("WWIV_NET");
  const CommandResult r = run_command(
      {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", GetParam().executable, "-q"}, options);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("Unable to give net/LOCAL.N$$ the owner and group of net/local.net: Operation not permitted"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(bytes("net/LOCAL.NET"), before);
  const struct stat st = stat_of(path("net/LOCAL.NET"));
  EXPECT_EQ(st.st_uid, kBbsUser);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
}

INSTANTIATE_TEST_SUITE_P(Builds, OwnersE2E, ::testing::ValuesIn(kBuilds), build_name);

}  // namespace
}  // namespace pakwash::testing
