#include "platform/posix_platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/linux_shift_state.h"
#include "platform/terminal_renderer.h"

namespace pakwash {
namespace {

// --- Shift state ---------------------------------------------------------------

TEST(LinuxShiftState, KernelBitsMapToTheFourKeys) {
  struct Case {
    std::uint8_t kernel;
    std::uint8_t bits;
  } cases[] = {
      {0x00, 0},
      {kKernelShift, kLeftShift},  // the usual keymaps: no side bit
      {kKernelShift | kKernelShiftLeft, kLeftShift},
      {kKernelShift | kKernelShiftRight, kRightShift},
      {kKernelShiftRight, kRightShift},
      {kKernelShiftLeft, kLeftShift},
      {kKernelShiftLeft | kKernelShiftRight, kLeftShift | kRightShift},
      {kKernelCtrl, kCtrl},
      {kKernelCtrlLeft, kCtrl},
      {kKernelCtrlRight, kCtrl},
      {kKernelCtrl | kKernelCtrlLeft | kKernelCtrlRight, kCtrl},
      {kKernelAlt, kAlt},
      {kKernelAltGr, kAlt},
      {kKernelAlt | kKernelAltGr, kAlt},
      {kKernelShift | kKernelCtrl | kKernelAlt, kLeftShift | kCtrl | kAlt},
      {0xFF, kRightShift | kLeftShift | kCtrl | kAlt},
  };
  for (const auto& c : cases) EXPECT_EQ(map_linux_shift_state(c.kernel), c.bits) << int(c.kernel);
}

// --- Helpers for running a platform in a child process -------------------------

struct ChildOutput {
  std::string out;
  std::string err;
  int status = 0;
};

constexpr auto kChildDeadline = std::chrono::seconds(20);

// Reads both descriptors until both are closed, or the child has had its time.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  const auto deadline = std::chrono::steady_clock::now() + kChildDeadline;
  while (open_count > 0 && std::chrono::steady_clock::now() < deadline) {
    if (::poll(fds, 2, 1000) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;  // end of file, or EIO once a pty's other side is gone
        --open_count;
      }
    }
  }
}

// The child's wait status; a child that hangs is killed, and its status says so.
int reap(pid_t pid) {
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    ::usleep(1000);
  }
  return status;
}

// Runs body in a child whose standard output and error are pipes.
ChildOutput run_with_pipes(const std::function<void()>& body) {
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::close(out[0]);
    ::close(err[0]);
    ::close(out[1]);
    ::close(err[1]);
    body();
    ::_exit(0);
  }
  ::close(out[1]);
  ::close(err[1]);
  ChildOutput result;
  drain(out[0], err[0], result.out, result.err);
  ::close(out[0]);
  ::close(err[0]);
  result.status = reap(pid);
  return result;
}

// Runs body in a child whose standard output is a pseudo-terminal of the given
// size (standard error stays a pipe).
ChildOutput run_on_pty(int columns, int rows, const std::function<void()>& body) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return {"", "", -1};
  const std::string slave_name = ::ptsname(master);
  struct winsize size {};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  ::ioctl(master, TIOCSWINSZ, &size);
  int err[2];
  if (::pipe(err) != 0) return {"", "", -1};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::close(master);
    const int slave = ::open(slave_name.c_str(), O_RDWR);
    struct termios mode;
    ::tcgetattr(slave, &mode);
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // bytes exactly as written
    ::tcsetattr(slave, TCSANOW, &mode);
    ::dup2(slave, STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::close(slave);
    ::close(err[0]);
    ::close(err[1]);
    body();
    ::_exit(0);
  }
  ::close(err[1]);
  ChildOutput result;
  drain(master, err[0], result.out, result.err);
  ::close(master);
  ::close(err[0]);
  result.status = reap(pid);
  return result;
}

ScreenBuffer sample_screen() {
  ScreenBuffer cells;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    cells[i] = static_cast<std::uint16_t>(((0x10 + i % 7) << 8) | ('A' + i % 26));
  }
  return cells;
}

