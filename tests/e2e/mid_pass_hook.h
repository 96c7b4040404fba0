// A deterministic moment in the middle of a pass, for the end-to-end tests
// that change the tree while a run works: the packet's first record is an
// email to "Hook", and its handler (on PATH as bin/hook) says that it was
// reached and then waits until the test lets it go, and answers 1, so that
// the message stays. While it waits the run holds its files as in any pass
// (the packet's lock is lent to the handler).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/run_command.h"
#include "tools/bbs_tree.h"

namespace pakwash::testing {

class MidPassHook {
 public:
  // Makes root/bin/hook and the FIFO root/hook/go. `extra` runs in the
  // handler once it was reached, before it waits (e.g. "rm net/LOCAL.NET").
  explicit MidPassHook(const std::string& root, const std::string& extra = "") : root_(root) {
    std::filesystem::create_directories(root + "/bin");
    std::filesystem::create_directories(root + "/hook");
    (void)::unlink((root + "/hook/go").c_str());
    (void)::unlink((root + "/hook/at").c_str());
    if (::mkfifo((root + "/hook/go").c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    tools::write_file(root + "/bin/hook",
                      "#!/bin/sh\n" + extra + "\n: > \"$HOOK_DIR/at\"\nread line < \"$HOOK_DIR/go\"\nexit 1\n");
    ::chmod((root + "/bin/hook").c_str(), 0755);
  }

  static constexpr const char* kProfileLine = "mailto.\"Hook\"=hook";
  // The record that reaches the hook: put it first in the packet.
  static tools::PacketRecord record() {
    return tools::text_record(7, 0, 1, 10, tools::text_body("Hook", "Hold on", "Joe #1 @10", "wait here\r\n"));
  }

  // Options that put bin/ first on PATH and tell the handler where to wait.
  void add_to(CommandOptions& options) const {
    const char* inherited = std::getenv("PATH");
    options.set_env["PATH"] = root_ + "/bin:" + (inherited ? inherited : "/usr/bin:/bin");
    options.set_env["HOOK_DIR"] = root_ + "/hook";
  }

  // True once the handler said it was reached (within `limit`).
  bool reached(std::chrono::seconds limit = std::chrono::seconds(60)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (std::filesystem::exists(root_ + "/hook/at")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Forgets that the handler was reached, for the next run.
  void reset() const { (void)::unlink((root_ + "/hook/at").c_str()); }

  // Lets the waiting handler go on (nothing happens when none waits: one
  // that was reached opens the FIFO at once).
  void release() const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      const int fd = ::open((root_ + "/hook/go").c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        (void)!::write(fd, "\n", 1);
        ::close(fd);
        return;
      }
      if (!std::filesystem::exists(root_ + "/hook/at")) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  std::string root_;
};

}  // namespace pakwash::testing
