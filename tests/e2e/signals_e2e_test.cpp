// Runs ended by signals, handlers that never end, and standard streams that
// go away, end to end on both executables in temporary BBS trees. What must
// hold: a signal ends the run with 128 + the signal, the handler it ran is
// gone with everything it started, LOCAL.N$$ and P-WNETD.NET are gone, the
// log says why, the lock is free for the next run, and the packet is the old
// one or the finished one. A closed pipe never ends a pass.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/bbs_fixture.h"
#include "tests/e2e/e2e_helpers.h"
#include "tests/support/parallel_trials.h"

extern char** environ;

namespace pakwash::testing {
namespace {

using namespace std::chrono_literals;

const Lines kCopying = {"version=2.14", "strip=bell ansi", "fixwwiv=no", "logfile=pakwash.log"};
// With an empty strip= the pass works in marking mode: the packet keeps its length and records are
// changed where they stand, so the tests can compare it byte by byte with the old one.
const Lines kMarking = {"version=2.14", "strip=", "fixwwiv=no", "allusers=15", "logfile=pakwash.log"};

// Fixed, so that a failing test can be repeated with the same seed.
constexpr std::uint32_t kTrafficSeed = 11;

PacketRecord email_to(const std::string& addressee) {
  return tools::text_record(7, 0, 1, 10, tools::text_body(addressee, "Title", "Joe #1 @10", "hello\r\n"));
}

// The last line of a CR LF text file, without its line end.
std::string last_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const std::size_t end = text.find_last_of('\n');
  return end == std::string::npos ? text : text.substr(end + 1);
}

// A process that is still running: one that has ended but waits to be
// reaped (a zombie, whose parent is gone, until init reaps it) runs no more.
bool process_alive(pid_t pid) {
  if (pid <= 0 || (::kill(pid, 0) != 0 && errno != EPERM)) return false;
  std::string stat;
  try {
    stat = tools::read_text("/proc/" + std::to_string(pid) + "/stat");
  } catch (const std::exception&) {
    return false;  // gone meanwhile
  }
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= stat.size()) return false;
  const char state = stat[name_end + 2];
  return state != 'Z' && state != 'X';
}

// A process that a killed group leaves may take a moment to end.
bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
  // The steady clock keeps the limit right when the system time is changed during the wait.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (process_alive(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The testing knob that shortens the run's own waits (docs/DEVELOPING.md):
// with 10 the grace between SIGTERM and SIGKILL is 500 ms instead of 5 s.
constexpr const char* kWaitDivisor = "PAKWASH_TEST_WAIT_DIVISOR";

// The signal comes `after` the run's start, and not before the run has
// opened its log (`log`, a path): by then it has taken the signals, so that
// a slow start (the sanitizers on a loaded machine) does not let a signal's
// default action end it.
void signal_once_started(CommandOptions& options, int signal, std::chrono::milliseconds after, std::string log) {
  auto started = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
  options.kill_signal = signal;
  options.kill_when = [started, after, log = std::move(log)] {
    const auto now = std::chrono::steady_clock::now();
    if (!*started) *started = now;  // asked first right after the start
    return now - **started >= after && std::filesystem::exists(log);
  };
}

