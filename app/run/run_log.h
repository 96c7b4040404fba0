// The run's log file: appended, DOS text (CR LF line ends), written in blocks.
// A failed write is shown once on the message line and logging stops, so a
// full disk never ends the pass.
#pragma once

#include <cstdarg>
#include <string>

namespace pakwash {

class RunLog {
 public:
  // Appends the first text; false when the file cannot be opened.
  bool open(const std::string& path, const std::string& first_text);
  bool is_open() const { return open_; }
  // printf-style; "\n" becomes CR LF.
  void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void write(const std::string& text);
  // Writes what is pending and closes.
  void close();
  // A run that fails says so in its log as a line of its own, also after the
  // summary was written and the log closed, so that the log never shows a
  // failed run as a clean one. Nothing when the log was never opened.
  void failure_line(const std::string& text);
  const std::string& path() const { return path_; }

 private:
  void flush();

  std::string path_;
  std::string pending_;
  bool open_ = false;
  bool was_opened_ = false;
};

// The log of this run; not open when the profile names none.
extern RunLog fpLog;

// A failure that ends the pass: on the message line, and as a line of the
// log (up to its first line feed), so that the log says why the run stopped.
void report_failure(const char* format, ...) __attribute__((format(printf, 1, 2)));
void vreport_failure(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

}  // namespace pakwash
