// The check file.
//
// A copy may leave the packet's record only once it can't be lost for want
// of room: the caller marks or drops the record as soon as WriteToCheckNet
// says yes. Writing every copy at once costs a system call (and a file-time
// update) per deleted record, which in a pass that deletes thousands is the
// largest part of its work. So room is reserved ahead in the file (without
// changing its size) and the copies that fit into it are collected and
// written together, at the latest when the check file is flushed. A write
// into reserved room can only fail as a flush can, for an I/O error; such a
// failure is reported by the flush. Where no room can be reserved (a full
// disk, a file-size limit, a file system that can't allocate ahead) every
// copy is written at once, as before, and one that can't be written whole
// is cut off again and refused.
#include "app/check_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/run_log.h"
#include "app/shared_state.h"
#include "support/messages.h"

namespace pakwash {

namespace {

// Copies collected before they are written together.
constexpr std::size_t kBatchBytes = 1 << 20;
// Room is reserved in steps of this size (or the size of the copy).
constexpr std::uint64_t kReserveStep = 4 << 20;
// The copies are flushed before anything relies on them; handing them on
// for writing out as they come (in steps of this size) leaves that flush
// little to wait for.
constexpr std::uint64_t kWritebackStep = 4 << 20;

struct CheckFile {
  std::unique_ptr<ByteFile> file;
  std::string path;
  // The length of the whole records the file holds, the collected ones
  // included; copies go here.
  std::uint64_t end = 0;
  // The collected copies, which belong at `written` in the file.
  std::vector<std::uint8_t> batch;
  std::uint64_t written = 0;
  // The file has room up to here (reserved, or held already).
  std::uint64_t room = 0;
  // The file system can't reserve room: every copy is written at once.
  bool no_reserving = false;
  // A failed copy could not be cut off: bytes beyond `written` wait to go.
  bool ragged = false;
  // Collected copies that could not be written, for the flush to report.
  IoStatus lost;
  // The copies from here on have not been handed on for writing out yet.
  std::uint64_t writeback_from = 0;
};

CheckFile check;

// The message line and the log both get the reason; the record stays.
bool refuse(const std::string& path, const IoStatus& status) {
  char text[kFormattedTextMax + 1];
  std::snprintf(text, sizeof text, "Unable to write check file %s: %s", path.c_str(), status.reason().c_str());
  errmsg("%s", text);
  if (fpLog.is_open()) fpLog.write(std::string(text) + "\n");
  return false;
}

// Cuts off what a failed copy left behind, so that the file holds whole
// records only. The file is only ever shortened here, never lengthened.
IoStatus cut_ragged_end() {
  if (!check.ragged) return {};
  const auto length = check.file->size();
  if (!length.ok()) return length.status();
  if (length.value > check.written) {
    if (const IoStatus cut = check.file->truncate(check.written); !cut.ok()) return cut;
  }
  check.ragged = false;
  return {};
}

void hand_on_written() {
  if (check.written - check.writeback_from >= kWritebackStep) {
    check.file->start_writeback(check.writeback_from, check.written - check.writeback_from);
    check.writeback_from = check.written;
  }
}

// Writes `bytes` at the end of the last whole record, over whatever a failed
// copy may have left there; a failure leaves the file cut back to it.
IoStatus append_whole(std::span<const std::uint8_t> bytes) {
  if (const IoStatus status = check.file->write_at(check.written, bytes); !status.ok()) {
    check.ragged = true;
    (void)cut_ragged_end();  // failing that, the next copy or the close cuts it
    return status;
  }
  check.written += bytes.size();
  // A longer rest of an earlier failed copy may still stand beyond the new end.
  if (check.ragged) (void)cut_ragged_end();
  hand_on_written();
  return {};
}

// Writes the collected copies. When that fails (an I/O error, in room that
// was reserved), they are lost as an unflushed file's data is: the file is
// cut back to its last whole record, and the flush reports it.
IoStatus write_batch() {
  if (check.batch.empty()) return {};
  const IoStatus status = append_whole(check.batch);
  if (!status.ok()) {
    check.end = check.written;
    if (check.lost.ok()) check.lost = status;
  }
  check.batch.clear();
  return status;
}

// Whether the file has room for `length` more bytes after the collected
// copies, reserving more when it has not.
bool has_room(std::uint64_t length) {
  if (check.end + length <= check.room) return true;
  if (check.no_reserving) return false;
  const std::uint64_t want = std::max<std::uint64_t>(kReserveStep, length);
  const IoStatus reserved = check.file->reserve(check.end, want);
  if (reserved.error == ENOTSUP) check.no_reserving = true;
  if (!reserved.ok()) return false;
  check.room = check.end + want;
  return true;
}

bool open_check_file() {
  // The name is appended to the directory as it stands, even when it holds
  // a directory of its own.
  const std::string path = Net.dir + Wini.Get("outfile", nullptr, "check.net");
  auto opened = sys().files().open(path, OpenOptions{OpenMode::CreateKeep});
  if (!opened.ok()) return refuse(path, opened.status());
  const auto length = opened.value->size();
  if (!length.ok()) return refuse(path, length.status());
  check.file = std::move(opened.value);
  check.path = path;
  check.end = check.written = check.room = check.writeback_from = length.value;
  check.ragged = false;
  return true;
}

}  // namespace

bool WriteToCheckNet(const MessageRecord& record) {
  if (!check.file && !open_check_file()) return false;
  const std::span<const std::uint8_t> bytes = record.bytes;

  if (bytes.size() <= kBatchBytes && has_room(bytes.size())) {
    if (check.batch.size() + bytes.size() > kBatchBytes) {
      if (const IoStatus written = write_batch(); !written.ok()) return refuse(check.path, written);
    }
    if (check.batch.empty()) check.batch.reserve(kBatchBytes);
    check.batch.insert(check.batch.end(), bytes.begin(), bytes.end());
    check.end += bytes.size();
    return true;
  }

  // Written at once: whole, or cut off again and refused.
  if (const IoStatus written = write_batch(); !written.ok()) return refuse(check.path, written);
  if (const IoStatus written = append_whole(bytes); !written.ok()) return refuse(check.path, written);
  check.end = check.written;
  return true;
}

IoStatus flush_check_file() {
  if (!check.file) return {};
  (void)write_batch();
  if (!check.lost.ok()) return check.lost;
  if (const IoStatus cut = cut_ragged_end(); !cut.ok()) return cut;
  return check.file->flush();
}

const std::string& check_file_path() { return check.path; }

void close_check_file() {
  if (check.file) {
    // Copies still collected (a run that ends early) are written; whatever
    // fails now has no one left to be told.
    (void)write_batch();
    (void)cut_ragged_end();
    // Room reserved beyond the last copy goes again.
    if (check.room > check.written) (void)check.file->truncate(check.written);
    // Whatever the close reports, the copies were flushed before anything
    // relied on them (flush_check_file).
    (void)check.file->close();
  }
  check = CheckFile{};
}

}  // namespace pakwash