class SignalsE2E : public BbsTest {
 protected:
  void SetUp() override {
    BbsTest::SetUp();
    std::filesystem::create_directories(path("bin"));
  }
  // A handler script on PATH: `body` run by /bin/sh.
  void handler(const std::string& name, const std::string& body) { handler_in(root_, name, body); }
  // The same for the runs in `dir` alone.
  static void handler_in(const std::string& dir, const std::string& name, const std::string& body) {
    std::filesystem::create_directories(dir + "/bin");
    const std::string file = dir + "/bin/" + name;
    tools::write_file(file, "#!/bin/sh\n" + body + "\n");
    ASSERT_EQ(chmod(file.c_str(), 0755), 0);
  }
  static bool present(const std::string& dir, const std::string& relative) {
    return std::filesystem::exists(dir + "/" + relative);
  }
  void make(const Lines& ini, std::vector<PacketRecord> records) {
    TreeOptions options;
    options.ini = ini_section("pakwash", ini);
    options.records = std::move(records);
    make_tree(options);
  }
  // A tree of its own for one of the trials that run side by side, at
  // root_/name, with an empty pids/ for its handlers.
  std::string tree_at(const std::string& name, const Lines& ini, std::vector<PacketRecord> records) {
    const std::string dir = path(name);
    tools::remove_tree(dir);
    std::filesystem::create_directories(dir + "/pids");
    TreeOptions options;
    options.ini = ini_section("pakwash", ini);
    options.records = std::move(records);
    options.os2_records = GetParam().os2_records;
    tools::write_tree(dir, options);
    return dir;
  }
  // Runs this build in `dir`, with the handlers of dir/bin and then of bin/
  // first on PATH, and PIDS naming dir/pids.
  CommandResult run_in(const std::string& dir, const Lines& args, CommandOptions options = {}) {
    const char* inherited = std::getenv("PATH");
    options.set_env["PATH"] = dir + "/bin:" + path("bin") + ":" + (inherited ? inherited : "/usr/bin:/bin");
    options.set_env["PIDS"] = dir + "/pids";
    options.directory = dir;
    options.unset_env.push_back("WWIV_NET");
    Lines argv = {GetParam().executable};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, options);
  }
  CommandResult run_with_handlers(const Lines& args, CommandOptions options = {}) {
    const char* inherited = std::getenv("PATH");
    options.set_env["PATH"] = path("bin") + ":" + (inherited ? inherited : "/usr/bin:/bin");
    return run(args, options);
  }
  // The pid a handler wrote to `file`; a run may end before it did.
  static pid_t pid_in_file(const std::string& file) {
    for (int i = 0; i < 200 && !std::filesystem::exists(file); ++i) std::this_thread::sleep_for(10ms);
    if (!std::filesystem::exists(file)) return -1;
    return static_cast<pid_t>(std::stol(tools::read_text(file)));
  }
};

// --- Signals that end the run --------------------------------------------------

struct EndingSignal {
  int number;
  const char* name;
};
// The default action of each of these would also end a process, so the status alone does not show
// that the program caught the signal; the test looks for its message on standard error and in the
// log too.
const EndingSignal kEndingSignals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"},   {SIGHUP, "SIGHUP"},
                                       {SIGQUIT, "SIGQUIT"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},
                                       {SIGALRM, "SIGALRM"}};

TEST_P(SignalsE2E, AnEndingSignalMidPassLeavesTheOldPacketOrTheFinishedOneAndNothingElse) {
  // Paced at 2 ms a record: the pass takes about a second, and the moments
  // drawn below fall inside it.
  const std::vector<PacketRecord> records = traffic(500, kTrafficSeed);
  const Bytes old_packet = tools::encode_packet(records);
  make(kCopying, records);
  const CommandResult done = run({"-s2"});
  ASSERT_EQ(done.status, 0) << done.err;
  const Bytes finished = bytes("net/LOCAL.NET");
  ASSERT_NE(finished, old_packet) << "the pass must change the packet";

  std::mt19937 rng(18);
  std::uniform_int_distribution<int> moment_ms(100, 700);
  struct Trial {
    const EndingSignal* signal;
    int after;
  };
  std::vector<Trial> trials;
  for (const EndingSignal& signal : kEndingSignals) {
    for (int trial = 0; trial < 2; ++trial) trials.push_back({&signal, moment_ms(rng)});
  }
  std::vector<std::string> dirs;
  for (std::size_t i = 0; i < trials.size(); ++i)
    dirs.push_back(tree_at("trial" + std::to_string(i), kCopying, records));
  run_trials_side_by_side(trials.size(), [&](std::size_t i) {
    const EndingSignal& signal = *trials[i].signal;
    const int after = trials[i].after;
    SCOPED_TRACE(std::string(signal.name) + " after " + std::to_string(after) + " ms");
    const std::string& dir = dirs[i];
    CommandOptions options;
    signal_once_started(options, signal.number, std::chrono::milliseconds(after), dir + "/net/pakwash.log");
    const CommandResult r = run_in(dir, {"-s2"}, options);
    ASSERT_TRUE(r.signal_sent) << "the run ended before the signal; the pass must take longer";
    EXPECT_EQ(r.status, 128 + signal.number) << r.err;
    EXPECT_NE(r.err.find("Interrupted by signal " + std::to_string(signal.number)), std::string::npos) << r.err;
    EXPECT_FALSE(present(dir, "net/LOCAL.N$$"));
    EXPECT_FALSE(present(dir, "net/P-WNETD.NET"));
    EXPECT_EQ(last_line(text_in(dir, "net/pakwash.log")), "Interrupted by signal " + std::to_string(signal.number));
    const Bytes left = file_in(dir, "net/LOCAL.NET");
    EXPECT_TRUE(left == old_packet || left == finished) << left.size() << " bytes";
    // The lock went with the run: the next one works and finishes the job.
    const CommandResult next = run_in(dir, {});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(file_in(dir, "net/LOCAL.NET"), finished);
  });
}

