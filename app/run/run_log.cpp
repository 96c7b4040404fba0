#include "app/run/run_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "support/messages.h"
#include "app/run/shared_state.h"

namespace pakwash {

RunLog fpLog;

namespace {

constexpr std::size_t kFlushAt = 64 * 1024;

std::string dos_text(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

bool RunLog::open(const std::string& path, const std::string& first_text) {
  path_ = path;
  pending_.clear();
  const IoStatus status = sys().files().append(path, dos_text(first_text));
  open_ = status.ok();
  was_opened_ = open_;
  return open_;
}

void RunLog::write(const std::string& text) {
  if (!open_) return;
  pending_ += dos_text(text);
  if (pending_.size() >= kFlushAt) flush();
}

void RunLog::printf(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  write(line);
}

void RunLog::flush() {
  if (!open_ || pending_.empty()) return;
  const IoStatus status = sys().files().append(path_, pending_);
  pending_.clear();
  if (!status.ok()) {
    errmsg_trouble("Unable to write logfile %s: %s", path_.c_str(), status.reason().c_str());
    open_ = false;
  }
}

void RunLog::failure_line(const std::string& text) {
  if (!was_opened_) return;
  const std::string line = text + "\n";
  if (open_) {
    write(line);
    flush();
    return;
  }
  // The report of a failure must not fail loudly in turn: a log that can't
  // take the line is already reported on the message line.
  (void)sys().files().append(path_, dos_text(line));
}

void RunLog::close() {
  flush();
  open_ = false;
  pending_.clear();
}

void vreport_failure(const char* format, va_list args) {
  char text[kFormattedTextMax + 1];
  std::vsnprintf(text, sizeof text, format, args);
  errmsg_trouble("%s", text);
  if (char* line_feed = std::strchr(text, '\n')) *line_feed = '\0';
  fpLog.failure_line(text);
}

void report_failure(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vreport_failure(format, args);
  va_end(args);
}

}  // namespace pakwash
