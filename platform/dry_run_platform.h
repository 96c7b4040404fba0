// A Platform that lets the logic run against the real system without changing
// anything in it: files are read from the base platform's file system and
// every write stays in memory (OverlayFileSystem); nothing is drawn and the
// shift state is 0; waits take no time; a child process is recorded instead
// of started and answers that it declined (exit code 1); changes to the
// environment stay in memory; what would go to standard output, standard
// error and the message line is kept for the caller. The clock and the
// environment are the base platform's.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/overlay_file_system.h"
#include "platform/platform.h"

namespace pakwash {

class DryRunPlatform final : public Platform {
 public:
  explicit DryRunPlatform(Platform& base);

  void screen_attach(const ScreenBuffer&, ScreenModel) override {}
  void screen_show(std::size_t, std::size_t) override {}
  bool screen_frame_due() const override { return false; }
  void screen_tick() override {}
  void screen_present() override {}
  void console_cursor(int, int) override {}
  bool screen_is_terminal() const override { return false; }
  void message_line(std::string_view text) override { message_lines.emplace_back(text); }
  void screen_release() override {}

  std::uint8_t shift_state() override { return 0; }

  void wait_ms(unsigned milliseconds) override { waits.push_back(milliseconds); }
  std::int64_t now_seconds() override { return base_.now_seconds(); }
  std::string ctime_text() override { return base_.ctime_text(); }

  void write_stdout(std::string_view text) override { out += text; }
  void write_stderr(std::string_view text) override { err += text; }

  std::optional<std::string> get_env(const std::string& name) override;
  void set_env(const std::string& name, const std::string& value) override { env_[name] = value; }

  FileSystem& files() override { return files_; }
  OverlayFileSystem& overlay() { return files_; }
  SpawnResult run_child(const std::vector<std::string>& argv, ChildLimits limits = {}) override;
  int ending_signal() const override;
  bool program_found(const std::string& program) override { return base_.program_found(program); }
  ProgramLookup look_up_program(const std::string& program, const std::optional<std::string>& path_list) override {
    return base_.look_up_program(program, path_list);
  }

  // What the run left.
  std::vector<std::string> message_lines;
  std::vector<unsigned> waits;
  std::vector<std::vector<std::string>> children;
  std::string out;
  std::string err;

 private:
  Platform& base_;
  OverlayFileSystem files_;
  std::map<std::string, std::string> env_;
};

}  // namespace pakwash