TEST_P(SignalsE2E, AnEndingSignalInMarkingModeLeavesEveryRecordAsItWasOrMarked) {
  std::vector<PacketRecord> records = traffic(400, kTrafficSeed);
  const Bytes old_packet = tools::encode_packet(records);
  make(kMarking, records);
  ASSERT_EQ(run({}).status, 0);
  const Bytes finished = bytes("net/LOCAL.NET");
  ASSERT_NE(finished, old_packet) << "the pass must mark records";

  tools::remove_tree(path("net"));
  make(kMarking, records);
  CommandOptions options;
  signal_once_started(options, SIGTERM, 300ms, path("net/pakwash.log"));
  const CommandResult r = run({"-s2"}, options);
  ASSERT_TRUE(r.signal_sent);
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  const Bytes left = bytes("net/LOCAL.NET");
  ASSERT_EQ(left.size(), old_packet.size());
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (left[i] == old_packet[i]) continue;
    ASSERT_EQ(left[i], finished[i]) << "at " << i << ": neither as it was nor marked";
  }
  EXPECT_EQ(last_line(text("net/pakwash.log")), "Interrupted by signal 15");
}

TEST_P(SignalsE2E, AnEndingSignalEndsTheRunningHandlerAndAllItStarted) {
  const std::vector<PacketRecord> records = {email_to("Sysop"), email_to("Sysop")};
  struct Case {
    const char* name;
    std::string body;
  };
  const Case cases[] = {
      {"a handler that sleeps", "echo $$ > \"$PIDS/leader\"\nexec sleep 100000"},
      {"a handler that waits for its own child",
       "echo $$ > \"$PIDS/leader\"\nsleep 100000 &\necho $! > \"$PIDS/child\"\nwait"},
      {"a handler that ignores SIGTERM",
       "trap '' TERM\necho $$ > \"$PIDS/leader\"\nsleep 100000 &\necho $! > \"$PIDS/child\"\nwait"},
  };
  std::vector<std::string> dirs;
  for (std::size_t i = 0; i < 2 * std::size(cases); ++i) {
    const bool marking = i % 2 == 1;
    dirs.push_back(
        tree_at("trial" + std::to_string(i), with(marking ? kMarking : kCopying, {"mailto.\"\"=hang"}), records));
    handler_in(dirs.back(), "hang", cases[i / 2].body);
  }
  run_trials_side_by_side(dirs.size(), [&](std::size_t i) {
    const Case& c = cases[i / 2];
    const bool marking = i % 2 == 1;
    SCOPED_TRACE(std::string(c.name) + (marking ? ", marking" : ", copying"));
    const std::string& dir = dirs[i];
    const std::string pids = dir + "/pids/";
    // The signal comes once the handler has started all it starts.
    const bool has_child = c.body.find("/child") != std::string::npos;
    CommandOptions options;
    options.set_env[kWaitDivisor] = "10";
    options.kill_when = [&] {
      const std::string file = pids + (has_child ? "child" : "leader");
      return std::filesystem::exists(file) && tools::read_text(file).ends_with("\n");
    };
    options.kill_signal = SIGTERM;
    const CommandResult r = run_in(dir, {}, options);
    ASSERT_TRUE(r.signal_sent) << r.err;
    // The run ended by itself, also when the handler ignored SIGTERM: SIGKILL
    // followed once the grace had passed.
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    const pid_t leader = pid_in_file(pids + "leader");
    ASSERT_GT(leader, 0);
    EXPECT_TRUE(gone_within(leader, 2s)) << "the handler outlived the run";
    if (has_child) {
      EXPECT_TRUE(gone_within(pid_in_file(pids + "child"), 2s)) << "its child outlived the run";
    }
    EXPECT_FALSE(present(dir, "net/P-WNETD.NET"));
    EXPECT_FALSE(present(dir, "net/LOCAL.N$$"));
    EXPECT_EQ(file_in(dir, "net/LOCAL.NET"), tools::encode_packet(records));
    EXPECT_EQ(last_line(text_in(dir, "net/pakwash.log")), "Interrupted by signal 15");
  });
}

