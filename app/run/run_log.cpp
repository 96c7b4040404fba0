#include "app/run/run_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "app/run/run_files.h"
#include "platform/file_system.h"
#include "support/messages.h"

namespace pakwash {

namespace {

constexpr std::size_t kFlushAt = std::size_t{64} * 1024;

bool is_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

void append_escaped(std::string& out, char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto byte = static_cast<unsigned char>(c);
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

// A byte as the log writes it: a control character escaped, any other as it
// is.
void append_shown(std::string& out, char c) {
  if (is_control(c)) {
    append_escaped(out, c);
  } else {
    out += c;
  }
}

// The log's lines end in CR LF; no other control character reaches it as it
// is, so that a line is always a whole line of the run's own.
std::string dos_text(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') {
      out += "\r\n";
    } else {
      append_shown(out, c);
    }
  }
  return out;
}

}  // namespace

std::string log_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) append_shown(out, c);
  return out;
}

bool RunLog::open(FileSystem& files, RunFiles& run_files, Screen& screen, const std::string& path,
                  const std::string& first_text, std::string& why) {
  path_ = path;
  pending_.clear();
  file_.reset();
  screen_ = &screen;
  open_ = was_opened_ = false;
  auto opened = files.open(path, OpenOptions{OpenMode::CreateKeep});
  if (!opened.ok()) {
    why = opened.status().reason();
    return false;
  }
  const IoResult<FileIdentity> identity = opened.value->identity();
  const std::string real = files.real_path(path);
  why =
      run_files.clash_with_run_files(RunRole::Log, real, identity.ok() ? std::optional(identity.value) : std::nullopt);
  if (!why.empty()) {
    (void)opened.value->close();  // nothing was written to it
    return false;
  }
  run_files.note_run_file(RunRole::Log, path, real, identity.ok() ? std::optional(identity.value) : std::nullopt);
  file_ = std::move(opened.value);
  open_ = was_opened_ = true;
  pending_ = dos_text(first_text);
  flush();
  return open_;
}

void RunLog::write(const std::string& text) {
  if (!open_) return;
  pending_ += dos_text(text);
  if (pending_.size() >= kFlushAt) flush();
}

// One call takes at most 511 characters; vsnprintf cuts off the rest.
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
  // Appended: the offset only matters to a file that can't append itself.
  const IoResult<std::uint64_t> size = file_->size();
  IoStatus status = size.status();
  if (status.ok()) {
    status = file_->write_at(size.value, std::span<const std::uint8_t>(
                                             reinterpret_cast<const std::uint8_t*>(pending_.data()), pending_.size()));
  }
  pending_.clear();
  if (!status.ok()) {
    errmsg_trouble(*screen_, "Unable to write logfile %s: %s", path_.c_str(), status.reason().c_str());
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
  // take the line is already reported on the message line. The file that
  // was checked at the start is the one written.
  if (!file_) return;
  const std::string dos_line = dos_text(line);
  const IoResult<std::uint64_t> size = file_->size();
  if (size.ok()) {
    (void)file_->write_at(size.value, std::span<const std::uint8_t>(
                                          reinterpret_cast<const std::uint8_t*>(dos_line.data()), dos_line.size()));
  }
}

void RunLog::close() {
  flush();
  open_ = false;
  pending_.clear();
}

void vreport_failure(Screen& screen, RunLog& log, const char* format, va_list args) {
  char text[kFormattedTextMax + 1];
  std::vsnprintf(text, sizeof text, format, args);
  errmsg_trouble(screen, "%s", text);
  if (char* line_feed = std::strchr(text, '\n')) *line_feed = '\0';
  log.failure_line(text);
}

void report_failure(Screen& screen, RunLog& log, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vreport_failure(screen, log, format, args);
  va_end(args);
}

}  // namespace pakwash
