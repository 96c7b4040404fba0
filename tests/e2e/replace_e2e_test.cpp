// The replace by names that other programs change during the pass, end to
// end on both executables: LOCAL.N$$ swapped for a link out of the tree or
// an empty file, a packet renamed into place by another program, links
// flipped at LOCAL.N$$ again and again, and a handler that removes the
// packet. The changes are made at a fixed moment of the pass, by a handler
// that holds the run there. Every record is traced: in the packet, in the
// check file, or in the washed packet the run leaves as LOCAL.N$$.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/bbs_fixture.h"
#include "tests/e2e/e2e_helpers.h"
#include "tests/e2e/mid_pass_hook.h"

namespace pakwash::testing {
namespace {

const Lines kCopying = {"version=2.14", "strip=bell",          "fixwwiv=no",
                        "allusers=15",  "logfile=pakwash.log", MidPassHook::kProfileLine};
const Lines kMarking = {"version=2.14",           "strip=", "fixwwiv=no", "allusers=15", "logfile=pakwash.log",
                        MidPassHook::kProfileLine};

// The hook's email, posts with a bell (stripped in copy mode) and SSMs
// (deleted), each told apart by its sender.
std::vector<PacketRecord> mail(std::uint16_t first_sender = 100) {
  std::vector<PacketRecord> records = {MidPassHook::record()};
  const std::vector<PacketRecord> posts = posts_and_ssms(12, first_sender);
  records.insert(records.end(), posts.begin(), posts.end());
  return records;
}

bool is_link(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

class ReplaceE2E : public BbsTest {
 protected:
  void make(bool marking, const std::string& hook_does = "") {
    tools::remove_tree(path("net"));
    TreeOptions options;
    options.ini = ini_section("pakwash", marking ? kMarking : kCopying);
    options.records = mail();
    make_tree(options);
    hook_ = std::make_unique<MidPassHook>(root_, hook_does);
    tools::write_file(path("outside.dat"), std::string("not a packet\n"));
  }

  CommandOptions options() const {
    CommandOptions o;
    hook_->add_to(o);
    // A run that can't replace the packet pauses before it ends, as on a
    // screen: here a twentieth of it.
    o.set_env["PAKWASH_TEST_WAIT_DIVISOR"] = "20";
    return o;
  }

  // A run that the hook holds until `meanwhile` has been done.
  CommandResult run_held(const std::function<void()>& meanwhile) {
    std::future<CommandResult> r = std::async(std::launch::async, [this] { return run({"-q"}, options()); });
    EXPECT_TRUE(hook_->reached());
    meanwhile();
    hook_->release();
    return r.get();
  }

  // What a run alone makes of the tree: the washed packet and the copies.
  void learn_clean(bool marking) {
    make(marking);
    const CommandResult r = run_held([] {});
    ASSERT_EQ(r.status, 0) << r.err;
    washed_ = bytes("net/LOCAL.NET");
    check_ = bytes("net/check.net");
    ASSERT_FALSE(check_.empty());
  }

  Bytes check() const { return exists("net/check.net") ? bytes("net/check.net") : Bytes{}; }

  std::unique_ptr<MidPassHook> hook_;
  Bytes washed_, check_;
};

TEST_P(ReplaceE2E, ALocalNSwappedDuringThePassIsNeverRenamedOverThePacket) {
  const Bytes original = tools::encode_packet(mail());
  struct Swap {
    const char* name;
    const char* shell;
  };
  const Swap swaps[] = {
      {"a link out of the tree", "rm -f 'net/LOCAL.N$$' && ln -s ../outside.dat 'net/LOCAL.N$$'"},
      {"an empty file", "rm -f 'net/LOCAL.N$$' && : > 'net/LOCAL.N$$'"},
      {"a hard link to a file out of the tree", "rm -f 'net/LOCAL.N$$' && ln outside.dat 'net/LOCAL.N$$'"},
  };
  for (const Swap& swap : swaps) {
    SCOPED_TRACE(swap.name);
    make(false);
    const CommandResult r = run_held([&] { ASSERT_EQ(std::system(("cd " + root_ + " && " + swap.shell).c_str()), 0); });
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("Unable to replace net/local.net by net/LOCAL.N$$: another file stands at its name now"),
              std::string::npos)
        << r.err;
    // Nothing left the packet: every record is there as it was, and the
    // copies went back out of the check file.
    EXPECT_FALSE(is_link(path("net/LOCAL.NET")));
    EXPECT_EQ(bytes("net/LOCAL.NET"), original);
    EXPECT_TRUE(check().empty());
    EXPECT_EQ(text("outside.dat"), "not a packet\n");
    // The next run washes as a run alone does.
    std::filesystem::remove(path("net/LOCAL.N$$"));
    hook_->reset();
    const CommandResult next = run_held([] {});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(text("outside.dat"), "not a packet\n");
  }
}

TEST_P(ReplaceE2E, APacketRenamedIntoPlaceDuringThePassIsLeftAlone) {
  for (const bool marking : {false, true}) {
    SCOPED_TRACE(marking ? "marking mode" : "copy mode");
    learn_clean(marking);
    make(marking);
    const Bytes theirs = tools::encode_packet(mail(500));
    const CommandResult r = run_held([&] {
      tools::write_file(path("net/incoming.tmp"), theirs);
      std::filesystem::rename(path("net/incoming.tmp"), path("net/LOCAL.NET"));
    });
    // Their packet is untouched, whatever the mode.
    EXPECT_EQ(bytes("net/LOCAL.NET"), theirs);
    // The file the run washed has no name any more: what it kept is the
    // washed packet left as LOCAL.N$$ (copy mode), what it deleted is in the
    // check file.
    EXPECT_EQ(check(), check_);
    if (marking) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_FALSE(exists("net/LOCAL.N$$"));
    } else {
      EXPECT_EQ(r.status, 3) << r.err;
      EXPECT_NE(r.err.find("Unable to replace net/local.net: another file stands at its name now, not the one this "
                           "run read - the washed packet is left as net/LOCAL.N$$"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(bytes("net/LOCAL.N$$"), washed_);
    }
  }
}

TEST_P(ReplaceE2E, LinksFlippedAtLocalNNeverBecomeThePacket) {
  learn_clean(false);
  const Bytes original = tools::encode_packet(mail());
  tools::write_file(path("bin/hook"), "#!/bin/sh\nexit 1\n");
  int washed_runs = 0;
  int refused_runs = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    tools::remove_tree(path("net"));
    TreeOptions tree;
    tree.ini = ini_section("pakwash", kCopying);
    tree.records = mail();
    make_tree(tree);
    std::atomic<bool> stop{false};
    const std::string temp = path("net/LOCAL.N$$");
    const std::string staged = path("net/flip");
    // A link at LOCAL.N$$ and away again, as fast as it goes.
    std::thread flipper([&] {
      for (int n = 0; !stop; ++n) {
        (void)::unlink(staged.c_str());
        if (::symlink(path("outside.dat").c_str(), staged.c_str()) == 0) (void)::rename(staged.c_str(), temp.c_str());
        if (n % 2 == 1) (void)::unlink(temp.c_str());
      }
    });
    const CommandResult r = run({"-q"}, options());
    stop = true;
    flipper.join();
    EXPECT_FALSE(is_link(path("net/LOCAL.NET"))) << r.err;
    EXPECT_EQ(text("outside.dat"), "not a packet\n");
    if (r.status == 0) {
      ++washed_runs;
      EXPECT_EQ(bytes("net/LOCAL.NET"), washed_);
      EXPECT_EQ(check(), check_);
    } else {
      ++refused_runs;
      EXPECT_TRUE(r.status == 3 || r.status == 1) << r.status << " " << r.err;
      EXPECT_EQ(bytes("net/LOCAL.NET"), original);
      EXPECT_TRUE(check().empty());
    }
  }
  EXPECT_EQ(washed_runs + refused_runs, 12);
}

TEST_P(ReplaceE2E, AHandlerThatRemovesThePacketLeavesTheNewOneUnderThePacketsName) {
  learn_clean(false);
  make(false, "rm net/LOCAL.NET");
  const CommandResult r = run_held([] {});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path("net"))) names.push_back(entry.path().filename());
  EXPECT_NE(std::find(names.begin(), names.end(), "LOCAL.NET"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "local.net"), names.end());
  EXPECT_EQ(bytes("net/LOCAL.NET"), washed_);
  EXPECT_EQ(check(), check_);
}

INSTANTIATE_TEST_SUITE_P(Builds, ReplaceE2E, ::testing::ValuesIn(kBuilds), build_name);

}  // namespace
}  // namespace pakwash::testing
