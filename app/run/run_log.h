// The run's log file: appended, DOS text (CR LF line ends), written in blocks.
// A failed write is shown once on the message line and logging stops, so a
// full disk never ends the pass. The file stays open for the run, appended
// (O_APPEND), so that every block lands in the file that was checked at the
// start: a regular file, and none of the run's other files.
#pragma once

#include <cstdarg>
#include <memory>
#include <string>
#include <string_view>

#include "app/run/run_files.h"
#include "platform/byte_file.h"
#include "platform/file_system.h"
#include "support/dvideo.h"

namespace pakwash {

class RunLog {
 public:
  // Opens the file through `files` and appends the first text; once open it
  // is the log among `run_files`. False when the file cannot be opened, is
  // no regular file, or is another file of the run; `why` then says why. A
  // failed write later is shown on `screen`.
  bool open(FileSystem& files, RunFiles& run_files, Screen& screen, const std::string& path,
            const std::string& first_text, std::string& why);
  bool open(FileSystem& files, RunFiles& run_files, Screen& screen, const std::string& path,
            const std::string& first_text) {
    std::string why;
    return open(files, run_files, screen, path, first_text, why);
  }
  bool is_open() const { return open_; }
  // printf-style; "\n" becomes CR LF, and any other control character is
  // written escaped, as log_escaped writes it.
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
  // Open from open() to the run's end, also after close(): a failure line
  // may still follow the summary.
  std::unique_ptr<ByteFile> file_;
  std::string pending_;
  Screen* screen_ = nullptr;  // the run's, from open() on
  bool open_ = false;
  bool was_opened_ = false;
};

// A name or a directory as the log writes it: a control character (a byte
// below 32, or 127), which would break the log's lines or start one of its
// own, is written as \xHH (two hex digits, as "\x0a" for a line feed);
// every other byte as it is. The network's name and directory come from
// networks.dat, which others than the sysop may write.
std::string log_escaped(std::string_view text);

// A failure that ends the pass: on the message line, and as a line of the
// run's log (up to its first line feed), so that the log says why the run
// stopped.
void report_failure(Screen& screen, RunLog& log, const char* format, ...) __attribute__((format(printf, 3, 4)));
void vreport_failure(Screen& screen, RunLog& log, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

}  // namespace pakwash
