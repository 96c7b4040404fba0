// The progress screen in a real terminal: each executable runs in a detached
// tmux session of 80 x 25 on a sample packet with a per-record delay; the pane
// is captured, glyphs and colours, during the pass and after it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/packet/packet.h"
#include "support/netmisc.h"
#include "tests/support/builds.h"
#include "tests/support/parallel_trials.h"
#include "tests/support/run_command.h"
#include "tools/bbs_tree.h"

namespace pakwash::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr std::size_t kRecords = 40;
constexpr int kDelayMs = 60;  // about 2.5 s per pass: long enough to watch, short enough to wait for

// ANSI colour numbers as tmux reports them; -1 is the terminal's default.
constexpr int kDefault = -1;
constexpr int kBrightWhite = 97, kBrightCyan = 96, kYellow = 93, kDarkGrey = 90, kLightGrey = 37, kBrightRed = 91;
constexpr int kBlueBg = 44, kBlackBg = 40, kLightGreyBg = 47;

struct Cell {
  std::string glyph = " ";
  int fg = kDefault;
  int bg = kDefault;
};

// One capture of the pane.
class Screen {
 public:
  Screen() : cells_(kColumns * kRows) {}

  // Parses `capture-pane -p -e`: UTF-8 text with SGR sequences, one line per
  // row; the colours carry over from one line to the next.
  static Screen parse(const std::string& text) {
    Screen screen;
    int x = 0, y = 0, fg = kDefault, bg = kDefault;
    std::size_t i = 0;
    while (i < text.size() && y < kRows) {
      const unsigned char ch = static_cast<unsigned char>(text[i]);
      if (ch == '\n') {
        ++y;
        x = 0;
        ++i;
        continue;
      }
      if (ch == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
        std::size_t end = i + 2;
        while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7E)) ++end;
        if (end < text.size() && text[end] == 'm') apply_sgr(text.substr(i + 2, end - i - 2), fg, bg);
        i = end + 1;
        continue;
      }
      std::size_t length = 1;
      if (ch >= 0xF0)
        length = 4;
      else if (ch >= 0xE0)
        length = 3;
      else if (ch >= 0xC0)
        length = 2;
      if (x < kColumns) screen.cells_[static_cast<std::size_t>(y * kColumns + x)] = {text.substr(i, length), fg, bg};
      ++x;
      i += length;
    }
    return screen;
  }

  const Cell& at(int x, int y) const { return cells_[static_cast<std::size_t>(y * kColumns + x)]; }
  std::string text(int x, int y, int length) const {
    std::string out;
    for (int k = 0; k < length && x + k < kColumns; ++k) out += at(x + k, y).glyph;
    return out;
  }
  std::string row(int y) const { return text(0, y, kColumns); }
  std::string dump() const {
    std::string out;
    for (int y = 0; y < kRows; ++y) out += row(y) + "\n";
    return out;
  }
  // The colours of a run of cells all equal these.
  bool coloured(int x, int y, int length, int fg, int bg) const {
    for (int k = 0; k < length; ++k) {
      if (at(x + k, y).fg != fg || at(x + k, y).bg != bg) return false;
    }
    return true;
  }

 private:
  static void apply_sgr(const std::string& parameters, int& fg, int& bg) {
    std::vector<int> values;
    std::size_t start = 0;
    while (true) {
      const std::size_t semicolon = parameters.find(';', start);
      const std::string part = parameters.substr(start, semicolon - start);
      values.push_back(part.empty() ? 0 : std::stoi(part));
      if (semicolon == std::string::npos) break;
      start = semicolon + 1;
    }
    for (std::size_t k = 0; k < values.size(); ++k) {
      const int v = values[k];
      if (v == 0)
        fg = bg = kDefault;
      else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97))
        fg = v;
      else if (v == 39)
        fg = kDefault;
      else if (v >= 40 && v <= 47)
        bg = v;
      else if (v >= 100 && v <= 107)
        bg = v - 60;
      else if (v == 49)
        bg = kDefault;
      else if ((v == 38 || v == 48) && k + 1 < values.size())
        k += values[k + 1] == 5 ? 2 : 4;  // extended colours
    }
  }

  std::vector<Cell> cells_;
};

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char ch : text) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return out + "'";
}

std::string repeated(const std::string& glyph, int count) {
  std::string out;
  for (int k = 0; k < count; ++k) out += glyph;
  return out;
}

