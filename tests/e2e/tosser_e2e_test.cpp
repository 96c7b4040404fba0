// A run and WWIV 5's tosser, network2, in the same network directory, end to
// end on both executables and in both modes, with the stand-ins of
// tests/doubles (network2 records every message it tossed). Every order:
// the run first, the tosser first, both at once, a run longer than the
// tosser's semaphore timeout, a run started by the tosser from
// epreproc.net, and a run ended by a signal or SIGKILL in the middle. What
// must hold: no message the profile deletes is tossed (the tosser reads
// only a washed packet, or one the run never touched), none is lost (each
// is tossed, in the check file, or still in local.net for the next toss),
// the tosser never removes a washed packet it didn't read, and the run's
// status says what it did.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/bbs_fixture.h"
#include "tests/e2e/e2e_helpers.h"
#include "tests/e2e/mid_pass_hook.h"
#include "tests/support/run_command.h"

namespace pakwash::testing {
namespace {

using namespace std::chrono_literals;

const Lines kCopying = {"version=2.14", "strip=bell",          "fixwwiv=no",
                        "allusers=15",  "logfile=pakwash.log", MidPassHook::kProfileLine};
const Lines kMarking = {"version=2.14",           "strip=", "fixwwiv=no", "allusers=15", "logfile=pakwash.log",
                        MidPassHook::kProfileLine};

// The hook's email first, then posts with a bell (copy mode strips it) and
// SSMs (allusers=15 deletes them), each told apart by its sender.
std::vector<PacketRecord> mail() {
  std::vector<PacketRecord> records = {MidPassHook::record()};
  const std::vector<PacketRecord> posts = posts_and_ssms(12);
  records.insert(records.end(), posts.begin(), posts.end());
  return records;
}

std::vector<Bytes> unmarked(const Bytes& file) {
  std::vector<Bytes> out;
  for (Bytes& record : records_of(file)) {
    if (!(record[8] == 0xFF && record[9] == 0xFF)) out.push_back(std::move(record));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The records as their senders and types, for the messages of a failure.
std::string summary(const std::vector<Bytes>& records) {
  std::string out;
  for (const Bytes& r : records) {
    out += std::to_string(r[8] | r[9] << 8) + "/" + std::to_string(r[6] | r[7] << 8) + " ";
  }
  return "{" + out + "}";
}
#define EXPECT_SAME_RECORDS(a, b) EXPECT_TRUE((a) == (b)) << summary(a) << " vs " << summary(b)

struct Mode {
  const char* name;
  bool marking;
};
const Mode kModes[] = {{"copy mode", false}, {"marking mode", true}};

class TosserE2E : public BbsTest {
 protected:
  // A WWIV 5 tree: lower-case local.net in net/, the hook's handler.
  void make(bool marking, const std::vector<PacketRecord>& extra = {}) {
    tools::remove_tree(path("net"));
    TreeOptions options;
    options.ini = ini_section("pakwash", marking ? kMarking : kCopying);
    options.records = mail();
    options.records.insert(options.records.end(), extra.begin(), extra.end());
    options.packet_name = "local.net";
    make_tree(options);
    std::filesystem::remove(path("tossed.dat"));
    std::filesystem::remove(path("events"));
    hook_ = std::make_unique<MidPassHook>(root_);
  }

  // What a run alone makes of the tree, and what the tosser then gets.
  // extra: records that are at the packet's end for the clean run.
  void learn_clean(bool marking, const std::vector<PacketRecord>& extra = {}) {
    make(marking, extra);
    std::future<CommandResult> r = run_async({});
    ASSERT_TRUE(hook_->reached());
    hook_->release();
    const CommandResult done = r.get();
    ASSERT_EQ(done.status, 0) << done.err;
    washed_ = unmarked(bytes("net/local.net"));
    check_ = exists("net/check.net") ? bytes("net/check.net") : Bytes{};
    ASSERT_FALSE(check_.empty());
    std::vector<PacketRecord> all = mail();
    all.insert(all.end(), extra.begin(), extra.end());
    original_ = unmarked(tools::encode_packet(all));
    ASSERT_NE(washed_, original_);
    make(marking);
  }

  CommandOptions options() const {
    CommandOptions o;
    hook_->add_to(o);
    // A run that finds the directory taken pauses before it ends, as on a
    // screen: here a twentieth of it.
    o.set_env["PAKWASH_TEST_WAIT_DIVISOR"] = "20";
    o.set_env["WWIV5_NETDIR"] = "net/";
    o.set_env["WWIV5_TOSSED"] = path("tossed.dat");
    o.set_env["WWIV5_EVENTS"] = path("events");
    o.set_env["WWIV5_PAUSE_DIR"] = path("hook");
    return o;
  }

  std::future<CommandResult> run_async(const Lines& args, CommandOptions o = {}) {
    CommandOptions merged = options();
    for (const auto& [k, v] : o.set_env) merged.set_env[k] = v;
    merged.kill_after = o.kill_after;
    merged.kill_signal = o.kill_signal;
    return std::async(std::launch::async, [this, args, merged] { return run(args, merged); });
  }

  // network2 .0 in the tree, with these settings.
  std::future<CommandResult> network2(const std::string& timeout, const std::string& pause_at = "") {
    CommandOptions o = options();
    o.directory = root_;
    o.unset_env.push_back("WWIV_NET");
    o.set_env["WWIV5_SEMAPHORE_TIMEOUT"] = timeout;
    if (!pause_at.empty()) {
      o.set_env["WWIV5_PAUSE_AT"] = pause_at;
      std::filesystem::remove(path("hook/" + pause_at + ".at"));
      std::filesystem::remove(path("hook/" + pause_at + ".go"));
      EXPECT_EQ(::mkfifo(path("hook/" + pause_at + ".go").c_str(), 0600), 0);
    }
    o.timeout = 120s;
    return std::async(std::launch::async, [o] { return run_command({NETWORK2_EXE, ".0"}, o); });
  }

  bool network2_at(const std::string& step) const {
    for (int i = 0; i < 6000 && !exists("hook/" + step + ".at"); ++i) std::this_thread::sleep_for(10ms);
    return exists("hook/" + step + ".at");
  }
  void network2_go(const std::string& step) const { tools::write_file(path("hook/" + step + ".go"), "go\n"); }

  void with_epreproc(const std::string& line) { tools::write_file(path("net/epreproc.net"), line + "\n"); }

  std::vector<Bytes> tossed() const {
    return exists("tossed.dat") ? unmarked(bytes("tossed.dat")) : std::vector<Bytes>{};
  }
  std::vector<Bytes> left() const {
    return exists("net/local.net") ? unmarked(bytes("net/local.net")) : std::vector<Bytes>{};
  }
  Bytes check() const { return exists("net/check.net") ? bytes("net/check.net") : Bytes{}; }
  std::string events() const { return exists("events") ? text("events") : std::string(); }

  // The BBS got, or will get with the next toss, exactly the washed mail,
  // and the check file holds exactly what the profile deletes.
  void expect_washed_delivery() {
    std::vector<Bytes> delivered = tossed();
    for (Bytes& record : left()) delivered.push_back(std::move(record));
    std::sort(delivered.begin(), delivered.end());
    EXPECT_SAME_RECORDS(delivered, washed_) << "the BBS gets other mail than the washed packet holds";
    EXPECT_TRUE(check() == check_) << check().size() << " bytes in the check file, not " << check_.size();
  }

  // A run that refused touched nothing: no check file, no log, no new packet.
  void expect_untouched_by_run() {
    EXPECT_FALSE(exists("net/check.net"));
    EXPECT_FALSE(exists("net/pakwash.log"));
    EXPECT_FALSE(exists("net/LOCAL.N$$"));
  }

  void race_without_hook(const Mode& mode);
  void race_with_hook(const Mode& mode);

  std::unique_ptr<MidPassHook> hook_;
  std::vector<Bytes> washed_, original_;
  Bytes check_;
};

TEST_P(TosserE2E, ATosserStartedDuringARunWaitsForItAndTossesTheWashedPacket) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    learn_clean(mode.marking);
    std::future<CommandResult> ours = run_async({});
    ASSERT_TRUE(hook_->reached());
    ASSERT_TRUE(exists("net/network2.bsy"));
    std::future<CommandResult> theirs = network2("60");
    // It can't have the semaphore while the run holds it.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(events().find("semaphore taken"), std::string::npos) << events();
    hook_->release();
    const CommandResult r = ours.get();
    EXPECT_EQ(r.status, 0) << r.err;
    const CommandResult t = theirs.get();
    EXPECT_EQ(t.status, 0) << events();
    EXPECT_NE(events().find("tossed"), std::string::npos) << events();
    EXPECT_SAME_RECORDS(tossed(), washed_);
    expect_washed_delivery();
    EXPECT_FALSE(exists("net/network2.bsy"));
  }
}

TEST_P(TosserE2E, WhatNetwork1AppendsDuringARunIsWashedBeforeTheTosserGetsIt) {
  const std::vector<PacketRecord> appended = {
      tools::text_record(3, 0, 900, 30, tools::text_body("", "Late post", "Bob #9 @30", "late\a bell\r\n")),
      tools::text_record(15, 0, 901, 30, "late SSM")};
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    // What a run alone makes of the packet with those records at its end.
    learn_clean(mode.marking, appended);
    std::future<CommandResult> ours = run_async({});
    ASSERT_TRUE(hook_->reached());
    // network1 appends under the packet's lock, which the run has lent to
    // its handler; a tosser starts and waits for the run.
    tools::write_file(path("appended.dat"), tools::encode_packet(appended));
    CommandOptions o = options();
    o.directory = root_;
    EXPECT_EQ(run_command({NETWORK1_EXE, ".0", path("appended.dat")}, o).status, 0);
    std::future<CommandResult> theirs = network2("60");
    hook_->release();
    const CommandResult r = ours.get();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(theirs.get().status, 0) << events();
    EXPECT_SAME_RECORDS(tossed(), washed_);
    expect_washed_delivery();
  }
}

// paktool restore rewrites the packet by a rename, as a run does: while the
// tosser holds its semaphore it refuses, and nothing leaves the check file.
TEST_P(TosserE2E, RestoreRefusesWhileTheTosserTossesAndTakesNothingOutOfTheCheckFile) {
  learn_clean(false);
  std::future<CommandResult> ours = run_async({});
  ASSERT_TRUE(hook_->reached());
  hook_->release();
  ASSERT_EQ(ours.get().status, 0);
  std::future<CommandResult> theirs = network2("60", "locked");
  ASSERT_TRUE(network2_at("locked"));
  CommandOptions o;
  o.directory = root_;
  const CommandResult restore = run_command({PAKTOOL_EXE, "restore", "net/check.net", "1", "--to", "net/local.net"}, o);
  EXPECT_EQ(restore.status, 2) << restore.err;
  EXPECT_NE(restore.err.find("network2 is working in net/ (net/network2.bsy); nothing was restored"), std::string::npos)
      << restore.err;
  EXPECT_TRUE(check() == check_) << "a record left the check file";
  network2_go("locked");
  EXPECT_EQ(theirs.get().status, 0) << events();
  EXPECT_SAME_RECORDS(tossed(), washed_);
}

TEST_P(TosserE2E, ARunLongerThanTheSemaphoreTimeoutMakesTheTosserGiveUpAndTheNextTossGetsTheWashedPacket) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    learn_clean(mode.marking);
    std::future<CommandResult> ours = run_async({});
    ASSERT_TRUE(hook_->reached());
    const CommandResult gave_up = network2("1").get();
    EXPECT_EQ(gave_up.status, 1);
    EXPECT_NE(events().find("gave up"), std::string::npos) << events();
    EXPECT_TRUE(tossed().empty());
    hook_->release();
    const CommandResult r = ours.get();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_SAME_RECORDS(left(), washed_) << "the washed packet waits for the next toss";
    EXPECT_EQ(network2("1").get().status, 0) << events();
    EXPECT_SAME_RECORDS(tossed(), washed_);
    expect_washed_delivery();
  }
}