// --- Hung handlers ------------------------------------------------------------

TEST_P(SignalsE2E, AHandlerWhoseTimeRunsOutIsEndedAndTheNextLineIsTried) {
  const std::vector<PacketRecord> records = {email_to("Sysop")};
  struct Case {
    const char* name;
    std::string body;
    int outcome;
  };
  const Case cases[] = {
      {"it ends on SIGTERM", "echo $$ > \"$PIDS/leader\"\nexec sleep 100000", 128 + SIGTERM},
      {"it ignores SIGTERM", "trap '' TERM\necho $$ > \"$PIDS/leader\"\nexec sleep 100000", 128 + SIGKILL},
      // A handler that answers SIGTERM with 0 did not take the message in time.
      {"it exits 0 on SIGTERM", "echo $$ > \"$PIDS/leader\"\ntrap 'exit 0' TERM\nsleep 100000 &\nwait", 128 + SIGTERM},
  };
  handler("take", "cp net/P-WNETD.NET \"$PIDS/taken\"\nexit 0");
  std::vector<std::string> dirs;
  for (std::size_t i = 0; i < 2 * std::size(cases); ++i) {
    const bool marking = i % 2 == 1;
    dirs.push_back(tree_at(
        "trial" + std::to_string(i),
        with(marking ? kMarking : kCopying, {"handlertimeout=1", "mailto.\"\"=hang", "mailto.\"Sys\"=take"}), records));
    handler_in(dirs.back(), "hang", cases[i / 2].body);
  }
  run_trials_side_by_side(dirs.size(), [&](std::size_t i) {
    const Case& c = cases[i / 2];
    const bool marking = i % 2 == 1;
    SCOPED_TRACE(std::string(c.name) + (marking ? ", marking" : ", copying"));
    const std::string& dir = dirs[i];
    // The limit of 1 s lasts 200 ms, the grace 1 s: the handler has set its
    // trap long before either ends. The log still names the limit the
    // profile gives.
    CommandOptions options;
    options.set_env[kWaitDivisor] = "5";
    const CommandResult r = run_in(dir, {}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Spawn of 'hang' returned " + std::to_string(c.outcome) + ".\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("'take' completed successfully."), std::string::npos) << r.err;
    // The log says why the first one did not take it.
    const std::string log = text_in(dir, "net/pakwash.log");
    EXPECT_NE(log.find("'hang' timed out after 1 s, returned " + std::to_string(c.outcome) +
                       "\r\nHand     1@10    type     7/0     'take' taken\r\n"),
              std::string::npos)
        << log;
    // The second handler got the message whole: it stayed for it.
    EXPECT_EQ(file_in(dir, "pids/taken"), tools::encode_record(records[0]));
    const pid_t leader = pid_in_file(dir + "/pids/leader");
    EXPECT_TRUE(gone_within(leader, 2s));
    EXPECT_FALSE(present(dir, "net/P-WNETD.NET"));
    Bytes taken = tools::encode_record(records[0]);
    taken[8] = taken[9] = 0xFF;
    EXPECT_EQ(file_in(dir, "net/LOCAL.NET"), marking ? taken : Bytes{});
  });
}