bool file_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A tmux server of our own, on a socket in the test's directory and with a
// configuration of its own, so that the user's tmux is never touched. The
// destructor ends that server.
class TmuxServer {
 public:
  explicit TmuxServer(const std::string& directory)
      : socket_(directory + "/tmux.sock"), config_(directory + "/tmux.conf") {
    // No status line: the pane gets all 25 rows.
    tools::write_file(config_, std::string("set -g status off\nset -g remain-on-exit off\n"));
  }
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;
  ~TmuxServer() {
    if (started_) tmux({"kill-server"});
  }

  CommandResult tmux(std::vector<std::string> args) const {
    std::vector<std::string> argv = {"tmux", "-S", socket_, "-f", config_};
    argv.insert(argv.end(), args.begin(), args.end());
    CommandOptions options;
    options.timeout = 10s;
    return run_command(argv, options);
  }

  bool start(const std::string& directory, const std::string& shell_command, int rows = kRows) {
    const CommandResult r = tmux({"new-session", "-d", "-x", std::to_string(kColumns), "-y", std::to_string(rows), "-s",
                                  "pakwash", "-c", directory, shell_command});
    started_ = true;  // even a failed start may have left a server behind
    return r.status == 0;
  }

  Screen capture() const { return Screen::parse(tmux({"capture-pane", "-p", "-e", "-t", "pakwash"}).out); }
  std::string query(const std::string& format) const {
    std::string out = tmux({"display-message", "-p", "-t", "pakwash", format}).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

 private:
  std::string socket_;
  std::string config_;
  bool started_ = false;
};

// Captures the pane until `shown` holds for the capture (tmux takes in what
// the program wrote a moment after it was written), at most for 10 s;
// the last capture either way.
template <class Shown>
Screen capture_once(const TmuxServer& server, const Shown& shown) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  Screen s = server.capture();
  while (!shown(s) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    s = server.capture();
  }
  return s;
}

// Asks tmux until the answer is `expected`, at most for 10 s; the last answer.
std::string query_once(const TmuxServer& server, const std::string& format, const std::string& expected) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::string answer = server.query(format);
  while (answer != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    answer = server.query(format);
  }
  return answer;
}

std::string format(const char* pattern, unsigned a, unsigned b) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, a, b);
  return text;
}

// What the driver shows of a record, at column 13 of rows 4, 6, 8, 10, 12.
std::vector<std::string> record_fields(const tools::PacketRecord& record) {
  const net_header_rec& h = record.header;
  std::string name;
  if (h.main_type == 26) {
    // The subtype name that starts the body, at most 13 characters.
    name = record.body.substr(0, std::min<std::size_t>(79, record.body.size()));
    name = name.substr(0, name.find('\0'));
    name = name.substr(0, 13);
  } else {
    name = TypeNames().desctype(h.main_type, h.minor_type);
  }
  char type_name[32];
  std::snprintf(type_name, sizeof type_name, " %-13s", name.c_str());
  char length[32];
  std::snprintf(length, sizeof length, " %11u  ", static_cast<unsigned>(record.body.size()));
  return {format(" %5u@%-5u  ", h.from_user, h.from_system), format(" %5u@%-5u  ", h.to_user, h.to_system),
          format(" %5u/%-5u  ", h.main_type, h.minor_type), type_name, length};
}

int message_number(const Screen& s) {
  const std::string digits = s.text(69, 10, 6);
  return std::atoi(digits.c_str());
}

// Cells of the progress bar drawn filled: 0xB2 in bright white on blue.
int filled_cells(const Screen& s) {
  int n = 0;
  for (int x = 11; x <= 30; ++x)
    n += s.at(x, 16).glyph == "▓" && s.at(x, 16).fg == kBrightWhite && s.at(x, 16).bg == kBlueBg;
  return n;
}

const char* const kStripWords[] = {"ANSI",    "TAG",       "FIXWWIV", "PATH",   "BELL",
                                   "HICOLOR", "USERTITLE", "HIASCII", "ANSITAG"};

