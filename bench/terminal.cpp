/*
 * Runs the measuring child inside a private tmux server and collects its figures through a file.
 * The child's argument list becomes one shell line that ends by signalling a channel; the bench
 * blocks on that channel, reads the result file and then shuts the server down.
 */
#include "bench/terminal.h"

#include "bench/scratch.h"
#include "tools/bbs_tree.h"

namespace pakwash::bench {

namespace {

// Inside single quotes the shell takes all but the quote itself literally, so that one closes, is
// escaped and reopens: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

bool tmux_available() { return run_quietly({"tmux", "-V"}) == 0; }

Measurement measure_in_tmux(const std::string& self, const Command& command, const std::string& scratch) {
  const std::string socket = scratch + "/tmux.sock";
  const std::string config = scratch + "/tmux.conf";
  const std::string result = scratch + "/tmux.result";
  const std::string channel = "pakbench-done";
  // No status line: the pane gets all 25 rows.
  tools::write_file(config, std::string("set -g status off\n"));

  Command on_pane = command;
  on_pane.keep_streams = true;
  std::string shell;
  for (const auto& word : measure_child_argv(self, on_pane, result)) shell += quoted(word) + " ";
  // The signal is sent whatever the pass did; wait-for also returns when the
  // signal came before it started waiting.
  shell += "; tmux -S " + quoted(socket) + " wait-for -S " + channel;

  // A result left by an earlier measurement must not be read as this one's.
  Scratch::remove(result);
  const std::vector<std::string> tmux = {"tmux", "-S", socket, "-f", config};
  auto with = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = tmux;
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  };
  Measurement m;
  // The wait starts only once the session exists. If either step fails, m keeps its initial state.
  if (run_quietly(
          with({"new-session", "-d", "-x", "80", "-y", "25", "-s", "pakbench", "-c", command.directory, shell})) == 0 &&
      run_quietly(with({"wait-for", channel})) == 0) {
    m = read_result(result);
  }
  run_quietly(with({"kill-server"}));
  return m;
}

}  // namespace pakwash::bench
