#include "app/rules/check_file.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "app/packet/packet.h"
#include "app/run/run_files.h"
#include "app/run/run_log.h"
#include "app/run/shared_state.h"
#include "support/messages.h"

namespace pakwash {

namespace {

struct CheckFile {
  std::unique_ptr<ByteFile> file;
  std::string path;
  // This run's copies: where the first one went, and where the last ends.
  bool appended = false;
  std::uint64_t run_start = 0;
  std::uint64_t run_end = 0;
  // Every copy of this run followed the one before directly: nothing of
  // another run lies between them, so they can be taken out as one piece.
  bool run_copies_joined = true;
  // A failed copy whose rest could not be cut: it starts at ragged_at, and
  // the file ended at ragged_end behind it.
  bool ragged = false;
  std::uint64_t ragged_at = 0;
  std::uint64_t ragged_end = 0;
  int ragged_error = 0;
  // Bytes of copies since the last flush, and since the last hand-on for
  // writing out.
  std::uint64_t since_flush = 0;
  std::uint64_t since_writeback = 0;
  // The lock is kept from one copy to the next, until the run flushes,
  // waits or ends (release_check_file_lock).
  bool lock_held = false;
  // Where the file ended when this run last looked or wrote. Other runs
  // only add to it; a file found shorter was cut by another program.
  std::uint64_t seen_end = 0;
  // Another program cut copies of this run off the file: their messages
  // must not leave the packet, and every flush fails from here on.
  bool copies_cut = false;
};

// The copies are flushed before anything relies on them; handing them on
// for writing out as they come, in small steps, leaves that flush little to
// wait for: the disk writes the earlier steps while the pass goes on.
constexpr std::uint64_t kWritebackStep = 1 << 20;
// Marking mode flushes after this many bytes of copies and then writes the
// marks that waited for them. Each flush waits for the disk and commits the
// file's new size, so they are few; what a killed run copied since the last
// one is copied again by the next run (its messages were never marked).
constexpr std::uint64_t kFlushStep = 16 << 20;

CheckFile check;

// The message line and the log. What went wrong is trouble, which a quiet
// run still says; a torn copy cut off is news only.
void say(const std::string& text, bool trouble = true) {
  if (trouble) {
    errmsg_trouble("%s", text.c_str());
  } else {
    errmsg("%s", text.c_str());
  }
  // One line, whatever the path holds.
  if (fpLog.is_open()) fpLog.write(log_escaped(text) + "\n");
}

// The message line and the log both get the reason; the record stays.
bool refuse(const std::string& path, const std::string& reason) {
  char text[kFormattedTextMax + 1];
  std::snprintf(text, sizeof text, "Unable to write check file %s: %s", path.c_str(), reason.c_str());
  say(text);
  return false;
}

// Held while the file is looked at or added to: another run may share it.
class FileLock {
 public:
  explicit FileLock(ByteFile& file) : file_(file), status_(file.lock_exclusive()) {}
  ~FileLock() {
    if (status_.ok()) file_.unlock();
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  const IoStatus& status() const { return status_; }

 private:
  ByteFile& file_;
  IoStatus status_;
};

// Where the whole records of the file end: the headers are walked, each
// telling the size of its record, and only they are read. A tail that is no
// whole record (a copy torn by a killed run, or by a crash) starts there.
IoResult<std::uint64_t> end_of_whole_records(ByteFile& file, std::uint64_t length, std::uint64_t from = 0) {
  std::uint64_t offset = from;
  std::uint8_t header[kHeaderSize];
  while (length - offset >= kHeaderSize) {
    const IoResult<std::size_t> got = file.read_at(offset, header);
    if (!got.ok()) return io_fail<std::uint64_t>(got.error);
    if (got.value < kHeaderSize) break;  // shorter than it was: what it holds is all there is
    const std::uint64_t extent = record_extent(decode_header(std::span<const std::uint8_t, kHeaderSize>(header)));
    if (extent > length - offset) break;
    offset += extent;
  }
  return io_ok(offset);
}

// Under the lock: a failed copy's rest goes, as long as nothing was appended
// behind it.
IoStatus cut_ragged_end() {
  if (!check.ragged) return {};
  const IoResult<std::uint64_t> length = check.file->size();
  if (!length.ok()) return length.status();
  if (length.value != check.ragged_end) {
    // Another run appended behind the rest: cutting would take its copies.
    return {check.ragged_error ? check.ragged_error : EIO};
  }
  if (const IoStatus cut = check.file->truncate(check.ragged_at); !cut.ok()) {
    check.ragged_error = cut.error;
    return cut;
  }
  check.ragged = false;
  return {};
}

// Under the lock, before a copy and at a flush: nothing is ever added
// behind a torn record, where no walk of the file would find it.
// - A file shorter than this run last saw it was cut by another program,
//   maybe in the middle of a record: it is walked from its start and cut
//   back to its last whole record. When copies of this run went with the
//   cut, their messages stay in the packet: the run fails at its next flush.
// - What others added since (other runs, under the lock) is walked from
//   where this run last saw the file end; a torn record there (a run killed
//   in the middle of its copy, whose message is still in its packet) is cut
//   off as the first copy of a run cuts one.
IoStatus mend_cut_file() {
  const IoResult<std::uint64_t> length = check.file->size();
  if (!length.ok()) return length.status();
  if (length.value == check.seen_end) return {};
  const bool shorter = length.value < check.seen_end;
  const IoResult<std::uint64_t> whole = end_of_whole_records(*check.file, length.value, shorter ? 0 : check.seen_end);
  if (!whole.ok()) return whole.status();
  if (whole.value < length.value) {
    if (const IoStatus cut = check.file->truncate(whole.value); !cut.ok()) return cut;
    const std::string torn = std::to_string(length.value - whole.value);
    say(shorter ? "Check file " + check.path + " was cut short by another program; cut a torn record of " + torn +
                      " bytes off its end"
                : "Cut a torn record of " + torn + " bytes off the end of check file " + check.path);
  }
  if (check.appended && whole.value < check.run_end) {
    if (!check.copies_cut) say("Check file " + check.path + " lost copies of this run to another program");
    check.copies_cut = true;
    if (whole.value <= check.run_start) {
      check.appended = false;  // none of them is left to take back
    } else {
      check.run_end = whole.value;
    }
  }
  check.seen_end = whole.value;
  return {};
}

// The file open must still be the file at its name, and have a name at all:
// a file renamed over it, or its removal, would take the copies with it.
IoStatus still_at_its_name() {
  const IoResult<FileIdentity> open = check.file->identity();
  if (!open.ok()) return open.status();
  const IoResult<FileIdentity> named = sys().files().identity_of(check.path);
  if (!named.ok()) return {named.error == ENOENT ? kCheckFileRemoved : named.error};
  if (!(named.value == open.value)) return {kCheckFileReplaced};
  if (const std::optional<std::uint64_t> links = check.file->link_count(); links && *links == 0) {
    return {kCheckFileRemoved};
  }
  return {};
}

// Opens the file at the run's first copy: a regular file that is none of
// the run's other files, its torn tail (if any) cut off under the lock.
bool open_check_file() {
  const std::string path = check_file_name();
  FileSystem& files = sys().files();
  auto opened = files.open(path, OpenOptions{OpenMode::CreateKeep});
  if (!opened.ok()) return refuse(path, opened.status().reason());
  const IoResult<FileIdentity> identity = opened.value->identity();
  const std::optional<FileIdentity> id = identity.ok() ? std::optional(identity.value) : std::nullopt;
  const std::string real = files.real_path(path);
  if (const std::string clash = clash_with_run_files(RunRole::CheckFile, real, id); !clash.empty()) {
    (void)opened.value->close();  // nothing was written to it
    return refuse(path, clash);
  }
  ByteFile& file = *opened.value;
  {
    FileLock lock(file);
    if (!lock.status().ok()) return refuse(path, "unable to lock it: " + lock.status().reason());
    const IoResult<std::uint64_t> length = file.size();
    if (!length.ok()) return refuse(path, length.status().reason());
    const IoResult<std::uint64_t> whole = end_of_whole_records(file, length.value);
    if (!whole.ok()) return refuse(path, whole.status().reason());
    if (whole.value < length.value) {
      // The torn copy's message is still in its packet: a record leaves a
      // packet only once its copy is whole. Cutting it loses nothing.
      if (const IoStatus cut = file.truncate(whole.value); !cut.ok()) {
        return refuse(path, "unable to cut off a torn copy at its end: " + cut.reason());
      }
      say("Cut a torn copy of " + std::to_string(length.value - whole.value) + " bytes off the end of check file " +
              path,
          false);
    }
  }
  const IoResult<std::uint64_t> length = file.size();
  note_run_file(RunRole::CheckFile, path, real, id);
  check = CheckFile{};
  check.seen_end = length.ok() ? length.value : 0;
  check.file = std::move(opened.value);
  check.path = path;
  set_before_wait(release_check_file_lock);
  return true;
}

}  // namespace

std::string check_file_name() {
  // The name is appended to the directory as it stands, even when it holds
  // a directory of its own.
  return Net.dir + Wini.Get("outfile", nullptr, "check.net");
}

bool WriteToCheckNet(const MessageRecord& record) {
  if (!check.file && !open_check_file()) return false;
  if (!check.lock_held) {
    if (const IoStatus locked = check.file->lock_exclusive(); !locked.ok()) {
      return refuse(check.path, "unable to lock it: " + locked.reason());
    }
    check.lock_held = true;
  }
  // Nothing goes behind the rest of a failed copy: it would then stand
  // inside the file, where no walk of its records could step over it. While
  // it can't be cut, the messages stay in their packet, and the flush says
  // why.
  if (check.ragged) {
    if (const IoStatus cut = cut_ragged_end(); !cut.ok()) {
      return refuse(check.path, "unable to cut off the rest of a failed copy: " + cut.reason());
    }
  }
  // Looked at for every copy, lock or no lock: a program that takes no lock
  // (a sysop's script that empties the file, say) may have changed it.
  if (const IoStatus mended = mend_cut_file(); !mended.ok()) return refuse(check.path, mended.reason());
  const IoResult<std::uint64_t> length = check.file->size();
  if (!length.ok()) return refuse(check.path, length.status().reason());
  const std::uint64_t at = length.value;
  if (const IoStatus written = check.file->write_at(at, record.bytes); !written.ok()) {
    // What the copy left goes again at once, under the same lock.
    if (const IoStatus cut = check.file->truncate(at); !cut.ok()) {
      const IoResult<std::uint64_t> now = check.file->size();
      check.ragged = true;
      check.ragged_at = at;
      check.ragged_end = now.ok() ? now.value : at;
      check.ragged_error = cut.error;
    }
    return refuse(check.path, written.reason());
  }
  if (!check.appended) {
    check.appended = true;
    check.run_start = at;
  } else if (at != check.run_end) {
    check.run_copies_joined = false;
  }
  check.run_end = at + record.bytes.size();
  check.seen_end = check.run_end;
  check.since_flush += record.bytes.size();
  check.since_writeback += record.bytes.size();
  if (check.since_writeback >= kWritebackStep) {
    check.file->start_writeback(check.run_end - check.since_writeback, check.since_writeback);
    check.since_writeback = 0;
  }
  return true;
}

void release_check_file_lock() {
  if (!check.lock_held) return;
  check.file->unlock();
  check.lock_held = false;
}

IoStatus flush_check_file() {
  if (!check.file) return {};
  // Others may append while this run waits for the disk.
  release_check_file_lock();
  {
    FileLock lock(*check.file);
    if (!lock.status().ok()) return lock.status();
    if (const IoStatus cut = cut_ragged_end(); !cut.ok()) return cut;
    if (const IoStatus mended = mend_cut_file(); !mended.ok()) return mended;
  }
  if (check.copies_cut) return {kCheckCopiesCut};
  if (const IoStatus flushed = check.file->flush(); !flushed.ok()) return flushed;
  // What was flushed is where the next run looks for it: the pass relies on
  // the copies only after this.
  if (const IoStatus named = still_at_its_name(); !named.ok()) return named;
  check.since_flush = 0;
  return {};
}

bool check_file_flush_due() { return check.file && check.since_flush >= kFlushStep; }

void take_back_check_copies() {
  if (!check.file || !check.appended) return;
  release_check_file_lock();
  FileLock lock(*check.file);
  const IoResult<std::uint64_t> length = check.file->size();
  std::string why;
  if (!lock.status().ok()) {
    why = lock.status().reason();
  } else if (!length.ok()) {
    why = length.status().reason();
  } else if (!check.run_copies_joined || length.value != check.run_end) {
    why = "another run has added its own copies behind them";
  } else if (const IoStatus cut = check.file->truncate(check.run_start); !cut.ok()) {
    why = cut.reason();
  } else {
    (void)check.file->flush();  // best effort: a copy left on disk is a duplicate, never a loss
    check.appended = false;
    check.seen_end = check.run_start;
    return;
  }
  // The copies stay: a retry copies their messages again.
  say("Unable to take this run's copies out of check file " + check.path + ": " + why);
}

const std::string& check_file_path() { return check.path; }

void close_check_file() {
  if (check.file) {
    release_check_file_lock();
    if (check.ragged) {
      FileLock lock(*check.file);
      (void)cut_ragged_end();
    }
    // Whatever the close reports, the copies were flushed before anything
    // relied on them (flush_check_file).
    (void)check.file->close();
    set_before_wait(nullptr);
  }
  check = CheckFile{};
}

}  // namespace pakwash