// Everything of the fixed layout that stays in place through the pass.
void expect_layout(const Screen& s, const std::string& packet_path, unsigned long packet_length) {
  // The frame, with the version set into its top line.
  EXPECT_EQ(s.text(0, 0, 14), "┌─PAKWASH 2.14");
  EXPECT_TRUE(s.coloured(2, 0, 12, kBrightWhite, kBlueBg)) << "version colours";
  EXPECT_EQ(s.text(77, 0, 3), "──┐");
  for (int y = 1; y <= 23; ++y) {
    EXPECT_EQ(s.at(0, y).glyph, "│") << "row " << y;
    EXPECT_EQ(s.at(79, y).glyph, "│") << "row " << y;
  }
  EXPECT_EQ(s.row(24), "└" + repeated("─", 78) + "┘");
  EXPECT_TRUE(s.coloured(0, 24, 80, kBrightCyan, kBlueBg));

  // The title line: the network and the packet.
  const std::string title = "≡ WWIVnet file: " + packet_path;
  EXPECT_EQ(s.text(2, 1, static_cast<int>(title.size()) - 2), title);  // "≡" takes 3 bytes, one cell
  EXPECT_TRUE(s.coloured(2, 1, 10, kLightGrey, kBlueBg));

  // The strip words, each in one of its two colours.
  int column = 4;
  for (const char* word : kStripWords) {
    const int length = static_cast<int>(std::string(word).size());
    EXPECT_EQ(s.text(column, 2, length), word);
    const bool in_force = s.coloured(column, 2, length, kYellow, kBlueBg);
    const bool not_in_force = s.coloured(column, 2, length, kDarkGrey, kBlueBg);
    EXPECT_TRUE(in_force || not_in_force) << word;
    column += length + 1;
  }

  // Labels and key help.
  const struct {
    int x, y;
    const char* text;
    int fg;
  } texts[] = {
      {4, 4, "From   :", kBrightCyan},
      {4, 6, "To     :", kBrightCyan},
      {4, 8, "Type   :", kBrightCyan},
      {4, 10, "Type   :", kBrightCyan},
      {4, 12, "Length :", kBrightCyan},
      {42, 3, "Leftshift - cancel delete", kLightGrey},
      {42, 4, "Rightshift- cancel stripping", kLightGrey},
      {42, 5, "ALT - fast mode", kLightGrey},
  };
  for (const auto& t : texts) {
    const int length = static_cast<int>(std::string(t.text).size());
    EXPECT_EQ(s.text(t.x, t.y, length), t.text);
    EXPECT_TRUE(s.coloured(t.x, t.y, length, t.fg, kBlueBg)) << t.text;
  }

  // The statistics box and its texts.
  EXPECT_EQ(s.at(39, 7).glyph, "█");
  EXPECT_EQ(s.at(76, 18).glyph, "█");
  EXPECT_EQ(s.at(40, 7).glyph, "▀");
  EXPECT_EQ(s.at(75, 18).glyph, "▄");
  char size_text[64];
  std::snprintf(size_text, sizeof size_text, "File size %8lub   Msg #", packet_length);
  EXPECT_EQ(s.text(41, 10, 27), size_text);
  // The labels in yellow, the length the driver writes in bright white.
  EXPECT_TRUE(s.coloured(41, 10, 10, kYellow, kBlueBg));
  EXPECT_TRUE(s.coloured(51, 10, 8, kBrightWhite, kBlueBg));
  EXPECT_TRUE(s.coloured(59, 10, 9, kYellow, kBlueBg));
  EXPECT_TRUE(std::regex_match(s.text(41, 11, 32), std::regex("Deleted [ 0-9]{3} msgs, [ 0-9]{8} bytes")))
      << s.text(41, 11, 32);
  EXPECT_TRUE(std::regex_match(s.text(41, 15, 28), std::regex("ANSI: [ 0-9]{6}b  Tagl: [ 0-9]{6}b")))
      << s.text(41, 15, 28);
  EXPECT_TRUE(std::regex_match(s.text(41, 16, 28), std::regex("Path: [ 0-9]{6}b  Bell: [ 0-9]{6}b")))
      << s.text(41, 16, 28);

  // The progress box and the message box.
  EXPECT_EQ(s.text(6, 14, 2), "┌─");
  EXPECT_EQ(s.text(34, 18, 2), "─┘");
  EXPECT_EQ(s.at(4, 21).glyph, "█");
  EXPECT_EQ(s.at(75, 21).glyph, "█");
  EXPECT_TRUE(s.coloured(4, 20, 72, kBrightCyan, kBlackBg));
}

class TmuxScreen : public ::testing::TestWithParam<Build> {
 protected:
  void SetUp() override {
    if (!on_path("tmux")) {
      GTEST_SKIP() << "tmux is not on PATH: the terminal test runs the program in a tmux pane; install tmux to run it";
    }
    root_ = tools::make_temp_dir("pakwash-tmux");
  }
  void TearDown() override {
    if (!root_.empty()) tools::remove_tree(root_);
  }
  std::string root_;
};

