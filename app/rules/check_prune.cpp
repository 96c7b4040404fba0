#include "app/rules/check_prune.h"

#include <memory>

#include "app/packet/packet_io.h"

namespace pakwash {

namespace {

// A prune that finds, once it holds the lock, that another prune gave the
// name a new file meanwhile opens the name again; a name that changes this
// often while it waits is someone else's doing, and it gives up.
constexpr int kMostReopens = 100;
constexpr std::uint64_t kSecondsPerDay = 86400;

// Which copies go. The file is walked twice, and nothing is kept per copy,
// so that a check file of millions of copies is pruned in little memory:
// the first walk counts the copies that are not too old and their bytes;
// then, in order, a copy that is not too old stays once the copies from it
// to the end fit in the count and the size, and every later one with it.
class Verdicts {
 public:
  Verdicts(const PruneLimits& limits, std::int64_t now) : limits_(limits) {
    if (limits.older_than_days) {
      cutoff_ = now - static_cast<std::int64_t>(*limits.older_than_days * kSecondsPerDay);
    }
  }
  bool too_old(const net_header_rec& header) const {
    return limits_.older_than_days && static_cast<std::int64_t>(header.time_stamp) < cutoff_;
  }
  // The first walk.
  void count(const net_header_rec& header, std::uint64_t extent) {
    if (too_old(header)) return;
    ++candidates_;
    candidate_bytes_ += extent;
  }
  // The later walks, from the start: what becomes of each copy in turn.
  void restart() {
    left_ = candidates_;
    left_bytes_ = candidate_bytes_;
    keeping_ = false;
  }
  std::optional<PruneReason> next(const net_header_rec& header, std::uint64_t extent) {
    if (too_old(header)) return PruneReason::Age;
    if (!keeping_) {
      const bool over_count = limits_.keep_count && left_ > *limits_.keep_count;
      const bool over_size = limits_.keep_size && left_bytes_ > *limits_.keep_size;
      if (over_count || over_size) {
        --left_;
        left_bytes_ -= extent;
        return over_count ? PruneReason::Count : PruneReason::Size;
      }
      keeping_ = true;
    }
    return std::nullopt;
  }
  std::uint64_t kept() const { return keeping_ ? left_ : 0; }
  std::uint64_t kept_bytes() const { return keeping_ ? left_bytes_ : 0; }

