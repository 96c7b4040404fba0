// Other programs that append to the packet while a run washes it, end to end
// on both executables: a writer that behaves like WWIV's network programs
// (open for reading and writing, flock LOCK_EX, seek to the end, write,
// close), a writer that takes no lock, and a handler that appends. What must
// hold: the packet and the check file together hold every record the
// writers appended, once, and no growing record is called cut short.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/packet/packet.h"
#include "tests/e2e/bbs_fixture.h"
#include "tests/e2e/e2e_helpers.h"
#include "tests/support/parallel_trials.h"
#include "tests/support/run_command.h"

namespace pakwash::testing {
namespace {

using namespace std::chrono_literals;

const Lines kCopying = {"version=2.14", "strip=bell ansi", "fixwwiv=no", "allusers=15", "logfile=pakwash.log"};
const Lines kMarking = {"version=2.14", "strip=", "fixwwiv=no", "allusers=15", "logfile=pakwash.log"};

constexpr std::uint32_t kTrafficSeed = 21;

// The records a writer appends: plain posts that no rule touches, and SSMs
// that allusers=15 deletes, each told apart by its sender.
Bytes appended_record(int n) {
  const std::uint16_t type = n % 3 == 2 ? 15 : 3;
  const std::string body =
      type == 15 ? "SSM number " + std::to_string(n)
                 : tools::text_body("", "Appended " + std::to_string(n), "Writer #1 @777", "appended text\r\n");
  return tools::encode_record(tools::text_record(type, 0, static_cast<std::uint16_t>(60000 + n), 777, body));
}

Bytes marked(Bytes record) {
  record[8] = record[9] = 0xFF;
  return record;
}

std::size_t count_of(const std::vector<Bytes>& records, const Bytes& record) {
  return static_cast<std::size_t>(std::count(records.begin(), records.end(), record));
}

// Appends `count` records, one each `pace`, to `path` from a process of its
// own: with the lock as WWIV's writers take it, or without any lock. The
// records are made before the fork: the writer may be forked while other
// threads run, and then allocates nothing.
pid_t start_writer(const std::string& path, bool with_lock, int first, int count, std::chrono::milliseconds pace) {
  std::vector<Bytes> records;
  for (int n = first; n < first + count; ++n) records.push_back(appended_record(n));
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  for (const Bytes& record : records) {
    const struct timespec pause = {static_cast<time_t>(pace.count() / 1000),
                                   static_cast<long>(pace.count() % 1000) * 1000000L};
    ::nanosleep(&pause, nullptr);
    // Opened by name each time, as a network program does for each packet.
    const int fd = ::open(path.c_str(), with_lock ? O_RDWR : (O_WRONLY | O_APPEND));
    if (fd < 0) ::_exit(3);
    if (with_lock && ::flock(fd, LOCK_EX) != 0) ::_exit(4);
    if (with_lock && ::lseek(fd, 0, SEEK_END) < 0) ::_exit(5);
    if (::write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) ::_exit(6);
    ::close(fd);
  }
  ::_exit(0);
}

int wait_writer(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class OtherWritersE2E : public BbsTest {
 protected:
  void make(const Lines& ini, const std::vector<PacketRecord>& records) {
    TreeOptions options;
    options.ini = ini_section("pakwash", ini);
    options.records = records;
    make_tree(options);
  }

  // bin/appender, a handler that appends records 0 to 2 (rec/three) to the
  // packet under its lock, once in the run (rec/done), and returns 1.
  void plant_appender() {
    std::filesystem::create_directories(path("bin"));
    std::filesystem::create_directories(path("rec"));
    Bytes three;
    for (int n = 0; n < 3; ++n) {
      const Bytes record = appended_record(n);
      three.insert(three.end(), record.begin(), record.end());
    }
    tools::write_file(path("rec/three"), three);
    tools::write_file(path("bin/appender"),
                      "#!/bin/sh\n[ -e rec/done ] && exit 1\n: > rec/done\n"
                      "flock net/LOCAL.NET sh -c 'cat rec/three >> net/LOCAL.NET' || exit 9\nexit 1\n");
    ASSERT_EQ(chmod(path("bin/appender").c_str(), 0755), 0);
  }

  // Runs this build in the tree `dir`.
  CommandResult run_in(const std::string& dir, const Lines& args) const {
    CommandOptions options;
    options.directory = dir;
    options.unset_env.push_back("WWIV_NET");
    Lines argv = {GetParam().executable};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, options);
  }

  // A run's options that find the tree's bin/ first on PATH.
  CommandOptions with_bin_on_path() const {
    CommandOptions options;
    const char* inherited = std::getenv("PATH");
    options.set_env["PATH"] = path("bin") + ":" + (inherited ? inherited : "/usr/bin:/bin");
    return options;
  }

  // Every record appended (numbers first..first+count-1) is in the packet or,
  // deleted, in the check file, once; the run's own records come first, as
  // a run without other writers leaves them.
  void expect_nothing_lost(int first, int count, bool marking, const Bytes& clean_packet, const Bytes& clean_check) {
    expect_nothing_lost_in(root_, first, count, marking, clean_packet, clean_check);
  }
  // The same in the tree `dir`.
  static void expect_nothing_lost_in(const std::string& dir, int first, int count, bool marking,
                                     const Bytes& clean_packet, const Bytes& clean_check) {
    const Bytes packet = file_in(dir, "net/LOCAL.NET");
    const Bytes check = file_in(dir, "net/check.net");
    ASSERT_GE(packet.size(), clean_packet.size());
    EXPECT_TRUE(std::equal(clean_packet.begin(), clean_packet.end(), packet.begin()))
        << "the run's own records are not as a run alone leaves them";
    EXPECT_TRUE(check.size() >= clean_check.size() &&
                std::equal(clean_check.begin(), clean_check.end(), check.begin()));
    const std::vector<Bytes> in_packet = records_of(packet);
    const std::vector<Bytes> in_check = records_of(check);
    for (int n = first; n < first + count; ++n) {
      SCOPED_TRACE("appended record " + std::to_string(n));
      const Bytes record = appended_record(n);
      const std::size_t kept = count_of(in_packet, record);
      const std::size_t copied = count_of(in_check, record);
      const std::size_t marks = marking ? count_of(in_packet, marked(record)) : 0;
      if (kept == 1) {
        EXPECT_EQ(copied + marks, 0u) << "kept and deleted both";
      } else {
        EXPECT_EQ(kept, 0u);
        EXPECT_EQ(copied, 1u) << "lost: neither in the packet nor in the check file";
        EXPECT_EQ(marks, marking ? 1u : 0u);
      }
    }
  }
};

TEST_P(OtherWritersE2E, AppendsDuringThePassAreWashedOrKeptNeverLost) {
  // A paced pass of about a second and a half; the writer's appends fall in
  // it, and its last ones come while the run ends and replaces the packet.
  const std::vector<PacketRecord> records = traffic(70, kTrafficSeed);
  struct Case {
    const char* name;
    bool marking;
    bool with_lock;
  };
  const Case cases[] = {
      {"copy mode, a writer like WWIV's", false, true},
      {"copy mode, a writer without a lock", false, false},
      {"marking mode, a writer like WWIV's", true, true},
      {"marking mode, a writer without a lock", true, false},
  };
  // The cases run side by side, each in a tree of its own; the clean runs
  // come first.
  struct Tree {
    std::string dir;
    Bytes clean_packet;
    Bytes clean_check;
  };
  std::vector<Tree> trees;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const Lines& ini = c.marking ? kMarking : kCopying;
    Tree tree;
    tree.dir = path("case" + std::to_string(i));
    const std::string clean = path("clean" + std::to_string(i));
    for (const std::string& dir : {tree.dir, clean}) {
      std::filesystem::create_directories(dir);
      TreeOptions options;
      options.ini = ini_section("pakwash", ini);
      options.records = records;
      options.os2_records = GetParam().os2_records;
      tools::write_tree(dir, options);
    }
    const CommandResult r = run_in(clean, {});
    ASSERT_EQ(r.status, 0) << r.err;
    tree.clean_packet = file_in(clean, "net/LOCAL.NET");
    tree.clean_check = file_in(clean, "net/check.net");
    trees.push_back(std::move(tree));
  }
  run_trials_side_by_side(trees.size(), [&](std::size_t i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string& dir = trees[i].dir;
    const pid_t writer = start_writer(dir + "/net/LOCAL.NET", c.with_lock, 0, 12, 130ms);
    const CommandResult r = run_in(dir, {"-s20"});
    ASSERT_EQ(wait_writer(writer), 0) << "the writer failed";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("cut short"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir + "/net/LOCAL.N$$"));
    expect_nothing_lost_in(dir, 0, 12, c.marking, trees[i].clean_packet, trees[i].clean_check);
  });
}

