#include "app/handlers/wnetd.h"

#include <string>
#include <utility>
#include <vector>

#include "app/handlers/handler_lines.h"
#include "app/rules/check_file.h"
#include "app/rules/explanation.h"
#include "app/run/packet_lock.h"
#include "app/run/progress_screen.h"
#include "app/run/run_log.h"
#include "platform/decimal.h"
#include "platform/platform.h"
#include "support/dvideo.h"
#include "support/inifile.h"
#include "support/messages.h"
#include "support/netmisc.h"

namespace pakwash {

namespace {

// The hand-off file goes once its handler has ended, whatever the outcome,
// and also when the run is ended meanwhile (a signal, memory).
class HandOffFile {
 public:
  HandOffFile(FileSystem& files, std::string path) : files_(files), path_(std::move(path)) {}
  ~HandOffFile() { remove(); }
  HandOffFile(const HandOffFile&) = delete;
  HandOffFile& operator=(const HandOffFile&) = delete;
  void remove() {
    if (path_.empty()) return;
    // A leftover would be emptied by the next write anyway.
    (void)files_.remove(path_);
    path_.clear();
  }

 private:
  FileSystem& files_;
  std::string path_;
};

// The value as a count of seconds: digits only, anything else (a sign, a
// word) counts as 0, and a number too large for the count is the largest.
unsigned timeout_of(const std::string& value) {
  std::size_t i = 0;
  while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  const std::string_view text(value);
  return static_cast<unsigned>(decimal::saturating(text.substr(i, decimal::digits_at(text, i)), kMaxHandlerTimeout));
}

// The body as far as the record's bytes really hold it.
std::span<const std::uint8_t> body_of(const MessageRecord& record) {
  const std::size_t start = kHeaderSize + std::size_t{2} * record.header.list_count;
  if (record.bytes.size() <= start) return {};
  return record.bytes.subspan(start);
}

// The console shows what is started, outside the progress screen; off a
// terminal it goes to standard output.
void show_execution(Screen& screen, const handlers::HandlerLine& line, const std::vector<std::string>& argv) {
  screen.console_clear();
  std::string text = std::to_string(line.main_type) + "/" + line.match + " found. Executing: ";
  for (const std::string& argument : argv) text += argument + " ";
  text += "\n\n";
  screen.console_print(text);
}

void report_outcome(Screen& screen, const std::string& program, const SpawnResult& result) {
  if (!result.started) {
    errmsg_trouble(screen, "Spawn of '%s' failed: %s", program.c_str(),
                   handlers::spawn_failure_reason(result.start_error));
  } else if (result.exit_code == 0) {
    errmsg(screen, "'%s' completed successfully.", program.c_str());
  } else {
    // A handler that a signal ended did not take the message; its code is
    // shown as 128 + the signal, as a shell shows it.
    errmsg(screen, "Spawn of '%s' returned %d.", program.c_str(), result.exit_code);
  }
}

// The log's line for one handler's outcome, beside the Kilt and From lines,
// so that a message that left through a handler leaves a trace:
//   Hand    22@222   type     7/0     'mailbot' taken
//   Hand    22@222   type     7/0     'mailbot' returned 3
//   Hand    22@222   type     7/0     'mailbot' timed out after 60 s, returned 143
//   Hand    22@222   type     7/0     'mailbot' failed to start: Path or file name not found
//   Hand    22@222   type     7/0     'mailbot' not started: P-WNETD.NET: No space left on device
void log_outcome(RunLog& log, const net_header_rec& h, const std::string& program, const std::string& outcome) {
  if (!log.is_open()) return;
  log.printf("Hand %5u@%-5u type %5u/%-5u '%s' %s\n", h.from_user, h.from_system, h.main_type, h.minor_type,
             log_escaped(program).c_str(), log_escaped(outcome).c_str());
}

std::string outcome_text(const SpawnResult& result, unsigned handler_timeout_seconds) {
  if (!result.started) {
    std::string text = "failed to start";
    if (const char* reason = handlers::spawn_failure_reason(result.start_error); *reason != '\0') {
      text += ": ";
      text += reason;
    }
    return text;
  }
  std::string code = "returned " + std::to_string(result.exit_code);
  // A handler ended for its time or for the run's end did not take the
  // message, whatever it answered.
  if (result.timed_out) return "timed out after " + std::to_string(handler_timeout_seconds) + " s, " + code;
  if (result.interrupted) return "ended with the run, " + code;
  if (result.exit_code == 0) return "taken";
  return code;
}

// One handler line's attempt on a record that it matches: true when the
// handler took it.
bool try_handler(RunContext& run, CheckFile& check, Explanation& explanation, const handlers::HandlerLine& line,
                 const std::string& text, const MessageRecord& record, unsigned timeout_seconds) {
  const std::vector<std::string> argv = handlers::handler_argv(line, run.ActiveNetwork);
  const std::string hand_off = run.net.dir + handlers::kHandOffName;

  if (const IoStatus written = WriteMsg(run.platform().files(), record, handlers::kHandOffName, run.net.dir);
      !written.ok()) {
    errmsg_trouble(run.screen, "Can't write out message to %s%s: %s", run.net.dir.c_str(), handlers::kHandOffName,
                   written.reason().c_str());
    log_outcome(run.log, record.header, line.words.front(),
                std::string("not started: ") + handlers::kHandOffName + ": " + written.reason());
    return false;
  }
  HandOffFile hand_off_file(run.platform().files(), hand_off);
  explanation.handler_offered(text);

  show_execution(run.screen, line, argv);
  SpawnResult result;
  {
    // A handler may append to the packet as WWIV's writers do, under its
    // lock: the run must not hold it against the handler it waits for.
    const PacketLockLent lent(run.packet_lock);
    // Nor the check file's: another network's run may be waiting for it.
    check.release_check_file_lock();
    result = run.platform().run_child(argv, ChildLimits{timeout_seconds});
  }
  // Whatever became of the handler, the hand-off file is not left behind.
  hand_off_file.remove();
  // A run that a signal ends does not go on to the next line: the handler
  // was ended for it, and the run ends here.
  if (result.interrupted) {
    log_outcome(run.log, record.header, line.words.front(), outcome_text(result, timeout_seconds));
    check_interrupted(run.platform());
  }
  if (run.speed > 0) delay(run.screen, static_cast<unsigned>(run.speed) * 2);
  screen_init(run.screen);
  report_outcome(run.screen, line.words.front(), result);
  log_outcome(run.log, record.header, line.words.front(), outcome_text(result, timeout_seconds));
  // A handler whose time ran out did not take the message, whatever it
  // answered to SIGTERM.
  return result.started && result.exit_code == 0 && !result.timed_out && !result.interrupted;
}

}  // namespace

int HandlerDispatch::InitWNetD(const RunContext& run) {
  handler_lines_.clear();
  handler_texts_.clear();
  nMailToLines = nPostToLines = 0;
  for (int n = 0;; ++n) {
    const std::string line = run.ini.List(n);
    if (line.empty()) break;
    switch (handlers::line_kind(line)) {
      case handlers::LineKind::MailTo:
        ++nMailToLines;
        break;
      case handlers::LineKind::PostTo:
        ++nPostToLines;
        break;
      case handlers::LineKind::None:
        continue;
    }
    if (auto parsed = handlers::parse_handler_line(line)) {
      handler_lines_.push_back(std::move(*parsed));
      handler_texts_.push_back(line);
    }
  }
  handler_timeout_seconds_ = timeout_of(run.ini.Get("handlertimeout"));
  run.platform().set_env("WNETD_IDENT", "PAKWASH");
  // The handler is given the bare name of the hand-off file and runs in the
  // BBS directory; these say where the file and the network directory are,
  // whole, so that a profile line need not repeat the directory (which
  // networks.dat may spell the DOS way).
  FileSystem& files = run.platform().files();
  const std::string net_dir = files.real_path(run.net.dir.empty() ? std::string(".") : run.net.dir);
  const std::string with_slash = net_dir == "/" ? net_dir : net_dir + "/";
  run.platform().set_env("PAKWASH_NETDIR", with_slash);
  run.platform().set_env("PAKWASH_HANDOFF", with_slash + handlers::kHandOffName);
  return nMailToLines + nPostToLines;
}

int HandlerDispatch::WNetD(RunContext& run, CheckFile& check, const MessageRecord& record, Explanation& explanation) {
  const std::uint16_t type = record.header.main_type;
  if (!((type == 7 && nMailToLines > 0) || (type == 26 && nPostToLines > 0))) return 0;

  const std::span<const std::uint8_t> body = body_of(record);
  for (std::size_t i = 0; i < handler_lines_.size(); ++i) {
    const handlers::HandlerLine& line = handler_lines_[i];
    if (line.main_type != type || !handlers::match_fits(line.match, body)) continue;
    if (try_handler(run, check, explanation, line, handler_texts_[i], record, handler_timeout_seconds_)) return 1;
  }
  return 0;
}

IoStatus WriteMsg(FileSystem& files, const MessageRecord& record, const std::string& file_name,
                  const std::string& directory) {
  const std::string path = directory + file_name;
  // Emptied on opening: a longer file left by an interrupted run must not
  // hand its tail to the handler.
  auto opened = files.open(path, OpenOptions{OpenMode::CreateAnew});
  if (!opened.ok()) return opened.status();
  ByteFile& file = *opened.value;
  IoStatus status = file.write_at(0, record.bytes);
  if (status.ok()) status = file.flush();
  const IoStatus closed = file.close();
  if (status.ok()) status = closed;
  // A half-written message is of no use to anyone.
  if (!status.ok()) (void)files.remove(path);
  return status;
}

}  // namespace pakwash