TEST_P(TosserE2E, ARunFromCronWhileTheTosserTossesRefusesWith75AndTouchesNothing) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    learn_clean(mode.marking);
    // network2 holds the packet's lock, in the middle of its toss.
    std::future<CommandResult> theirs = network2("60", "locked");
    ASSERT_TRUE(network2_at("locked"));
    const CommandResult r = run({"-q"}, options());
    EXPECT_EQ(r.status, 75) << r.err;
    EXPECT_NE(r.err.find("network2 is working in net/ (net/network2.bsy) - aborting."), std::string::npos) << r.err;
    expect_untouched_by_run();
    network2_go("locked");
    EXPECT_EQ(theirs.get().status, 0) << events();
    // Tossed as it was: the run never touched it, and nothing was lost.
    EXPECT_SAME_RECORDS(tossed(), original_);
    EXPECT_FALSE(exists("net/local.net"));
    EXPECT_FALSE(exists("net/network2.bsy"));
  }
}

TEST_P(TosserE2E, ARunFromEpreprocWashesBeforeTheTossAndACronRunMeanwhileRefuses) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    learn_clean(mode.marking);
    with_epreproc(std::string(GetParam().executable) + " --quiet");
    // network2 has its semaphore and is about to run epreproc.net.
    std::future<CommandResult> theirs = network2("60", "semaphore");
    ASSERT_TRUE(network2_at("semaphore"));
    const CommandResult cron = run({"-q"}, options());
    EXPECT_EQ(cron.status, 75) << cron.err;
    expect_untouched_by_run();
    network2_go("semaphore");
    // The run that network2 started reaches the hook: the tosser waits for it.
    ASSERT_TRUE(hook_->reached());
    EXPECT_TRUE(tossed().empty());
    // Meanwhile a run from cron finds the directory taken.
    const CommandResult second = run({"-q"}, options());
    EXPECT_EQ(second.status, 75) << second.err;
    hook_->release();
    EXPECT_EQ(theirs.get().status, 0) << events();
    EXPECT_NE(events().find("epreproc status 0"), std::string::npos) << events();
    EXPECT_SAME_RECORDS(tossed(), washed_);
    expect_washed_delivery();
    EXPECT_FALSE(exists("net/network2.bsy"));
  }
}