TEST_P(OtherWritersE2E, AWriterWaitingForTheLockWhenThePacketIsReplacedLosesNothing) {
  // The writer opens the packet, then waits for its lock while the pass runs:
  // it holds the old file when the new one takes the name. Several of them,
  // and one that opens the name after the replace.
  const std::vector<PacketRecord> records = traffic(40, kTrafficSeed);
  for (const bool marking : {false, true}) {
    SCOPED_TRACE(marking ? "marking" : "copying");
    const Lines& ini = marking ? kMarking : kCopying;
    tools::remove_tree(path("net"));
    make(ini, records);
    ASSERT_EQ(run({}).status, 0);
    const Bytes clean_packet = bytes("net/LOCAL.NET");
    const Bytes clean_check = exists("net/check.net") ? bytes("net/check.net") : Bytes{};

    tools::remove_tree(path("net"));
    make(ini, records);
    std::vector<pid_t> writers;
    for (int w = 0; w < 4; ++w) {
      writers.push_back(start_writer(path("net/LOCAL.NET"), true, w * 3, 3, std::chrono::milliseconds(100 + 50 * w)));
    }
    const CommandResult r = run({"-s20"});
    for (pid_t writer : writers) EXPECT_EQ(wait_writer(writer), 0);
    EXPECT_EQ(r.status, 0) << r.err;
    expect_nothing_lost(0, 12, marking, clean_packet, clean_check);
  }
}