 private:
  PruneLimits limits_;
  std::int64_t cutoff_ = 0;
  std::uint64_t candidates_ = 0;
  std::uint64_t candidate_bytes_ = 0;
  std::uint64_t left_ = 0;
  std::uint64_t left_bytes_ = 0;
  bool keeping_ = false;
};

}  // namespace

const char* prune_reason_name(PruneReason reason) {
  switch (reason) {
    case PruneReason::Age:
      return "older-than";
    case PruneReason::Size:
      return "keep-size";
    case PruneReason::Count:
      return "keep";
  }
  return "";
}

std::string prune_temp_name(const std::string& check_path) { return native_separators(check_path) + ".prune$$"; }

bool still_at_name(FileSystem& files, const ByteFile& file, const std::string& path) {
  const IoResult<FileIdentity> mine = file.identity();
  // The default identity tells every handle apart (device 0): such a file
  // can't say, and is taken to be the one at the name.
  if (!mine.ok() || mine.value.device == 0) return true;
  const IoResult<FileIdentity> there = files.identity_of(path);
  if (!there.ok()) return there.error != ENOENT;
  return there.value == mine.value;
}

namespace {

// The check file at `path`, opened and holding the lock the runs append
// under: no copy is half written while it is held, and none is added until
// the name has the pruned file. Null, with the reason in failure, when it
// can't be had.
std::unique_ptr<ByteFile> open_locked(FileSystem& files, const std::string& path, bool dry_run, std::string& failure) {
  for (int attempt = 0;; ++attempt) {
    auto opened = files.open(path, OpenOptions{dry_run ? OpenMode::ExistingReadOnly : OpenMode::ExistingReadWrite});
    if (!opened.ok()) {
      failure = "Unable to open " + path + ": " + opened.status().reason();
      return nullptr;
    }
    std::unique_ptr<ByteFile> file = std::move(opened.value);
    if (const IoStatus locked = file->lock_exclusive(); !locked.ok()) {
      failure = "Unable to lock " + path + ": " + locked.reason();
      return nullptr;
    }
    if (still_at_name(files, *file, path)) return file;
    if (attempt == kMostReopens) {
      failure = "Unable to prune " + path + ": the file at its name keeps changing";
      return nullptr;
    }
  }
}

// The copies that go, counted in `out` and each handed to `on_pruned`.
IoStatus tell_pruned(ByteFile& file, std::uint64_t whole_end, Verdicts& verdicts, PruneOutcome& out,
                     const std::function<void(const std::string&, const PrunedCopy&)>& on_pruned) {
  verdicts.restart();
  std::uint64_t end = 0;
  return walk_records(
      file, 0, whole_end, end,
      [&](std::uint64_t number, std::uint64_t offset, std::uint64_t extent, const net_header_rec& header) {
        if (const std::optional<PruneReason> reason = verdicts.next(header, extent)) {
          ++out.pruned;
          out.pruned_bytes += extent;
          if (on_pruned) on_pruned(out.path, PrunedCopy{number, offset, extent, header, *reason});
        }
        return IoStatus{};
      });
}

// Whether any copy goes: a walk that stops at the first one.
IoStatus find_any_to_go(ByteFile& file, std::uint64_t whole_end, Verdicts& verdicts, bool& any) {
  verdicts.restart();
  std::uint64_t end = 0;
  return walk_records(file, 0, whole_end, end,
                      [&](std::uint64_t, std::uint64_t, std::uint64_t extent, const net_header_rec& header) {
                        if (verdicts.next(header, extent)) {
                          any = true;
                          return IoStatus{ECANCELED};
                        }
                        return IoStatus{};
                      });
}

// The copies that stay, from `file` into `fresh` in runs of neighbours,
// each run in one copy; kept and kept_bytes of `out` get their count and
// size. "" or the failure.
std::string copy_kept(ByteFile& file, ByteFile& fresh, std::uint64_t whole_end, Verdicts& verdicts,
                      const std::string& temp, PruneOutcome& out) {
  std::string failure;
  PacketWriter writer(fresh);
  verdicts.restart();
  std::uint64_t run_from = 0;
  std::uint64_t run_to = 0;
  auto copy_run = [&]() -> IoStatus {
    if (run_to == run_from) return {};
    const IoStatus copied = writer.append_range(file, run_from, run_to - run_from);
    if (!copied.ok()) {
      failure =
          (writer.status().ok() ? "Unable to read " + out.path : "Unable to write " + temp) + ": " + copied.reason();
    }
    return copied;
  };
  std::uint64_t end = 0;
  const IoStatus wrote = walk_records(
      file, 0, whole_end, end,
      [&](std::uint64_t, std::uint64_t offset, std::uint64_t extent, const net_header_rec& header) -> IoStatus {
        if (verdicts.next(header, extent)) {
          const IoStatus copied = copy_run();
          run_from = run_to = offset + extent;
          return copied;
        }
        if (run_to != offset) run_from = offset;
        run_to = offset + extent;
        return {};
      });
  if (wrote.ok()) (void)copy_run();
  if (!wrote.ok() && failure.empty()) failure = "Unable to read " + out.path + ": " + wrote.reason();
  out.kept = verdicts.kept();
  out.kept_bytes = verdicts.kept_bytes();
  if (failure.empty()) {
    if (const IoStatus finished = writer.finish(); !finished.ok()) {
      failure = "Unable to write " + temp + ": " + finished.reason();
    }
  }
  return failure;
}

// Unless the copy failed (`failure`), `fresh` given the owner and mode of
// `file`, written out, and renamed to the check file's name, which must still
// be `file`'s; `fresh` is closed either way. "" or the failure.
std::string replace_pruned(FileSystem& files, ByteFile& file, ByteFile& fresh, const std::string& path,
                           const std::string& temp, std::string failure) {
  if (failure.empty()) {
    if (const IoStatus given = fresh.take_owner_and_mode_of(file); !given.ok()) {
      failure = "Unable to give " + temp + " the owner and mode of " + path + ": " + given.reason();
    }
  }
  if (failure.empty()) {
    if (const IoStatus flushed = fresh.flush(); !flushed.ok())
      failure = "Unable to write " + temp + ": " + flushed.reason();
  }
  const IoResult<FileIdentity> fresh_identity = fresh.identity();
  const IoResult<FileIdentity> old_identity = file.identity();
  if (const IoStatus closed = fresh.close(); failure.empty() && !closed.ok()) {
    failure = "Unable to write " + temp + ": " + closed.reason();
  }
  // The rename looks at both names first: a program that keeps no lock may
  // have put another file at either meanwhile, and that one is not renamed,
  // nor replaced.
  if (failure.empty()) {
    const IoStatus replaced = fresh_identity.ok() && old_identity.ok()
                                  ? files.replace_checked(temp, fresh_identity.value, path, old_identity.value)
                                  : files.replace_file(temp, path);
    if (!replaced.ok()) failure = "Unable to replace " + path + " by " + temp + ": " + replaced.reason();
  }
  return failure;
}

}  // namespace

PruneOutcome prune_check_file(FileSystem& files, const std::string& path, const PruneLimits& limits, std::int64_t now,
                              bool dry_run,
                              const std::function<void(const std::string&, const PrunedCopy&)>& on_pruned) {
  PruneOutcome out;
  // A check file given as a link is pruned where the link points, and the
  // link stays, as a run appends through it.
  out.path = files.through_link(path);
  std::unique_ptr<ByteFile> file = open_locked(files, out.path, dry_run, out.failure);
  if (!file) return out;

  const IoResult<std::uint64_t> length = file->size();
  if (!length.ok()) {
    out.failure = "Unable to read " + out.path + ": " + length.status().reason();
    return out;
  }
  std::uint64_t whole_end = 0;
  Verdicts verdicts(limits, now);
  IoStatus walked = walk_records(*file, 0, length.value, whole_end,
                                 [&](std::uint64_t, std::uint64_t, std::uint64_t extent, const net_header_rec& header) {
                                   verdicts.count(header, extent);
                                   return IoStatus{};
                                 });
  if (!walked.ok()) {
    out.failure = "Unable to read " + out.path + ": " + walked.reason();
    return out;
  }
  out.torn_bytes = length.value - whole_end;
  // The copies that go, told to `on_pruned` once it is sure that they went
  // (or, in a dry run, would go); the old file stays open and readable to
  // the end, so its headers are read once more for that.
  auto tell = [&] { return tell_pruned(*file, whole_end, verdicts, out, on_pruned); };
  if (dry_run) {
    if (const IoStatus told = tell(); !told.ok()) out.failure = "Unable to read " + out.path + ": " + told.reason();
    out.kept = verdicts.kept();
    out.kept_bytes = verdicts.kept_bytes();
    return out;
  }
  // Is anything to go at all? A walk that stops at the first copy to go.
  bool any = false;
  walked = find_any_to_go(*file, whole_end, verdicts, any);
  if (!walked.ok() && !any) {
    out.failure = "Unable to read " + out.path + ": " + walked.reason();
    return out;
  }
  if (!any && out.torn_bytes == 0) {
    out.kept = verdicts.kept();
    out.kept_bytes = verdicts.kept_bytes();
    return out;
  }

  // The new file is made anew beside the old one, never through a link at
  // its name, and holds the copies that stay, byte for byte, in their order.
  const std::string temp = prune_temp_name(out.path);
  auto created = files.open(temp, OpenOptions{OpenMode::CreateAnew, /*no_follow=*/true});
  if (!created.ok()) {
    out.failure = "Unable to create " + temp + ": " + created.status().reason();
    return out;
  }
  ByteFile& fresh = *created.value;
  std::string failure = copy_kept(*file, fresh, whole_end, verdicts, temp, out);
  failure = replace_pruned(files, *file, fresh, out.path, temp, std::move(failure));
  if (!failure.empty()) {
    (void)files.remove(temp);  // the check file is as it was
    out.failure = failure;
    return out;
  }
  out.rewritten = true;
  // What went is told from the old file, which no run appends to any more.
  if (const IoStatus told = tell(); !told.ok()) {
    out.failure = "Unable to read " + out.path + " to say what went: " + told.reason() + "; it was pruned";
  }
  // The old file's lock goes with it: a writer that waited for it finds
  // the new file at the name.
  (void)file->close();
  return out;
}

}  // namespace pakwash
