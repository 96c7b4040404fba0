// Times a command and measures the peak resident memory of that command
// itself. Linux carries a parent's resident high-water mark across fork and
// exec into the child's ru_maxrss, so the command is started by a small,
// fresh process: this program re-executed in its --measure-child mode, which
// only spawns, waits with wait4 and writes what it saw to a result file.
#pragma once

#include <string>
#include <vector>

namespace pakwash::bench {

struct Measurement {
  bool ran = false;        // the measuring child ran and reported
  int status = -1;         // the command's exit status, 128 + signal, or -1
  double seconds = 0;      // wall time from spawn to the end of the wait
  double cpu_seconds = 0;  // user + system time of the command
  double peak_rss_mb = 0;  // ru_maxrss of the command, in MiB
};

struct Command {
  std::string directory;          // where it runs
  std::vector<std::string> argv;  // argv[0] is looked up on PATH
  bool keep_streams = false;      // true: the streams of the measuring child (a tmux pane); else /dev/null
};

// The measuring child's command line for `command`, reporting to result_file.
std::vector<std::string> measure_child_argv(const std::string& self, const Command& command,
                                            const std::string& result_file);
// Runs `command` through the measuring child and reads its report.
Measurement measure(const std::string& self, const Command& command, const std::string& result_file);
// The report that the measuring child left in result_file.
Measurement read_result(const std::string& result_file);

// The --measure-child mode: argv after the mode word is
//   --result FILE --dir DIRECTORY [--keep-streams] -- PROGRAM ARGS...
// Returns the process exit status (0 when it reported).
int measure_child_main(int argc, char** argv);

// Runs argv (looked up on PATH) with all three streams on /dev/null and
// waits; the exit status, or -1 when it could not be started.
int run_quietly(const std::vector<std::string>& argv);

double median(std::vector<double> values);

}  // namespace pakwash::bench