TEST_P(OtherWritersE2E, AHandlerThatAppendsToThePacketIsNotLockedOutAndItsRecordsStay) {
  if (!on_path("flock")) GTEST_SKIP() << "flock(1) is not on PATH: the handler takes the packet's lock with it";
  std::vector<PacketRecord> records = traffic(20, kTrafficSeed);
  records.insert(records.begin() + 5,
                 tools::text_record(7, 0, 1, 10, tools::text_body("Sysop", "T", "Joe #1 @10", "hi\r\n")));
  // The handler appends under the packet's lock, as WWIV's writers do (once
  // in the run, for the first message it is given), and leaves the message
  // where it is.
  ASSERT_NO_FATAL_FAILURE(plant_appender());
  for (const bool marking : {false, true}) {
    SCOPED_TRACE(marking ? "marking" : "copying");
    const Lines ini = with(marking ? kMarking : kCopying, {"handlertimeout=20", "mailto.\"\"=appender"});
    tools::remove_tree(path("net"));
    make(marking ? kMarking : kCopying, records);
    ASSERT_EQ(run({}).status, 0);
    const Bytes clean_packet = bytes("net/LOCAL.NET");
    const Bytes clean_check = exists("net/check.net") ? bytes("net/check.net") : Bytes{};

    tools::remove_tree(path("net"));
    std::filesystem::remove(path("rec/done"));
    make(ini, records);
    const CommandOptions options = with_bin_on_path();
    const CommandResult r = run({}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Spawn of 'appender' returned 1."), std::string::npos) << r.err;
    EXPECT_TRUE(exists("rec/done")) << "the handler never ran";
    expect_nothing_lost(0, 3, marking, clean_packet, clean_check);
  }
}

// A record that a waiting writer appended to the old packet after the
// replace is washed in the rounds that follow it, through every step, its
// handler included. That handler appends to the packet under its lock too:
// the name leads to the new packet now, whose lock the run lends it, and the
// run's own writes follow what it appended.
TEST_P(OtherWritersE2E, AHandlerOfARecordTakenInAfterTheReplaceMayAppendToTheNewPacket) {
  if (!on_path("flock")) GTEST_SKIP() << "flock(1) is not on PATH: the handler takes the packet's lock with it";
  ASSERT_NO_FATAL_FAILURE(plant_appender());
  const Bytes orphan = tools::encode_record(
      tools::text_record(7, 0, 77, 7777, tools::text_body("Orphan Annie", "T", "Ann #77 @7777", "x\r\n")));

  const std::vector<PacketRecord> records = traffic(40, kTrafficSeed);
  make(kCopying, records);
  ASSERT_EQ(run({}).status, 0);
  const Bytes clean_packet = bytes("net/LOCAL.NET");
  const Bytes clean_check = exists("net/check.net") ? bytes("net/check.net") : Bytes{};

  tools::remove_tree(path("net"));
  make(with(kCopying, {"mailto.\"Orphan\"=appender"}), records);
  // Opens the packet during the pass and waits for its lock: it holds the
  // old file when the new one takes the name. During the pass is while
  // LOCAL.N$$ is there, before and after the packet is opened: the new
  // packet takes the packet's name only as LOCAL.N$$ leaves its own.
  const std::string packet = path("net/LOCAL.NET");
  const std::string temporary = path("net/LOCAL.N$$");
  const pid_t writer = ::fork();
  if (writer == 0) {
    struct stat status {};
    for (int i = 0; ::stat(temporary.c_str(), &status) != 0; ++i) {
      if (i == 20000) ::_exit(5);  // no pass began within 20 s
      const struct timespec pause = {0, 1000000};
      ::nanosleep(&pause, nullptr);
    }
    const int fd = ::open(packet.c_str(), O_RDWR);
    if (fd < 0) ::_exit(3);
    if (::stat(temporary.c_str(), &status) != 0) ::_exit(6);  // the pass was over: this is the new packet
    if (::flock(fd, LOCK_EX) != 0 || ::lseek(fd, 0, SEEK_END) < 0) ::_exit(3);
    if (::write(fd, orphan.data(), orphan.size()) != static_cast<ssize_t>(orphan.size())) ::_exit(4);
    ::_exit(0);
  }
  const CommandOptions options = with_bin_on_path();
  const CommandResult r = run({"-s20"}, options);
  ASSERT_EQ(wait_writer(writer), 0) << "5: no pass began; 6: the writer opened the packet after the pass";
  EXPECT_EQ(r.status, 0) << "a handler waiting for the new packet's lock holds the run: " << r.err;
  EXPECT_TRUE(exists("rec/done")) << "the record taken in after the replace reached no handler";
  EXPECT_NE(r.err.find("Spawn of 'appender' returned 1."), std::string::npos) << r.err;
  expect_nothing_lost(0, 3, false, clean_packet, clean_check);
  EXPECT_EQ(count_of(records_of(bytes("net/LOCAL.NET")), orphan), 1u) << "the waiting writer's record was lost";
}

// paktool restore writes a new packet and renames it over the old one, as a
// copy-mode pass does: a WWIV-like writer appending in a loop while restores
// run one after another loses nothing, whether its append falls before the
// read, while restore holds the lock, or on the old file behind the rename.
TEST_P(OtherWritersE2E, RestoreWhileAWriterLikeWWIVsAppendsLosesNothing) {
  const std::vector<PacketRecord> records = traffic(30, kTrafficSeed);
  tools::remove_tree(path("net"));
  make(kCopying, records);
  const Bytes original = bytes("net/LOCAL.NET");
  // The check file's records, told apart from the writer's by their sender.
  constexpr int kChecked = 60;
  std::vector<Bytes> checked;
  Bytes check;
  for (int n = 0; n < kChecked; ++n) {
    checked.push_back(tools::encode_record(tools::text_record(
        3, 0, static_cast<std::uint16_t>(100 + n), 555,
        tools::text_body("", "Checked " + std::to_string(n), "Sysop #1 @555", "restored text\r\n"))));
    check.insert(check.end(), checked.back().begin(), checked.back().end());
  }
  tools::write_file(path("net/check.net"), check);

  constexpr int kAppended = 300;
  const pid_t writer = start_writer(path("net/LOCAL.NET"), true, 0, kAppended, 2ms);
  int restores = 0;
  int writer_status = -1;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(writer, &status, WNOHANG);
    if (done == writer) {
      writer_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (restores == kChecked) break;
    CommandOptions options;
    options.directory = root_;
    options.unset_env.push_back("WWIV_NET");
    const CommandResult r =
        run_command({PAKTOOL_EXE, "restore", "net/check.net", "1", "--to", "net/LOCAL.NET"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ++restores;
  }
  if (writer_status < 0) writer_status = wait_writer(writer);
  ASSERT_EQ(writer_status, 0) << "the writer failed";
  ASSERT_GT(restores, 1) << "no restore ran while the writer appended";

  const Bytes packet = bytes("net/LOCAL.NET");
  ASSERT_GE(packet.size(), original.size());
  EXPECT_TRUE(std::equal(original.begin(), original.end(), packet.begin())) << "the packet's own records moved";
  const std::vector<Bytes> in_packet = records_of(packet);
  const std::vector<Bytes> in_check = records_of(bytes("net/check.net"));
  std::size_t whole = 0;
  for (const Bytes& record : in_packet) whole += record.size();
  EXPECT_EQ(whole, packet.size()) << "the packet ends in a torn record";
  for (int n = 0; n < kAppended; ++n) {
    SCOPED_TRACE("appended record " + std::to_string(n));
    EXPECT_EQ(count_of(in_packet, appended_record(n)), 1u) << "lost or doubled";
  }
  for (int n = 0; n < kChecked; ++n) {
    SCOPED_TRACE("checked record " + std::to_string(n));
    const std::size_t restored = count_of(in_packet, checked[static_cast<std::size_t>(n)]);
    EXPECT_EQ(restored, n < restores ? 1u : 0u);
    EXPECT_EQ(restored + count_of(in_check, checked[static_cast<std::size_t>(n)]), 1u);
  }
  EXPECT_FALSE(exists("net/PAKTOOL.N$$"));
  EXPECT_FALSE(exists("net/PAKTOOL.C$$"));
}

INSTANTIATE_TEST_SUITE_P(Builds, OtherWritersE2E, ::testing::ValuesIn(kBuilds), build_name);

}  // namespace
}  // namespace pakwash::testing