// A run and a tosser started at once, round after round in one mode: the
// tosser never gets unwashed mail that the run counted. Each mode is a test
// of its own, so that the two run side by side.
void TosserE2E::race_without_hook(const Mode& mode) {
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(std::string(mode.name) + ", round " + std::to_string(round));
    learn_clean(mode.marking);
    // No hook: the run goes as fast as it can, against the tosser.
    tools::write_file(path("bin/hook"), "#!/bin/sh\nexit 1\n");
    std::future<CommandResult> theirs = network2("60");
    std::future<CommandResult> ours = run_async({"-q"});
    const CommandResult r = ours.get();
    const CommandResult t = theirs.get();
    EXPECT_EQ(t.status, 0) << events();
    if (r.status == 0) {
      // The run washed first: the tosser got the washed packet.
      EXPECT_SAME_RECORDS(tossed(), washed_);
      expect_washed_delivery();
    } else {
      // The tosser came first: the run did nothing, and said so.
      EXPECT_TRUE(r.status == 75 || r.status == 1) << r.status << " " << r.err;
      expect_untouched_by_run();
      EXPECT_SAME_RECORDS(tossed(), original_);
    }
    EXPECT_FALSE(exists("net/network2.bsy"));
  }
}

TEST_P(TosserE2E, ARunAndATosserStartedAtOnceNeverTossUnwashedMailThatTheRunCountedInCopyMode) {
  race_without_hook(kModes[0]);
}