bool exited_zero(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// --- Not a terminal ----------------------------------------------------------------

TEST(PosixPlatform, OffATerminalMessagesGoToStandardErrorAndNoEscapeIsWritten) {
  const ChildOutput got = run_with_pipes([] {
    static ScreenBuffer cells = sample_screen();
    PosixPlatform platform;
    if (platform.screen_is_terminal()) ::_exit(3);
    if (platform.screen_cells_seen()) ::_exit(4);  // nothing will draw the cells
    for (ScreenModel model : {ScreenModel::AlwaysVisible, ScreenModel::ShowCalls}) {
      platform.screen_attach(cells, model);
      platform.screen_show(0, sizeof cells);
      platform.screen_tick();
      platform.screen_present();
      platform.wait_ms(1);
    }
    platform.message_line("Deleting message from 1@2");
    platform.message_line("");
    platform.message_line("Packet is compressed");
    platform.write_stdout("usage text\r\n");
    platform.console_cursor(1, 24);
    platform.run_child({"true"});
    platform.screen_release();
  });
  EXPECT_TRUE(exited_zero(got.status)) << got.status;
  EXPECT_EQ(got.out, "usage text\r\n");
  EXPECT_EQ(got.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(got.err, "Deleting message from 1@2\nPacket is compressed\n");
}

// Lines are collected in a buffer of a fixed size: many of them, lines that
// fill it exactly or not quite, and one longer than all of it, reach standard
// error whole and in their order, before what goes to standard output after.
TEST(PosixPlatform, OffATerminalManyLinesOfEverySizeLeaveWholeAndInOrder) {
  std::vector<std::string> lines;
  for (int i = 0; i < 3000; ++i) lines.push_back(std::to_string(i) + "@1 wrote 'modem' : replacing");
  lines.push_back(std::string(16 * 1024 - 1, 'f'));  // with its line feed as long as the buffer
  lines.push_back(std::string(16 * 1024, 'g'));      // one more than it
  lines.push_back("after the long ones");
  lines.push_back(std::string(100 * 1024, 'h'));
  lines.push_back("last");
  const ChildOutput got = run_with_pipes([&] {
    PosixPlatform platform;
    for (const std::string& line : lines) platform.message_line(line);
    platform.write_stdout("done\n");
    platform.message_line("after stdout");
    platform.screen_release();
  });
  EXPECT_TRUE(exited_zero(got.status)) << got.status;
  std::string expected;
  for (const std::string& line : lines) expected += line + "\n";
  expected += "after stdout\n";
  EXPECT_TRUE(got.err == expected) << "got " << got.err.size() << " bytes, expected " << expected.size();
  EXPECT_EQ(got.out, "done\n");
}

// --- On a terminal -------------------------------------------------------------------

TEST(PosixPlatform, OnATerminalTheBufferIsDrawnBetweenBeginAndEnd) {
  const ScreenBuffer cells = sample_screen();
  const ChildOutput got = run_on_pty(80, 25, [&] {
    PosixPlatform platform;
    if (!platform.screen_is_terminal()) ::_exit(3);
    if (!platform.screen_cells_seen()) ::_exit(4);
    platform.screen_attach(cells, ScreenModel::AlwaysVisible);
    platform.message_line("shown on the screen, not on stderr");
    platform.screen_present();
    platform.console_cursor(1, 24);
    platform.screen_release();
    platform.screen_release();  // a second release writes nothing
  });
  ASSERT_TRUE(exited_zero(got.status)) << got.status;
  TerminalRenderer expected(80, 25);
  const std::string frame = expected.frame(cells);
  EXPECT_TRUE(got.out == TerminalRenderer::begin_sequence() + frame + expected.final_sequence(1, 24))
      << "got " << got.out.size() << " bytes";
  EXPECT_EQ(got.err, "");
}

TEST(PosixPlatform, TheTerminalSizeLimitsTheFrame) {
  const ScreenBuffer cells = sample_screen();
  const ChildOutput got = run_on_pty(40, 10, [&] {
    PosixPlatform platform;
    platform.screen_attach(cells, ScreenModel::AlwaysVisible);
    platform.screen_present();
  });  // the destructor releases the terminal
  ASSERT_TRUE(exited_zero(got.status)) << got.status;
  TerminalRenderer expected(40, 10);
  const std::string frame = expected.frame(cells);
  EXPECT_TRUE(got.out == TerminalRenderer::begin_sequence() + frame + expected.final_sequence(1, 25))
      << "got " << got.out.size() << " bytes";
}

TEST(PosixPlatform, WithShowCallsOnlyTheShownBytesAreDrawn) {
  const ScreenBuffer cells = sample_screen();
  const ChildOutput got = run_on_pty(80, 25, [&] {
    PosixPlatform platform;
    platform.screen_attach(cells, ScreenModel::ShowCalls);
    platform.screen_show(2 * 81, 2 * 5);  // five cells of row 1
    platform.screen_show(2 * 1999, 100);  // runs past the end: clamped
    platform.screen_show(5000, 10);       // wholly outside: ignored
    platform.wait_ms(1);                  // presents first
    platform.screen_release();
  });
  ASSERT_TRUE(exited_zero(got.status)) << got.status;
  ScreenBuffer visible{};
  for (std::size_t i = 81; i < 86; ++i) visible[i] = cells[i];
  visible[1999] = cells[1999];
  TerminalRenderer expected(80, 25);
  const std::string frame = expected.frame(visible);
  EXPECT_TRUE(got.out == TerminalRenderer::begin_sequence() + frame + expected.final_sequence(1, 25))
      << "got " << got.out.size() << " bytes";
}

// How many frames drew cell 0 while it ran through six glyphs that appear
// nowhere else: `ticks` ticks after a first present, the glyph changed
// before each, with frames at most every `interval`.
std::size_t frames_of_ticks(std::chrono::milliseconds interval, unsigned ticks) {
  const ChildOutput got = run_on_pty(80, 25, [&] {
    static ScreenBuffer cells{};
    PosixWaits waits;
    waits.frame_interval = interval;
    PosixPlatform platform(RunSignals::Noted, waits);
    platform.screen_attach(cells, ScreenModel::AlwaysVisible);
    platform.screen_present();
    for (unsigned n = 0; n < ticks; ++n) {
      cells[0] = static_cast<std::uint16_t>(0x0700 | (1 + n % 6));
      platform.screen_tick();
    }
    cells[0] = 0x0720;  // the final frame draws a blank: not counted
  });
  EXPECT_TRUE(exited_zero(got.status));
  std::size_t frames = 0;
  for (std::uint8_t code = 1; code <= 6; ++code) {
    const std::string glyph(cp437_to_utf8(code));
    for (std::size_t at = got.out.find(glyph); at != std::string::npos; at = got.out.find(glyph, at + 1)) ++frames;
  }
  return frames;
}

TEST(PosixPlatform, TicksDrawOnlyOnceTheFrameIntervalHasPassed) {
  // Within the interval of the first present no tick draws, however many
  // come and however much changed; with no interval every tick that finds a
  // change draws it.
  EXPECT_EQ(frames_of_ticks(std::chrono::hours(1), 200), 0u);
  EXPECT_EQ(frames_of_ticks(std::chrono::milliseconds(0), 200), 200u);
}

TEST(PosixPlatform, AChildSeesANormalTerminalAndTheScreenIsRedrawnAfterwards) {
  const ScreenBuffer cells = sample_screen();
  const ChildOutput got = run_on_pty(80, 25, [&] {
    PosixPlatform platform;
    platform.screen_attach(cells, ScreenModel::AlwaysVisible);
    platform.console_cursor(5, 6);
    const SpawnResult result = platform.run_child({"printf", "child output"});
    if (!result.started || result.exit_code != 0) ::_exit(4);
    platform.screen_present();
    platform.screen_release();
  });
  ASSERT_TRUE(exited_zero(got.status)) << got.status;
  TerminalRenderer expected(80, 25);
  const std::string first = expected.frame(cells);
  expected.invalidate();
  const std::string again = expected.frame(cells);
  const std::string begin = TerminalRenderer::begin_sequence();
  const std::string end = expected.end_sequence(5, 6);
  EXPECT_TRUE(got.out == begin + first + end + "child output" + begin + again + expected.final_sequence(5, 6))
      << "got " << got.out.size() << " bytes";
}

TEST(PosixPlatform, AnEndingSignalIsAFlagAndTheTerminalIsPutBackWhenTheRunLetsGo) {
  const ScreenBuffer cells = sample_screen();
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) {
    SCOPED_TRACE(signal_number);
    const ChildOutput got = run_on_pty(80, 25, [&] {
      {
        PosixPlatform platform;
        platform.screen_attach(cells, ScreenModel::AlwaysVisible);
        platform.console_cursor(1, 23);
        platform.screen_present();
        if (platform.ending_signal() != 0) ::_exit(3);
        ::raise(signal_number);
        // The handler only noted it; a second one does not replace the first.
        ::raise(SIGTERM);
        if (platform.ending_signal() != signal_number) ::_exit(4);
        // A wait that the signal would cut short ends at once.
        platform.wait_ms(60000);
      }  // the run lets go: the terminal is put back
      ::_exit(0);
    });
    ASSERT_TRUE(exited_zero(got.status)) << got.status;
    TerminalRenderer expected(80, 25);
    const std::string frame = expected.frame(cells);
    EXPECT_TRUE(got.out == TerminalRenderer::begin_sequence() + frame + expected.final_sequence(1, 23))
        << "got " << got.out.size() << " bytes";
  }
}

TEST(PosixPlatform, OffATerminalAMessageLineLeavesWhileThePassGoesOn) {
  // One message, then only plain records: the pass ticks for each record,
  // and the line must not wait for the next message or the end of the run.
  // The pass goes on until the line has been read, so a line written only
  // at the end never comes.
  int lines[2], read_back[2];
  ASSERT_EQ(::pipe(lines), 0);
  ASSERT_EQ(::pipe(read_back), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(lines[0]);
    ::close(read_back[1]);
    ::dup2(lines[1], STDERR_FILENO);
    const int null_out = ::open("/dev/null", O_WRONLY);
    ::dup2(null_out, STDOUT_FILENO);
    ::fcntl(read_back[0], F_SETFL, O_NONBLOCK);
    PosixPlatform platform;
    platform.message_line("Deleting message from 1@2");
    char done = 0;
    const auto until = std::chrono::steady_clock::now() + kChildDeadline;  // a guard against a hang
    while (::read(read_back[0], &done, 1) != 1) {                          // the records of the pass
      if (platform.screen_frame_due()) platform.screen_tick();
      if (std::chrono::steady_clock::now() > until) ::_exit(3);
    }
    ::_exit(0);
  }
  ::close(lines[1]);
  ::close(read_back[0]);
  char line[64] = {};
  std::size_t got = 0;
  while (got < 26) {
    const ssize_t n = ::read(lines[0], line + got, sizeof line - 1 - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  EXPECT_STREQ(line, "Deleting message from 1@2\n") << "the line waited for the end of the run";
  (void)!::write(read_back[1], "x", 1);
  ::close(read_back[1]);
  ::close(lines[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(exited_zero(status)) << status;
}

TEST(PosixPlatform, SigpipeIsIgnoredAndAWriteToAClosedPipeIsDropped) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(ends[0]);
    ::dup2(ends[1], STDOUT_FILENO);
    ::dup2(ends[1], STDERR_FILENO);
    PosixPlatform platform;
    ::raise(SIGPIPE);
    if (platform.ending_signal() != 0) ::_exit(3);
    platform.write_stdout("nobody reads this\n");
    platform.write_stderr("nor this\n");
    platform.message_line("nor this line");
    ::_exit(0);
  }
  ::close(ends[1]);
  ::close(ends[0]);  // before the child writes, most likely; either way it must not die
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(exited_zero(status)) << status;
}

// --- Processes, time, environment -------------------------------------------------------

TEST(PosixPlatform, RunChildReportsExitStatusesAndStartFailures) {
  PosixPlatform platform;
  ASSERT_EQ(::setenv("PAKWASH_TEST_VALUE", "from parent", 1), 0);
  platform.set_env("WNETD_IDENT", "PAKWASH");
  struct Case {
    std::vector<std::string> argv;
    bool started;
    int exit_code;
    int start_error;
  } cases[] = {
      {{"true"}, true, 0, 0},
      {{"false"}, true, 1, 0},
      {{"sh", "-c", "exit 37"}, true, 37, 0},
      {{"sh", "-c", "kill -TERM $$"}, true, 128 + SIGTERM, 0},
      // Arguments reach the program as they are: no shell splits or expands them.
      {{"sh", "-c", "test \"$1\" = 'a b;$HOME*'", "sh", "a b;$HOME*"}, true, 0, 0},
      {{"sh", "-c", "test \"$PAKWASH_TEST_VALUE,$WNETD_IDENT\" = 'from parent,PAKWASH'"}, true, 0, 0},
      // A process group of its own, whose leader it is.
      {{"sh", "-c", "test \"$(cut -d' ' -f5 /proc/$$/stat)\" = \"$$\""}, true, 0, 0},
      // SIGPIPE is ignored in the run, not in the handler: bit 13 of SigIgn is clear.
      {{"sh", "-c", "exit $(( 0x$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status) >> 12 & 1 ))"}, true, 0, 0},
      {{"pakwash-no-such-program"}, false, 0, ENOENT},
      {{"/nonexistent/dir/handler"}, false, 0, ENOENT},
      {{}, false, 0, EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.empty() ? std::string("(none)") : c.argv.back());
    const SpawnResult result = platform.run_child(c.argv);
    EXPECT_EQ(result.started, c.started);
    if (c.started) {
      EXPECT_EQ(result.exit_code, c.exit_code);
    }
    EXPECT_EQ(result.start_error, c.start_error);
  }
  ::unsetenv("PAKWASH_TEST_VALUE");
}

using namespace std::chrono_literals;

TEST(PosixPlatform, ATestWaitDivisorOnlyShortensTheWaitsWithinBounds) {
  const PosixWaits own;
  EXPECT_EQ(own.kill_grace, std::chrono::milliseconds(kChildKillGraceMs));
  EXPECT_EQ(own.time_limit_divisor, 1u);
  EXPECT_EQ(own.ending_pause_divisor, 1u);
  struct Case {
    const char* value;
    unsigned divisor;  // 1: the program's own waits
  } cases[] = {
      {nullptr, 1}, {"", 1},   {"0", 1},  {"1", 1},  {"2", 2},  {"20", 20}, {"100", 100},
      {"101", 1},   {"-5", 1}, {"+5", 1}, {" 5", 1}, {"5s", 1}, {"0.5", 1}, {"99999999999999999999", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "(not set)" : c.value);
    const PosixWaits waits = waits_for_test_divisor(c.value);
    EXPECT_EQ(waits.time_limit_divisor, c.divisor);
    EXPECT_EQ(waits.ending_pause_divisor, c.divisor);
    EXPECT_EQ(waits.kill_grace, own.kill_grace / c.divisor);
    EXPECT_EQ(waits.frame_interval, std::max(own.frame_interval / c.divisor, std::chrono::milliseconds(1)));
    EXPECT_LE(waits.kill_grace, own.kill_grace);
    EXPECT_GE(waits.kill_grace, std::chrono::milliseconds(50));
  }
}

TEST(PosixPlatform, TheEndingPauseIsTheProgramsOwnUnlessATestShortensIt) {
  EXPECT_EQ(PosixPlatform(RunSignals::Default).ending_pause_ms(400), 400u);
  EXPECT_EQ(PosixPlatform(RunSignals::Default, waits_for_test_divisor("20")).ending_pause_ms(400), 20u);
  EXPECT_EQ(PosixPlatform(RunSignals::Default, waits_for_test_divisor("100")).ending_pause_ms(200), 2u);
}

TEST(PosixPlatform, AChildWhoseTimeRunsOutIsEndedWithItsGroup) {
  // The waits of a test: a limit of 1 s lasts 100 ms, the grace 200 ms.
  PosixWaits waits;
  waits.time_limit_divisor = 10;
  waits.kill_grace = 200ms;
  PosixPlatform platform(RunSignals::Noted, waits);
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    int exit_code;
    std::chrono::milliseconds at_least;
  } cases[] = {
      {"ends on SIGTERM", {"sh", "-c", "exec sleep 100"}, 128 + SIGTERM, 100ms},
      // SIGKILL came: the grace passed first.
      {"ignores SIGTERM", {"sh", "-c", "trap '' TERM; exec sleep 100"}, 128 + SIGKILL, 100ms + 200ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    const SpawnResult result = platform.run_child(c.argv, ChildLimits{1});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(result.started);
    EXPECT_TRUE(result.timed_out);
    EXPECT_FALSE(result.interrupted);
    EXPECT_EQ(result.exit_code, c.exit_code);
    // Never ended before its time.
    EXPECT_GE(took, c.at_least);
  }
  // Within its time a child is not disturbed.
  PosixPlatform own_waits;
  const SpawnResult quick = own_waits.run_child({"sh", "-c", "sleep 0.2; exit 4"}, ChildLimits{5});
  EXPECT_FALSE(quick.timed_out);
  EXPECT_EQ(quick.exit_code, 4);
}

// A handler runs in a process group of its own, not the terminal's: one that
// reads the terminal is stopped by it, and would wait for ever. It is ended
// at once, as one whose time ran out. It has no time limit here: it can end
// only because it stopped.
TEST(PosixPlatform, AChildStoppedForTheTerminalIsEndedAtOnce) {
  const ChildOutput got = run_on_pty(80, 25, [] {
    PosixPlatform platform;
    const SpawnResult result = platform.run_child({"sh", "-c", "read answer < /dev/tty; exit 0"}, ChildLimits{0});
    if (!result.started) ::_exit(2);
    if (!result.timed_out || result.exit_code != 128 + SIGTERM) ::_exit(3);
    ::_exit(0);
  });
  EXPECT_TRUE(exited_zero(got.status)) << got.status << " " << got.err;
}

TEST(PosixPlatform, AnEndingSignalWhileAChildRunsEndsTheChild) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(ends[0]);
    PosixPlatform platform;
    // The child of the child sends the signal to the run that waits for it.
    const std::string parent = std::to_string(::getpid());
    const SpawnResult result = platform.run_child({"sh", "-c", "kill -USR1 " + parent + "; exec sleep 100"});
    const int answer[] = {result.interrupted ? 1 : 0, result.exit_code, platform.ending_signal()};
    (void)!::write(ends[1], answer, sizeof answer);
    ::_exit(0);
  }
  ::close(ends[1]);
  int answer[3] = {};
  ASSERT_EQ(::read(ends[0], answer, sizeof answer), static_cast<ssize_t>(sizeof answer));
  ::close(ends[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(answer[0], 1);
  EXPECT_EQ(answer[1], 128 + SIGTERM);
  EXPECT_EQ(answer[2], SIGUSR1);
}

TEST(PosixPlatform, EnvironmentIsTheProcessEnvironment) {
  PosixPlatform platform;
  ::unsetenv("PAKWASH_TEST_ENV");
  EXPECT_EQ(platform.get_env("PAKWASH_TEST_ENV"), std::nullopt);
  platform.set_env("PAKWASH_TEST_ENV", "3");
  EXPECT_EQ(platform.get_env("PAKWASH_TEST_ENV"), "3");
  EXPECT_STREQ(::getenv("PAKWASH_TEST_ENV"), "3");
  platform.set_env("PAKWASH_TEST_ENV", "");
  EXPECT_EQ(platform.get_env("PAKWASH_TEST_ENV"), "");
  ::unsetenv("PAKWASH_TEST_ENV");
}

TEST(PosixPlatform, ClockAndCtimeText) {
  PosixPlatform platform;
  const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
  const std::int64_t now = platform.now_seconds();
  EXPECT_GE(now, before);
  EXPECT_LE(now, before + 2);
  const std::string text = platform.ctime_text();
  ASSERT_EQ(text.size(), 25u);  // "Www Mmm dd hh:mm:ss yyyy\n"
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text[3], ' ');
  EXPECT_EQ(text[13], ':');
}

void ignore_alarm(int) {}

TEST(PosixPlatform, WaitsSleepTheirWholeTimeEvenWhenInterrupted) {
  PosixPlatform platform;
  struct sigaction action {
  }, old_action{};
  action.sa_handler = ignore_alarm;  // no SA_RESTART: the sleep is interrupted
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGALRM, &action, &old_action), 0);
  struct itimerval timer {
  }, old_timer{};
  timer.it_value.tv_usec = 10000;
  timer.it_interval.tv_usec = 10000;
  ::setitimer(ITIMER_REAL, &timer, &old_timer);

  struct Case {
    unsigned ms;
  } cases[] = {{0}, {30}, {120}};
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    platform.wait_ms(c.ms);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(c.ms)) << c.ms;
    // And it ends: a wait begun afresh at each interruption would not.
    EXPECT_LT(elapsed, std::chrono::milliseconds(c.ms) + kChildDeadline) << c.ms;
  }

  ::setitimer(ITIMER_REAL, &old_timer, nullptr);
  ::sigaction(SIGALRM, &old_action, nullptr);
}

TEST(PosixPlatform, ShiftStateIsZeroOffAVirtualConsole) {
  // Under a test runner the process has no Linux virtual console; with one
  // and no key held the state is 0 as well.
  PosixPlatform platform;
  EXPECT_EQ(platform.shift_state() & (kRightShift | kLeftShift | kCtrl | kAlt), 0);
}

TEST(PosixPlatform, FilesAreThePosixFileSystem) {
  PosixPlatform platform;
  auto here = platform.files().current_directory();
  ASSERT_TRUE(here.ok());
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(here.value, cwd);
}

}  // namespace
}  // namespace pakwash
