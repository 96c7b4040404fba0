#include "app/rules/check_file.h"

#include <cstdio>
#include <memory>
#include <string>

#include "app/run/run_log.h"
#include "app/run/shared_state.h"
#include "support/messages.h"

namespace pakwash {

namespace {

struct CheckFile {
  std::unique_ptr<ByteFile> file;
  std::string path;
  // The length of the whole records the file holds; copies are written here.
  std::uint64_t end = 0;
  // A failed copy could not be cut off: bytes beyond `end` wait to go.
  bool ragged = false;
  // The copies from here on have not been handed on for writing out yet.
  std::uint64_t writeback_from = 0;
};

// The copies are flushed before anything relies on them; handing them on
// for writing out as they come (in steps of this size) leaves that flush
// little to wait for.
constexpr std::uint64_t kWritebackStep = 4 << 20;

CheckFile check;

// The message line and the log both get the reason; the record stays.
bool refuse(const std::string& path, const IoStatus& status) {
  char text[kFormattedTextMax + 1];
  std::snprintf(text, sizeof text, "Unable to write check file %s: %s", path.c_str(), status.reason().c_str());
  errmsg_trouble("%s", text);
  if (fpLog.is_open()) fpLog.write(std::string(text) + "\n");
  return false;
}

// Cuts off what a failed copy left behind, so that the file holds whole
// records only. The file is only ever shortened here, never lengthened.
IoStatus cut_ragged_end() {
  if (!check.ragged) return {};
  const auto length = check.file->size();
  if (!length.ok()) return length.status();
  if (length.value > check.end) {
    if (const IoStatus cut = check.file->truncate(check.end); !cut.ok()) return cut;
  }
  check.ragged = false;
  return {};
}

}  // namespace

bool WriteToCheckNet(const MessageRecord& record) {
  if (!check.file) {
    // The name is appended to the directory as it stands, even when it holds
    // a directory of its own.
    const std::string path = Net.dir + Wini.Get("outfile", nullptr, "check.net");
    auto opened = sys().files().open(path, OpenOptions{OpenMode::CreateKeep});
    if (!opened.ok()) return refuse(path, opened.status());
    const auto length = opened.value->size();
    if (!length.ok()) return refuse(path, length.status());
    check.file = std::move(opened.value);
    check.path = path;
    check.end = length.value;
    check.ragged = false;
    check.writeback_from = length.value;
  }
  // Written at the end of the last whole record, over whatever a failed copy
  // may have left there.
  if (const IoStatus written = check.file->write_at(check.end, record.bytes); !written.ok()) {
    check.ragged = true;
    (void)cut_ragged_end();  // failing that, the next copy or the close cuts it
    return refuse(check.path, written);
  }
  check.end += record.bytes.size();
  // A longer rest of an earlier failed copy may still stand beyond the new end.
  if (check.ragged) (void)cut_ragged_end();
  if (check.end - check.writeback_from >= kWritebackStep) {
    check.file->start_writeback(check.writeback_from, check.end - check.writeback_from);
    check.writeback_from = check.end;
  }
  return true;
}

IoStatus flush_check_file() {
  if (!check.file) return {};
  if (const IoStatus cut = cut_ragged_end(); !cut.ok()) return cut;
  return check.file->flush();
}

const std::string& check_file_path() { return check.path; }

void close_check_file() {
  if (check.file) {
    (void)cut_ragged_end();
    // Whatever the close reports, the copies were flushed before anything
    // relied on them (flush_check_file).
    (void)check.file->close();
  }
  check = CheckFile{};
}

}  // namespace pakwash