TEST_P(TosserE2E, ARunAndATosserStartedAtOnceNeverTossUnwashedMailThatTheRunCountedInMarkingMode) {
  race_without_hook(kModes[1]);
}

// The same race with the run also in the tosser's epreproc.net: the tosser
// always gets washed mail.
void TosserE2E::race_with_hook(const Mode& mode) {
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(std::string(mode.name) + ", round " + std::to_string(round));
    learn_clean(mode.marking);
    tools::write_file(path("bin/hook"), "#!/bin/sh\nexit 1\n");
    with_epreproc(std::string(GetParam().executable) + " --quiet");
    std::future<CommandResult> theirs = network2("60");
    std::future<CommandResult> ours = run_async({"-q"});
    const CommandResult r = ours.get();
    // 1: the tosser had tossed and removed the packet by the time the run
    // held the semaphore.
    EXPECT_TRUE(r.status == 0 || r.status == 75 || r.status == 1) << r.status << " " << r.err;
    EXPECT_EQ(theirs.get().status, 0) << events();
    EXPECT_SAME_RECORDS(tossed(), washed_);
    expect_washed_delivery();
  }
}

TEST_P(TosserE2E, ARunAndATosserWithTheHookStartedAtOnceAlwaysTossWashedMailInCopyMode) { race_with_hook(kModes[0]); }