INSTANTIATE_TEST_SUITE_P(BothBuilds, TmuxScreen, ::testing::ValuesIn(kBuilds), build_name);

TEST_P(TmuxScreen, PassIsShownAndTheFinalScreenStays) {
  tools::TreeOptions tree;
  tree.os2_records = GetParam().os2_records;
  tree.ini = "[pakwash]\r\nversion=2.14\r\nstrip=tag bell ansi\r\n";
  tree.records = tools::sample_records(kRecords, 3);
  tools::write_tree(root_, tree);
  const unsigned long packet_length = tools::read_file(root_ + "/net/LOCAL.NET").size();

  TmuxServer server(root_);
  // The shell only records the exit status and then keeps the pane open, so
  // that the final screen can be captured as the operator would see it.
  const std::string status_file = root_ + "/status";
  const std::string command = "unset WWIV_NET; " + quoted(GetParam().executable) + " -s" + std::to_string(kDelayMs) +
                              "; echo $? > " + quoted(status_file) + "; exec sleep 60";
  // One row more than the screen, where the shell's prompt goes.
  ASSERT_TRUE(server.start(root_, command, kRows + 1));
  EXPECT_EQ(server.query("#{pane_width}x#{pane_height}"), "80x26");

  std::vector<Screen> during;
  bool alternate_seen = false;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!file_exists(status_file) && std::chrono::steady_clock::now() < deadline) {
    Screen s = server.capture();
    if (s.text(6, 21, 9) != "Run Time:") during.push_back(std::move(s));
    alternate_seen = alternate_seen || server.query("#{alternate_on}") != "0";
    std::this_thread::sleep_for(60ms);
  }
  ASSERT_TRUE(file_exists(status_file)) << "the pass did not end in time";
  // The last output is taken in once the run time is shown.
  const Screen final_screen = capture_once(server, [](const Screen& s) { return s.text(6, 21, 9) == "Run Time:"; });
  EXPECT_EQ(tools::read_text(status_file), "0\n");
  EXPECT_FALSE(alternate_seen) << "the screen must be drawn on the normal screen";

  // During the pass. The first captures may come before the screen exists.
  std::vector<const Screen*> pass;
  for (const auto& s : during) {
    if (message_number(s) >= 1) pass.push_back(&s);
  }
  ASSERT_GE(pass.size(), 5u) << "too few captures during the pass";
  expect_layout(*pass[pass.size() / 2], "net/local.net", packet_length);

  // A record's fields: a capture that shows message n shows the fields of the
  // n-th record of the packet.
  int matching = 0;
  std::string last_mismatch;
  for (const Screen* s : pass) {
    const int n = message_number(*s);
    if (n < 1 || n > static_cast<int>(kRecords)) continue;
    const auto expected = record_fields(tree.records[static_cast<std::size_t>(n - 1)]);
    const int rows[] = {4, 6, 8, 10, 12};
    bool all = true;
    for (int k = 0; k < 5; ++k) {
      const std::string shown = s->text(13, rows[k], static_cast<int>(expected[static_cast<std::size_t>(k)].size()));
      if (shown != expected[static_cast<std::size_t>(k)]) {
        all = false;
        last_mismatch = "message " + std::to_string(n) + ": \"" + shown + "\" instead of \"" +
                        expected[static_cast<std::size_t>(k)] + "\"";
      }
      all = all && s->coloured(13, rows[k], 13, kBrightWhite, 46);
    }
    matching += all;
  }
  // A capture can catch a frame half written; most must match.
  EXPECT_GE(2 * matching, static_cast<int>(pass.size())) << last_mismatch;

  // The bar fills as the pass goes on, never shrinking; the part not yet
  // filled keeps its empty look.
  int previous = 0;
  bool partial_seen = false;
  for (const Screen* s : pass) {
    const int filled = filled_cells(*s);
    EXPECT_GE(filled, previous) << s->dump();
    previous = filled;
    if (filled > 0 && filled < 20) {
      partial_seen = true;
      for (int x = 11 + filled; x <= 30; ++x) {
        EXPECT_EQ(s->at(x, 16).glyph, x <= 20 ? "▓" : "▒") << "column " << x;
        EXPECT_TRUE(s->coloured(x, 16, 1, kDarkGrey, kLightGreyBg)) << "column " << x;
      }
    }
  }
  EXPECT_TRUE(partial_seen) << "no capture showed the bar part-filled";

  // Some record was shown with the configured strip set (ANSI, TAG, BELL).
  bool configured_seen = false;
  for (const Screen* s : pass) {
    configured_seen =
        configured_seen || (s->coloured(4, 2, 4, kYellow, kBlueBg) && s->coloured(9, 2, 3, kYellow, kBlueBg) &&
                            s->coloured(26, 2, 4, kYellow, kBlueBg) && s->coloured(21, 2, 4, kDarkGrey, kBlueBg));
  }
  EXPECT_TRUE(configured_seen);

  // The end: the whole layout stays, the bar is full, every record was read,
  // and the message line has the run time.
  SCOPED_TRACE(final_screen.dump());
  expect_layout(final_screen, "net/local.net", packet_length);
  EXPECT_EQ(filled_cells(final_screen), 20);
  EXPECT_EQ(message_number(final_screen), static_cast<int>(kRecords));
  const std::string message = final_screen.text(5, 21, 70);
  EXPECT_TRUE(std::regex_search(message, std::regex("^ Run Time: [0-9]+ seconds    [0-9]+\\.[0-9]{2} msgs/sec +$")))
      << message;
  EXPECT_TRUE(final_screen.coloured(6, 21, 9, kBrightRed, kBlackBg));
  // The terminal is usable again: cursor shown, at column 1 of the row below
  // the screen, so that the prompt leaves the bottom border alone.
  EXPECT_EQ(query_once(server, "#{cursor_flag} #{cursor_x} #{cursor_y}", "1 0 25"), "1 0 25");
  EXPECT_EQ(server.query("#{alternate_on}"), "0");
}

