/*
 * Runs commands and reports their elapsed time, processor time and peak memory. measure starts
 * this executable again as a small child, which spawns the command, waits for it and writes one
 * line of four figures that read_result parses. The detour keeps the benchmark's own memory out of
 * the command's peak. The writer and the reader must agree on the order and units of that line.
 */
#include "bench/measure.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

extern char** environ;

namespace pakwash::bench {

namespace {

// Follows the shell's convention for signals: a command killed by signal 9 gives 137.
int status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

// Spawns argv with its streams on /dev/null (unless keep_streams); the pid, or -1.
pid_t spawn(char* const* argv, bool keep_streams) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (!keep_streams) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  // Searches PATH, so plain names such as cp work, and hands on this process's environment. The
  // error is the return value, not errno.
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

// The nanosecond part may be negative and still adds up: from 1.9 s to 3.1 s is 2 - 0.8 = 1.2.
double since(const timespec& start, const timespec& end) {
  return static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
}

// The pointers lead into argv's own strings, so argv must outlive the result and stay unchanged.
// The null entry ends the list for posix_spawnp.
std::vector<char*> pointers(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

// Returns 0 once the result line is written, whatever the command's own status, which is part of
// that line. The other codes mean that the measurement failed: 2 arguments, 3 directory, 4 spawn,
// 5 wait, 6 result file.
int measure_child_main(int argc, char** argv) {
  // Nothing here allocates beyond what the C library starts with: this
  // process's own resident size is the floor of every figure it reports.
  const char* result = nullptr;
  const char* directory = nullptr;
  bool keep_streams = false;
  int i = 0;
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "--result") == 0 && i + 1 < argc)
      result = argv[++i];
    else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
      directory = argv[++i];
    else if (std::strcmp(argv[i], "--keep-streams") == 0)
      keep_streams = true;
    else if (std::strcmp(argv[i], "--") == 0)
      break;
    else
      return 2;
  }
  // i stands on "--" here, and at least one word must follow it. Without a "--" the loop ends with
  // i at argc, which fails the same test.
  if (result == nullptr || directory == nullptr || i + 1 >= argc) return 2;
  if (::chdir(directory) != 0) return 3;

  timespec start{}, end{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t pid = spawn(argv + i + 1, keep_streams);
  if (pid < 0) return 4;
  int wait_status = 0;
  rusage usage{};
  // wait4 yields this child's usage along with its status; a wait interrupted by a signal is
  // repeated.
  while (::wait4(pid, &wait_status, 0, &usage) < 0) {
    if (errno != EINTR) return 5;
  }
  ::clock_gettime(CLOCK_MONOTONIC, &end);

  std::FILE* out = std::fopen(result, "w");
  if (out == nullptr) return 6;
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::fprintf(out, "%d %.6f %.6f %ld\n", status_of(wait_status), since(start, end), cpu, usage.ru_maxrss);
  // The line may still be in the stream's buffer, so a failed write can show up only at the close.
  return std::fclose(out) == 0 ? 0 : 6;
}

std::vector<std::string> measure_child_argv(const std::string& self, const Command& command,
                                            const std::string& result_file) {
  std::vector<std::string> argv = {self, "--measure-child", "--result", result_file, "--dir", command.directory};
  if (command.keep_streams) argv.push_back("--keep-streams");
  argv.push_back("--");
  argv.insert(argv.end(), command.argv.begin(), command.argv.end());
  return argv;
}

// ran becomes true only when all four fields were read. Linux gives the peak in kilobytes, so
// 51200 becomes 50 MB.
Measurement read_result(const std::string& result_file) {
  Measurement m;
  std::FILE* in = std::fopen(result_file.c_str(), "r");
  if (in == nullptr) return m;
  long maxrss_kb = 0;
  m.ran = std::fscanf(in, "%d %lf %lf %ld", &m.status, &m.seconds, &m.cpu_seconds, &maxrss_kb) == 4;
  std::fclose(in);
  m.peak_rss_mb = static_cast<double>(maxrss_kb) / 1024.0;
  return m;
}

// The old result file is removed first, so that a child that fails can't leave an earlier
// command's figures to be read as its own. Every failure returns a default Measurement.
Measurement measure(const std::string& self, const Command& command, const std::string& result_file) {
  ::unlink(result_file.c_str());
  const std::vector<std::string> argv = measure_child_argv(self, command, result_file);
  const std::vector<char*> args = pointers(argv);
  // The measuring child shares this process's streams: it writes nothing to
  // them, and the command's own go to /dev/null unless kept.
  const pid_t pid = spawn(args.data(), true);
  if (pid < 0) return {};
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) return {};
  }
  if (status_of(wait_status) != 0) return {};
  return read_result(result_file);
}

int run_quietly(const std::vector<std::string>& argv) {
  const std::vector<char*> args = pointers(argv);
  const pid_t pid = spawn(args.data(), false);
  if (pid < 0) return -1;
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status_of(wait_status);
}

// Takes a copy because it sorts. An even count averages the middle two: 3, 1, 2, 10 gives 2.5.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace pakwash::bench