TEST_P(SignalsE2E, AHandlerTimeoutThatIsNoNumberWaitsAsLongAsTheHandlerTakes) {
  const std::vector<PacketRecord> records = {email_to("Sysop")};
  // The waits made 100 times shorter: a limit that a value wrongly gave
  // would end the handler's half second as it would end 50 s of it.
  handler("slow", "sleep 0.5\nexit 0");
  const std::string values[] = {"", "0", "-3", "soon"};
  std::vector<std::string> dirs;
  for (std::size_t i = 0; i < std::size(values); ++i) {
    dirs.push_back(tree_at("trial" + std::to_string(i),
                           with(kCopying, {"handlertimeout=" + values[i], "mailto.\"\"=slow"}), records));
  }
  run_trials_side_by_side(dirs.size(), [&](std::size_t i) {
    const std::string& value = values[i];
    SCOPED_TRACE("handlertimeout=" + value);
    const std::string& dir = dirs[i];
    CommandOptions options;
    options.set_env[kWaitDivisor] = "100";
    const CommandResult r = run_in(dir, {}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("'slow' completed successfully."), std::string::npos) << r.err;
  });
}

// --- Standard streams that go away ----------------------------------------------

// Runs the build with standard output and standard error on a pipe whose
// reading end is closed before the run starts: every write to either fails.
int run_into_a_closed_pipe(const std::string& executable, const std::string& directory) {
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  ::close(ends[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in this order in the child: both copies must be made before the original
  // descriptor is closed.
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, ends[1]);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored SIGPIPE is inherited across exec. If the test runner ignores it, the run would
  // survive without doing anything itself, so the child starts with the default action. The set
  // takes effect only with the POSIX_SPAWN_SETSIGDEF flag below.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  const std::string cwd = std::filesystem::current_path();
  // The child starts in the caller's current directory, so the test process moves there for the
  // spawn and back afterwards. This changes the whole process, and a relative executable path
  // would be looked up from the new directory.
  std::filesystem::current_path(directory);
  std::vector<char*> argv = {const_cast<char*>(executable.c_str()), nullptr};
  pid_t pid = -1;
  // posix_spawn returns the error number itself instead of setting errno.
  const int error = posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), environ);
  std::filesystem::current_path(cwd);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(ends[1]);
  if (error != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_P(SignalsE2E, AClosedPipeOnStandardOutputAndErrorNeverEndsThePass) {
  // Many message lines (every SSM deleted) and a handler's "Executing" line:
  // the run writes to both streams from the start to the end.
  std::vector<PacketRecord> records = traffic(300, kTrafficSeed);
  records.push_back(email_to("Sysop"));
  make(with(kCopying, {"allusers=15 2", "mailto.\"\"=take"}), records);
  handler("take", "exit 0");
  // The same tree is first run with working streams, to get the packet and check.net that the run
  // into the closed pipe must reproduce.
  const CommandResult clean = run_with_handlers({});
  ASSERT_EQ(clean.status, 0) << clean.err;
  const Bytes finished = bytes("net/LOCAL.NET");
  const Bytes check = bytes("net/check.net");

  tools::remove_tree(path("net"));
  make(with(kCopying, {"allusers=15 2", "mailto.\"\"=take"}), records);
  const char* inherited = std::getenv("PATH");
  // Copied into a string, because the setenv below may invalidate the pointer that getenv
  // returned.
  const std::string saved_path = inherited ? inherited : "/usr/bin:/bin";
  ::setenv("PATH", (path("bin") + ":" + saved_path).c_str(), 1);
  ::unsetenv("WWIV_NET");
  // This helper passes on the test process's own environment, so PATH and WWIV_NET had to be
  // changed there, and PATH is put back right after.
  const int status = run_into_a_closed_pipe(GetParam().executable, root_);
  ::setenv("PATH", saved_path.c_str(), 1);
  EXPECT_EQ(status, 0) << "a run must not die of SIGPIPE (141)";
  EXPECT_EQ(bytes("net/LOCAL.NET"), finished);
  EXPECT_EQ(bytes("net/check.net"), check);
}

TEST_P(SignalsE2E, ASigpipeSentToTheRunIsIgnored) {
  const std::vector<PacketRecord> records = traffic(300, kTrafficSeed);
  make(kCopying, records);
  CommandOptions options;
  signal_once_started(options, SIGPIPE, 200ms, path("net/pakwash.log"));
  const CommandResult r = run({"-s2"}, options);
  ASSERT_TRUE(r.signal_sent);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(exists("net/LOCAL.N$$"));
}

// Runs every test above once for each build in kBuilds.
INSTANTIATE_TEST_SUITE_P(Builds, SignalsE2E, ::testing::ValuesIn(kBuilds), build_name);

}  // namespace
}  // namespace pakwash::testing