TEST_P(TosserE2E, ARunAndATosserWithTheHookStartedAtOnceAlwaysTossWashedMailInMarkingMode) {
  race_with_hook(kModes[1]);
}

TEST_P(TosserE2E, ASignalInTheMiddleLeavesNoSemaphore) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    learn_clean(mode.marking);
    std::future<CommandResult> ours = run_async({"-q"});
    ASSERT_TRUE(hook_->reached());
    // The handler's own process group is not the run's; the run gets it.
    const std::string pid_text = text("net/network2.bsy");
    const pid_t pid = static_cast<pid_t>(std::stol(pid_text.substr(pid_text.find(' ') + 1)));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const CommandResult r = ours.get();
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    EXPECT_FALSE(exists("net/network2.bsy")) << "the semaphore outlived the run";
    EXPECT_EQ(network2("1").get().status, 0) << events();
    // The run ended before its replace: the packet was tossed as it was.
    EXPECT_SAME_RECORDS(tossed(), original_);
  }
}

// The children of a process, from /proc.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  const std::string list = text_in("/", "proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::size_t at = 0;
  while (at < list.size()) {
    const std::size_t end = list.find(' ', at);
    const std::string word = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!word.empty()) out.push_back(static_cast<pid_t>(std::stol(word)));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

bool gone_within(const std::string& file, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (!std::filesystem::exists(file)) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST_P(TosserE2E, ASigkillInTheMiddleLeavesTheSemaphoreToTheWatcherOrToTheNextRun) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    for (const bool watcher_too : {false, true}) {
      SCOPED_TRACE(watcher_too ? "the watcher killed first" : "the run alone killed");
      learn_clean(mode.marking);
      std::future<CommandResult> ours = run_async({"-q"});
      ASSERT_TRUE(hook_->reached());
      const std::string mark = text("net/network2.bsy");
      const pid_t pid = static_cast<pid_t>(std::stol(mark.substr(mark.find(' ') + 1)));
      if (watcher_too) {
        for (pid_t child : children_of(pid)) {
          // The watcher is the run's child that is a PAKWASH too; the
          // handler's shell is another.
          const std::string exe = std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe");
          if (exe == std::filesystem::canonical(GetParam().executable).string()) ::kill(child, SIGKILL);
        }
      }
      std::this_thread::sleep_for(50ms);
      ASSERT_EQ(::kill(pid, SIGKILL), 0);
      // The handler outlives a run killed so, and holds its output open.
      hook_->release();
      const CommandResult r = ours.get();
      EXPECT_EQ(r.status, 128 + SIGKILL);
      if (!watcher_too) {
        // The watcher removes it as soon as the run's process is gone.
        EXPECT_TRUE(gone_within(path("net/network2.bsy"), 30s));
        EXPECT_EQ(network2("5").get().status, 0) << events();
        EXPECT_SAME_RECORDS(tossed(), original_);
        continue;
      }
      // Killed with its watcher: the semaphore stays, and the tosser gives
      // up, until the next run, which knows it for the file of a run that
      // is gone, makes it anew, washes and lets the tosser in.
      ASSERT_TRUE(exists("net/network2.bsy"));
      EXPECT_EQ(network2("1").get().status, 1) << events();
      hook_->reset();
      std::future<CommandResult> next = run_async({"-q"});
      ASSERT_TRUE(hook_->reached());
      hook_->release();
      EXPECT_EQ(next.get().status, 0);
      EXPECT_FALSE(exists("net/network2.bsy"));
      EXPECT_EQ(network2("5").get().status, 0) << events();
      EXPECT_SAME_RECORDS(tossed(), washed_);
      expect_washed_delivery();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, TosserE2E, ::testing::ValuesIn(kBuilds), build_name);

}  // namespace
}  // namespace pakwash::testing
