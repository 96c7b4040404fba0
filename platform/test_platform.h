// The test double of the Platform: shift state and clock are set by the test,
// waits and show calls are recorded instead of performed, standard streams
// and message lines are captured, child processes are scripted. Files go to
// the real file system (tests use temporary directories) or, once
// use_memory_files() was called, to a file system in memory; on either, a
// test can inject faults.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace pakwash {

struct ShowCall {
  std::size_t byte_offset;
  std::size_t byte_length;
  bool operator==(const ShowCall&) const = default;
};

// Faults for files whose path ends with `path_suffix`.
struct FileFault {
  std::string path_suffix;
  std::uint64_t write_capacity = UINT64_MAX;  // writes past this size fail with ENOSPC
  int flush_error = 0;                        // flush fails with this errno
  int open_error = 0;                         // open fails with this errno
  int replace_error = 0;                      // replace_file / replace_contents onto it fails
  int truncate_error = 0;                     // cutting the file back fails with this errno
  int lock_error = 0;                         // lock_directory of this directory, or the lock of this file, fails so
  // An existing file that this user may not write, whatever the mode bits
  // say (a test run as root ignores them): opens for writing, append and
  // replace_contents fail with EACCES, and nothing is touched.
  bool read_only = false;
  // Another program at work on the files: called once the file is opened,
  // and (with the handle) each time a holder of its lock lets waiting
  // writers in, so that a test can append to it as such a writer would.
  std::function<void()> on_open{};
  std::function<void(ByteFile&)> on_let_waiters_in{};
};

class MemoryFileSystem;

class TestPlatform final : public Platform {
 public:
  TestPlatform();
  ~TestPlatform() override;

  void screen_attach(const ScreenBuffer& cells, ScreenModel model) override;
  void screen_show(std::size_t byte_offset, std::size_t byte_length) override;
  bool screen_frame_due() const override { return frame_due; }
  void screen_tick() override {}
  void screen_present() override { ++presents; }
  void console_cursor(int column, int row) override;
  bool screen_is_terminal() const override { return terminal; }
  bool screen_cells_seen() const override { return cells_seen; }
  void message_line(std::string_view text) override;
  // The cells as the run left them stay readable in released_cells.
  void screen_release() override {
    ++releases;
    if (attached != nullptr) released_cells = *attached;
    attached = nullptr;
  }
  void screen_quiet() override {
    quieted = true;
    terminal = false;
  }

  std::uint8_t shift_state() override { return shift_function ? shift_function() : shift; }

  void wait_ms(unsigned milliseconds) override;
  std::int64_t now_seconds() override { return clock_seconds; }
  std::string ctime_text() override { return ctime; }

  void write_stdout(std::string_view text) override { out += text; }
  void write_stderr(std::string_view text) override { err += text; }

  std::optional<std::string> get_env(const std::string& name) override;
  void set_env(const std::string& name, const std::string& value) override { env[name] = value; }

  FileSystem& files() override;
  SpawnResult run_child(const std::vector<std::string>& argv, ChildLimits limits = {}) override;
  int ending_signal() const override;
  bool program_found(const std::string& program) override { return programs.count(program) != 0; }

  // What the test sets.
  std::uint8_t shift = 0;
  std::function<std::uint8_t()> shift_function;  // overrides `shift` when set
  std::int64_t clock_seconds = 1000;
  unsigned seconds_per_wait_ms = 0;  // advance the clock by waits: 1 s per this many ms (0: never)
  std::string ctime = "Mon Dec 21 23:37:01 2026\n";
  bool terminal = false;
  // A test reads the cells whether or not they are drawn: seen by default.
  // False plays the real platform off a terminal, where no one sees them.
  bool cells_seen = true;
  bool quieted = false;  // screen_quiet() was called
  // Whether the pass finds a frame due at each record. True by default, so
  // that every record's fields reach the screen, as they would at speed 0
  // with an infinitely fast terminal.
  bool frame_due = true;
  std::map<std::string, std::string> env;
  std::set<std::string> programs;                                     // what program_found() finds
  std::function<SpawnResult(const std::vector<std::string>&)> child;  // default: not started, ENOENT
  int pending_signal = 0;                                             // what ending_signal() answers
  std::function<int()> signal_function;                               // overrides `pending_signal` when set
  void add_fault(FileFault fault);
  // From now on files live in memory, in a file system whose current
  // directory (the BBS directory) is current_directory. The test fills it
  // through the reference; faults added before or after still apply.
  MemoryFileSystem& use_memory_files(const std::string& current_directory = "/bbs");
  // The memory file system in use, or null while files go to disk.
  MemoryFileSystem* memory_files();

  // What the double records.
  std::vector<unsigned> waits;
  std::vector<ShowCall> shows;
  std::vector<std::string> message_lines;
  std::vector<std::vector<std::string>> children;
  std::vector<ChildLimits> child_limits;
  std::string out;
  std::string err;
  int presents = 0;
  int releases = 0;
  int cursor_column = 1;
  int cursor_row = 25;
  const ScreenBuffer* attached = nullptr;  // the run's cells, until the release
  ScreenBuffer released_cells{};           // the cells at the last release
  ScreenModel model = ScreenModel::AlwaysVisible;

 private:
  class FaultyFileSystem;
  std::unique_ptr<FaultyFileSystem> files_;
  unsigned waited_ms_ = 0;
};

}  // namespace pakwash