// --quiet on a terminal: no screen, no message line, nothing at all on the
// pane for a clean run; the shell's next line is the first one written.
TEST_P(TmuxScreen, QuietDrawsNothingOnATerminal) {
  tools::TreeOptions tree;
  tree.os2_records = GetParam().os2_records;
  tree.ini = "[pakwash]\r\nversion=2.10\r\nstrip=tag bell ansi\r\nallusers=3\r\n";
  tree.records = tools::sample_records(10, 3);
  tools::write_tree(root_, tree);

  TmuxServer server(root_);
  const std::string status_file = root_ + "/status";
  const std::string command = "unset WWIV_NET; " + quoted(GetParam().executable) + " --quiet; echo $? > " +
                              quoted(status_file) + "; echo done; exec sleep 60";
  ASSERT_TRUE(server.start(root_, command));
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (!file_exists(status_file) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(file_exists(status_file));
  EXPECT_EQ(tools::read_text(status_file), "0\n");

  // Once the shell's line is there, all that came before it is too.
  const Screen s = capture_once(server, [](const Screen& screen) {
    for (int y = 0; y < kRows; ++y) {
      if (screen.row(y).rfind("done", 0) == 0) return true;
    }
    return false;
  });
  SCOPED_TRACE(s.dump());
  EXPECT_EQ(s.row(0).rfind("done", 0), 0u) << "the first line on the pane is the shell's";
  for (int y = 1; y < kRows; ++y) EXPECT_EQ(s.row(y).find_first_not_of(' '), std::string::npos) << "row " << y;
  EXPECT_EQ(server.query("#{cursor_flag} #{alternate_on}"), "1 0");
}

// A signal at a moment of the pass: the signals that end a run end it with
// 128 + the signal and leave the terminal as they found it (cursor shown,
// line wrap on, colours reset, the normal screen); SIGPIPE is ignored and
// the pass goes on to its end.
TEST_P(TmuxScreen, ASignalMidPassLeavesTheTerminalUsable) {
  struct Case {
    int number;
    const char* name;
    int status;
  };
  const Case cases[] = {{SIGTERM, "SIGTERM", 128 + SIGTERM}, {SIGINT, "SIGINT", 128 + SIGINT},
                        {SIGHUP, "SIGHUP", 128 + SIGHUP},    {SIGQUIT, "SIGQUIT", 128 + SIGQUIT},
                        {SIGUSR1, "SIGUSR1", 128 + SIGUSR1}, {SIGUSR2, "SIGUSR2", 128 + SIGUSR2},
                        {SIGALRM, "SIGALRM", 128 + SIGALRM}, {SIGPIPE, "SIGPIPE", 0}};
  // The cases run side by side, each in a tree and a tmux server of its own.
  std::mt19937 rng(1818);
  std::uniform_int_distribution<int> at_message(2, 12);
  std::vector<int> messages;
  std::vector<std::string> dirs;
  std::vector<std::unique_ptr<TmuxServer>> servers;
  for (const Case& c : cases) {
    messages.push_back(at_message(rng));
    const std::string dir = root_ + "/" + c.name;
    std::filesystem::create_directories(dir);
    tools::TreeOptions tree;
    tree.os2_records = GetParam().os2_records;
    tree.ini = "[pakwash]\r\nversion=2.14\r\nstrip=tag bell ansi\r\n";
    tree.records = tools::sample_records(30, 3);
    tools::write_tree(dir, tree);
    dirs.push_back(dir);
    servers.push_back(std::make_unique<TmuxServer>(dir));
  }
  run_trials_side_by_side(std::size(cases), [&](std::size_t i) {
    const Case& c = cases[i];
    const int message = messages[i];
    SCOPED_TRACE(std::string(c.name) + " at message " + std::to_string(message));
    const std::string& dir = dirs[i];
    TmuxServer& server = *servers[i];
    const std::string status_file = dir + "/status";
    const std::string pid_file = dir + "/pid";
    // The shell that writes its pid becomes the program, in the foreground.
    const std::string command = "unset WWIV_NET; sh -c 'echo $$ > " + pid_file + "; exec \"$0\" -s60' " +
                                quoted(GetParam().executable) + "; echo $? > " + quoted(status_file) +
                                "; exec sleep 60";
    ASSERT_TRUE(server.start(dir, command));
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (message_number(server.capture()) < message && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(file_exists(pid_file));
    const pid_t pid = static_cast<pid_t>(std::stol(tools::read_text(pid_file)));
    ASSERT_FALSE(file_exists(status_file)) << "the pass ended before the signal";
    ASSERT_EQ(::kill(pid, c.number), 0);
    while (!file_exists(status_file) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(file_exists(status_file)) << "the run did not end";
    EXPECT_EQ(tools::read_text(status_file), std::to_string(c.status) + "\n");
    // tmux takes in the run's last output a moment after the run ended.
    EXPECT_EQ(query_once(server, "#{cursor_flag} #{wrap_flag} #{alternate_on}", "1 1 0"), "1 1 0");
    EXPECT_FALSE(file_exists(dir + "/net/LOCAL.N$$"));
  });
}

TEST_P(TmuxScreen, NothingIsDrawnWhenStandardOutputIsAFile) {
  // Standard error is the terminal, standard output goes to a file: the
  // screen is not drawn, on either, and the message lines come as plain text.
  tools::TreeOptions tree;
  tree.os2_records = GetParam().os2_records;
  tree.ini = "[pakwash]\r\nversion=2.14\r\nstrip=tag bell ansi\r\n";
  tree.records = tools::sample_records(10, 3);
  tools::write_tree(root_, tree);

  TmuxServer server(root_);
  const std::string status_file = root_ + "/status";
  const std::string out_file = root_ + "/out.txt";
  const std::string command = "unset WWIV_NET; " + quoted(GetParam().executable) + " > " + quoted(out_file) +
                              "; echo $? > " + quoted(status_file) + "; exec sleep 60";
  ASSERT_TRUE(server.start(root_, command));
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (!file_exists(status_file) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(file_exists(status_file));
  EXPECT_EQ(tools::read_text(status_file), "0\n");

  // The run time is the last line the run writes.
  const Screen s = capture_once(server, [](const Screen& screen) {
    for (int y = 0; y < kRows; ++y) {
      if (screen.row(y).rfind("Run Time: ", 0) == 0) return true;
    }
    return false;
  });
  SCOPED_TRACE(s.dump());
  EXPECT_EQ(tools::read_text(out_file).find('\x1b'), std::string::npos);
  bool run_time = false;
  for (int y = 0; y < kRows; ++y) {
    EXPECT_EQ(s.row(y).find("PAKWASH 2.14"), std::string::npos) << "row " << y;
    EXPECT_EQ(s.row(y).find("─"), std::string::npos) << "row " << y;
    run_time = run_time || s.row(y).rfind("Run Time: ", 0) == 0;
    for (int x = 0; x < kColumns; ++x) {
      EXPECT_TRUE(s.at(x, y).fg == kDefault && s.at(x, y).bg == kDefault) << "coloured cell at " << x << ", " << y;
    }
  }
  EXPECT_TRUE(run_time) << "the run time line on standard error";
  EXPECT_EQ(server.query("#{cursor_flag}"), "1");
}

}  // namespace
}  // namespace pakwash::testing
