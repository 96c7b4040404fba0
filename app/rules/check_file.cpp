#include "app/rules/check_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/packet/packet.h"
#include "app/rules/check_prune.h"
#include "app/rules/xxh3.h"
#include "app/run/run_files.h"
#include "app/run/run_log.h"
#include "support/messages.h"

namespace pakwash {

namespace {

// The copies are flushed before anything relies on them; handing them on
// for writing out as they come, in small steps, leaves that flush little to
// wait for: the disk writes the earlier steps while the pass goes on.
constexpr std::uint64_t kWritebackStep = 1 << 20;
// Marking mode flushes after this many bytes of copies and then writes the
// marks that waited for them. Each flush waits for the disk and commits the
// file's new size, so they are few; what a killed run copied since the last
// one is copied again by the next run (its messages were never marked).
constexpr std::uint64_t kFlushStep = 16 << 20;

// The message line and the log. What went wrong is trouble, which a quiet
// run still says; a torn copy cut off is news only.
void say(Screen& screen, RunLog& log, const std::string& text, bool trouble = true) {
  if (trouble) {
    errmsg_trouble(screen, "%s", text.c_str());
  } else {
    errmsg(screen, "%s", text.c_str());
  }
  // One line, whatever the path holds.
  if (log.is_open()) log.write(log_escaped(text) + "\n");
}

// The message line and the log both get the reason; the record stays.
bool refuse(Screen& screen, RunLog& log, const std::string& path, const std::string& reason) {
  char text[kFormattedTextMax + 1];
  std::snprintf(text, sizeof text, "Unable to write check file %s: %s", path.c_str(), reason.c_str());
  say(screen, log, text);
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
  std::uint64_t whole_end = from;
  const IoStatus walked =
      walk_records(file, from, length, whole_end,
                   [](std::uint64_t, std::uint64_t, std::uint64_t, const net_header_rec&) { return IoStatus{}; });
  if (!walked.ok()) return io_fail<std::uint64_t>(walked.error);
  return io_ok(whole_end);
}

// Under the lock: a failed copy's rest goes, as long as nothing was appended
// behind it.
IoStatus cut_ragged_end(CheckFileState& check) {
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

std::uint64_t copy_hash(std::span<const std::uint8_t> bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

// Under the new file's lock: are this run's copies since the last flush all
// in it? A prune keeps them, unless its limits take them; another program's
// file in their place has none of them.
IoResult<std::size_t> copies_missing_from(const CheckFileState& check, ByteFile& file) {
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> wanted;
  for (const auto& copy : check.unflushed) ++wanted[copy];
  if (wanted.empty()) return io_ok(std::size_t{0});
  const IoResult<std::uint64_t> length = file.size();
  if (!length.ok()) return io_fail<std::size_t>(length.error);
  std::vector<std::uint8_t> bytes;
  std::uint64_t whole_end = 0;
  // A record shorter than it was ends the walk: what the file holds is all
  // there is.
  bool cut_short = false;
  const IoStatus walked =
      walk_records(file, 0, length.value, whole_end,
                   [&](std::uint64_t, std::uint64_t offset, std::uint64_t extent, const net_header_rec&) -> IoStatus {
                     bytes.resize(static_cast<std::size_t>(extent));
                     const IoResult<std::size_t> body = file.read_at(offset, bytes);
                     if (!body.ok()) return body.status();
                     if (body.value < extent) {
                       cut_short = true;
                       return {ECANCELED};
                     }
                     const auto found = wanted.find({copy_hash(bytes), extent});
                     if (found != wanted.end() && --found->second == 0) wanted.erase(found);
                     return {};
                   });
  if (!walked.ok() && !cut_short) return io_fail<std::size_t>(walked.error);
  std::size_t missing = 0;
  for (const auto& [copy, count] : wanted) missing += count;
  return io_ok(missing);
}

// Takes the file's lock, and with it makes sure that the file open is the
// one at the name. A prune renames a new file over the name while it holds
// the old file's lock, so a run that waited for that lock, or that opened
// the file before the prune, finds another file there: it goes on in that
// one, once it has made sure that its copies since the last flush are in
// it. Appending to the old file would put copies where no one looks.
IoStatus lock_current_file(CheckFileState& check, RunContext& run) {
  FileSystem& files = run.platform().files();
  for (int attempt = 0;; ++attempt) {
    if (const IoStatus locked = check.file->lock_exclusive(); !locked.ok()) return locked;
    if (still_at_name(files, *check.file, check.path)) return {};
    check.file->unlock();
    auto opened = files.open(check.path, OpenOptions{OpenMode::CreateKeep});
    if (!opened.ok()) return opened.status();
    const IoResult<FileIdentity> fresh = opened.value->identity();
    if (fresh.ok() &&
        !run.run_files.clash_with_run_files(RunRole::CheckFile, files.real_path(check.path), fresh.value).empty()) {
      return {EEXIST};  // another file of this run: it must not get copies, nor be waited for
    }
    if (const IoStatus locked = opened.value->lock_exclusive(); !locked.ok()) return locked;
    if (!still_at_name(files, *opened.value, check.path)) {
      if (attempt == 100) return {EAGAIN};
      continue;  // renamed again meanwhile; the old handle is taken again
    }
    const IoResult<std::size_t> missing = copies_missing_from(check, *opened.value);
    const IoResult<FileIdentity> identity = opened.value->identity();
    run.run_files.note_run_file(RunRole::CheckFile, check.path, files.real_path(check.path),
                                identity.ok() ? std::optional(identity.value) : std::nullopt);
    (void)check.file->close();  // every copy in it was written whole
    check.file = std::move(opened.value);
    const IoResult<std::uint64_t> length = check.file->size();
    // This run's copies are not where they were: they can't be taken back
    // as one piece any more.
    check.run_copies_joined = false;
    check.run_end = length.ok() ? length.value : 0;
    check.seen_end = check.run_end;
    check.ragged = false;
    check.since_writeback = 0;
    if (!missing.ok()) {
      check.lost = "unable to read the file that took its name: " + missing.status().reason();
    } else if (missing.value != 0) {
      check.lost = "another file took its name, without " + std::to_string(missing.value) + " of this run's copies";
    }
    return {};
  }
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
// Once it succeeds, seen_end is where the file ends.
IoStatus mend_cut_file(CheckFileState& check, Screen& screen, RunLog& log) {
  const IoResult<std::uint64_t> length = check.file->size();
  if (!length.ok()) return length.status();
  if (length.value == check.seen_end) return {};
  const bool shorter = length.value < check.seen_end;
  const IoResult<std::uint64_t> whole = end_of_whole_records(*check.file, length.value, shorter ? 0 : check.seen_end);
  if (!whole.ok()) return whole.status();
  if (whole.value < length.value) {
    if (const IoStatus cut = check.file->truncate(whole.value); !cut.ok()) return cut;
    const std::string torn = std::to_string(length.value - whole.value);
    say(screen, log,
        shorter ? "Check file " + check.path + " was cut short by another program; cut a torn record of " + torn +
                      " bytes off its end"
                : "Cut a torn record of " + torn + " bytes off the end of check file " + check.path);
  }
  if (check.appended && whole.value < check.run_end) {
    if (!check.copies_cut) say(screen, log, "Check file " + check.path + " lost copies of this run to another program");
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

// Opens the file at the run's first copy: a regular file that is none of
// the run's other files, its torn tail (if any) cut off under the lock.
}  // namespace

bool CheckFile::open_check_file(RunContext& run) {
  RunLog& log = run.log;
  Screen& screen = run.screen;
  const std::string path = check_file_name(run);
  FileSystem& files = run.platform().files();
  // A prune gives the name a new file while it holds the old one's lock: a
  // run that opened the old one and waited for its lock opens the name
  // again, until the file it holds locked is the one at the name.
  std::unique_ptr<ByteFile> file;
  std::optional<FileIdentity> id;
  const std::string real = files.real_path(path);
  for (int attempt = 0;; ++attempt) {
    auto opened = files.open(path, OpenOptions{OpenMode::CreateKeep});
    if (!opened.ok()) return refuse(screen, log, path, opened.status().reason());
    file = std::move(opened.value);
    // Before the lock: the packet's own lock, held by this run, would make
    // a packet under the check file's name wait for ever. Nothing was
    // written to a file refused here.
    const IoResult<FileIdentity> identity = file->identity();
    id = identity.ok() ? std::optional(identity.value) : std::nullopt;
    if (const std::string clash = run.run_files.clash_with_run_files(RunRole::CheckFile, real, id); !clash.empty()) {
      return refuse(screen, log, path, clash);
    }
    if (const IoStatus locked = file->lock_exclusive(); !locked.ok()) {
      return refuse(screen, log, path, "unable to lock it: " + locked.reason());
    }
    if (still_at_name(files, *file, path)) break;
    file->unlock();
    if (attempt == 100) return refuse(screen, log, path, "the file at its name keeps changing");
  }
  // Where the whole records end, under the lock: the file ends there once
  // a torn copy is cut off, and what others append after is walked anew.
  std::uint64_t seen_end = 0;
  {
    struct Unlock {
      ByteFile& file;
      ~Unlock() { file.unlock(); }
    } unlock{*file};
    const IoResult<std::uint64_t> length = file->size();
    if (!length.ok()) return refuse(screen, log, path, length.status().reason());
    const IoResult<std::uint64_t> whole = end_of_whole_records(*file, length.value);
    if (!whole.ok()) return refuse(screen, log, path, whole.status().reason());
    if (whole.value < length.value) {
      // The torn copy's message is still in its packet: a record leaves a
      // packet only once its copy is whole. Cutting it loses nothing.
      if (const IoStatus cut = file->truncate(whole.value); !cut.ok()) {
        return refuse(screen, log, path, "unable to cut off a torn copy at its end: " + cut.reason());
      }
      say(screen, log,
          "Cut a torn copy of " + std::to_string(length.value - whole.value) + " bytes off the end of check file " +
              path,
          false);
    }
    seen_end = whole.value;
  }
  run.run_files.note_run_file(RunRole::CheckFile, path, real, id);
  CheckFileState& check = check_;
  check = CheckFileState{};
  check.seen_end = seen_end;
  check.file = std::move(file);
  check.path = path;
  // The run's waits let go of the lock, until the file is closed.
  screen.before_wait_hook = [this] { release_check_file_lock(); };
  hooked_ = &screen;
  return true;
}

std::string check_file_name(const RunContext& run) {
  // The name is appended to the directory as it stands, even when it holds
  // a directory of its own.
  return run.net.dir + run.ini.Get("outfile", nullptr, "check.net");
}

bool CheckFile::WriteToCheckNet(RunContext& run, const MessageRecord& record) {
  Screen& screen = run.screen;
  CheckFileState& check = check_;
  RunLog& log = run.log;
  if (!check.file && !open_check_file(run)) return false;
  if (!check.lock_held) {
    if (const IoStatus locked = lock_current_file(check, run); !locked.ok()) {
      return refuse(screen, log, check.path, "unable to lock it: " + locked.reason());
    }
    check.lock_held = true;
  }
  if (!check.lost.empty()) return refuse(screen, log, check.path, check.lost);
  // Nothing goes behind the rest of a failed copy: it would then stand
  // inside the file, where no walk of its records could step over it. While
  // it can't be cut, the messages stay in their packet, and the flush says
  // why.
  if (check.ragged) {
    if (const IoStatus cut = cut_ragged_end(check); !cut.ok()) {
      return refuse(screen, log, check.path, "unable to cut off the rest of a failed copy: " + cut.reason());
    }
  }
  // Looked at for every copy, lock or no lock: a program that takes no lock
  // (a sysop's script that empties the file, say) may have changed it.
  // Once mended, the file ends where this run saw it end: the copy goes
  // there, without asking the file for its size a second time.
  if (const IoStatus mended = mend_cut_file(check, screen, log); !mended.ok())
    return refuse(screen, log, check.path, mended.reason());
  const std::uint64_t at = check.seen_end;
  if (const IoStatus written = check.file->write_at(at, record.bytes); !written.ok()) {
    // What the copy left goes again at once, under the same lock.
    if (const IoStatus cut = check.file->truncate(at); !cut.ok()) {
      const IoResult<std::uint64_t> now = check.file->size();
      check.ragged = true;
      check.ragged_at = at;
      check.ragged_end = now.ok() ? now.value : at;
      check.ragged_error = cut.error;
    }
    return refuse(screen, log, check.path, written.reason());
  }
  if (!check.appended) {
    check.appended = true;
    check.run_start = at;
  } else if (at != check.run_end) {
    check.run_copies_joined = false;
  }
  check.run_end = at + record.bytes.size();
  check.seen_end = check.run_end;
  check.unflushed.emplace_back(copy_hash(record.bytes), record.bytes.size());
  check.since_flush += record.bytes.size();
  check.since_writeback += record.bytes.size();
  if (check.since_writeback >= kWritebackStep) {
    check.file->start_writeback(check.run_end - check.since_writeback, check.since_writeback);
    check.since_writeback = 0;
  }
  return true;
}

void CheckFile::release_check_file_lock() {
  CheckFileState& check = check_;
  if (!check.lock_held) return;
  check.file->unlock();
  check.lock_held = false;
}

IoStatus CheckFile::flush_check_file(RunContext& run) {
  CheckFileState& check = check_;
  RunLog& log = run.log;
  Screen& screen = run.screen;
  if (!check.file) return {};
  // The copies are to be relied on from here: they must be in the file at
  // the name, which a prune since the last copy may have made a new one.
  // Also while this run holds the lock: another program that takes none
  // (one that renamed a file over it, or removed it) may have taken the
  // copies away with the file. No prune can have: it takes the lock.
  if (!check.unflushed.empty()) {
    if (const IoStatus locked = lock_current_file(check, run); !locked.ok()) return locked;
    check.lock_held = true;
  }
  // Others may append while this run waits for the disk.
  release_check_file_lock();
  if (!check.lost.empty()) return {kCheckFileLost};
  {
    FileLock lock(*check.file);
    if (!lock.status().ok()) return lock.status();
    if (const IoStatus cut = cut_ragged_end(check); !cut.ok()) return cut;
    if (const IoStatus mended = mend_cut_file(check, screen, log); !mended.ok()) return mended;
  }
  if (check.copies_cut) return {kCheckCopiesCut};
  if (const IoStatus flushed = check.file->flush(); !flushed.ok()) return flushed;
  check.since_flush = 0;
  check.unflushed.clear();
  return {};
}

bool CheckFile::check_file_flush_due() const { return check_.file && check_.since_flush >= kFlushStep; }

void CheckFile::take_back_check_copies(RunContext& run) {
  CheckFileState& check = check_;
  RunLog& log = run.log;
  Screen& screen = run.screen;
  if (!check.file || !check.appended) return;
  release_check_file_lock();
  // The copies are taken out of the file at the name: after a prune they
  // are in another one, and no longer in one piece.
  const IoStatus locked = lock_current_file(check, run);
  struct Unlock {
    CheckFile& check_file;
    bool held;
    ~Unlock() {
      if (held) check_file.release_check_file_lock();
    }
  } unlock{*this, locked.ok()};
  check.lock_held = locked.ok();
  const IoResult<std::uint64_t> length = check.file->size();
  std::string why;
  if (!locked.ok()) {
    why = locked.reason();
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
  say(screen, log, "Unable to take this run's copies out of check file " + check.path + ": " + why);
}

std::optional<std::uint64_t> count_setting(const std::string& text) {
  std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return std::nullopt;
  const std::size_t end = text.find_last_not_of(" \t") + 1;
  std::uint64_t value = 0;
  for (std::size_t i = start; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  if (value == 0) return std::nullopt;
  return value;
}

void prune_check_file_at_end(RunContext& run) {
  RunLog& log = run.log;
  Screen& screen = run.screen;
  const std::optional<std::uint64_t> days = count_setting(run.ini.Get("checkdays", nullptr, ""));
  if (!days) return;
  const std::string path = check_file_name(run);
  FileSystem& files = run.platform().files();
  if (!files.exists(path)) return;
  // The prune follows a link at the name only where the run's own copies
  // would: a link that another user planted in a shared directory, which
  // the run refused to append through, must not have a root run rewrite
  // the file it points to either.
  {
    auto kept = files.open(path, OpenOptions{OpenMode::CreateKeep});
    if (!kept.ok()) {
      say(screen, log, "Unable to prune check file " + path + ": " + kept.status().reason());
      return;
    }
    (void)kept.value->close();  // only looked at
  }
  PruneLimits limits;
  limits.older_than_days = std::min<std::uint64_t>(*days, 365000000);
  const PruneOutcome outcome = prune_check_file(files, path, limits, run.platform().now_seconds(), /*dry_run=*/false);
  if (!outcome.failure.empty()) {
    say(screen, log, "Unable to prune check file " + path + ": " + outcome.failure);
    return;
  }
  if (outcome.pruned == 0) return;
  say(screen, log,
      "Pruned " + std::to_string(outcome.pruned) + " copies (" + std::to_string(outcome.pruned_bytes) +
          " bytes) older than " + std::to_string(*days) + " days from check file " + path,
      false);
}

void CheckFile::close_check_file() {
  CheckFileState& check = check_;
  if (check.file) {
    release_check_file_lock();
    if (check.ragged) {
      FileLock lock(*check.file);
      (void)cut_ragged_end(check);
    }
    // Whatever the close reports, the copies were flushed before anything
    // relied on them (flush_check_file).
    (void)check.file->close();
    if (hooked_ != nullptr) hooked_->before_wait_hook = nullptr;
    hooked_ = nullptr;
  }
  check = CheckFileState{};
}

}  // namespace pakwash
