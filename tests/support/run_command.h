// Runs a program with an argument vector (never through a shell), in a chosen
// directory and environment, and collects what it writes and its exit status:
// for the tests that drive the executables and tmux from the outside.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pakwash::testing {

struct CommandResult {
  int status = -1;  // exit status, 128 + signal, or -1 when it could not run or timed out
  bool timed_out = false;
  std::string out;      // standard output, unless it went to a file
  std::string err;      // standard error, unless it went to a file
  bool killed = false;  // the kill_after moment (or kill_when) came while the child still ran, and SIGKILL ended it
  bool signal_sent = false;  // the kill_after moment (or kill_when) came while the child still ran
  long max_rss_kb = 0;       // the child's peak resident size, in kilobytes
};

struct CommandOptions {
  std::string directory;                             // empty: the current one
  std::string stdout_file;                           // non-empty: standard output goes to this file
  std::string stderr_file;                           // non-empty: standard error goes to this file
  std::vector<std::string> unset_env;                // removed from the inherited environment
  std::map<std::string, std::string> set_env;        // added to it, replacing what it held
  std::optional<unsigned long> file_size_limit;      // RLIMIT_FSIZE in bytes: writes beyond fail with EFBIG
  std::optional<unsigned long> address_space_limit;  // RLIMIT_AS in bytes: larger allocations fail
  // SIGKILL this long after the start, wherever the child then is; its
  // output so far is still collected. For the tests of a run cut off.
  std::optional<std::chrono::microseconds> kill_after;
  // Or the signal is sent once this answers true, asked every few
  // milliseconds while the child runs: for the tests that act on a state the
  // run has reached (a handler started) rather than at a moment.
  std::function<bool()> kill_when;
  int kill_signal = 9;  // the signal kill_after or kill_when sends (SIGKILL; SIGTERM, SIGINT ... for a clean end)
  std::chrono::milliseconds timeout{30000};
};

CommandResult run_command(const std::vector<std::string>& argv, const CommandOptions& options = {});

// True when `name` is an executable file in one of the PATH directories.
bool on_path(const std::string& name);

}  // namespace pakwash::testing
