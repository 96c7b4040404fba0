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

struct Walked {
  std::uint64_t offset = 0;
  std::uint64_t extent = 0;
  net_header_rec header;
};

// The whole records of the file, by their headers; where they end is the
// start of a torn tail, if the file has one.
IoStatus walk_records(ByteFile& file, std::uint64_t length, std::vector<Walked>& records, std::uint64_t& whole_end) {
  std::uint64_t offset = 0;
  std::uint8_t header[kHeaderSize];
  while (length - offset >= kHeaderSize) {
    const IoResult<std::size_t> got = file.read_at(offset, header);
    if (!got.ok()) return got.status();
    if (got.value < kHeaderSize) break;
    const net_header_rec decoded = decode_header(std::span<const std::uint8_t, kHeaderSize>(header));
    const std::uint64_t extent = record_extent(decoded);
    if (extent > length - offset) break;
    records.push_back(Walked{offset, extent, decoded});
    offset += extent;
  }
  whole_end = offset;
  return {};
}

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

PruneOutcome prune_check_file(FileSystem& files, const std::string& path, const PruneLimits& limits, std::int64_t now,
                              bool dry_run) {
  PruneOutcome out;
  // A check file given as a link is pruned where the link points, and the
  // link stays, as a run appends through it.
  out.path = files.through_link(path);
  std::unique_ptr<ByteFile> file;
  for (int attempt = 0;; ++attempt) {
    auto opened = files.open(out.path, OpenOptions{dry_run ? OpenMode::ExistingReadOnly : OpenMode::ExistingReadWrite});
    if (!opened.ok()) {
      out.failure = "Unable to open " + out.path + ": " + opened.status().reason();
      return out;
    }
    file = std::move(opened.value);
    // The lock the runs append under: no copy is half written while it is
    // held, and none is added until the name has the pruned file.
    if (const IoStatus locked = file->lock_exclusive(); !locked.ok()) {
      out.failure = "Unable to lock " + out.path + ": " + locked.reason();
      return out;
    }
    if (still_at_name(files, *file, out.path)) break;
    file.reset();
    if (attempt == kMostReopens) {
      out.failure = "Unable to prune " + out.path + ": the file at its name keeps changing";
      return out;
    }
  }

  const IoResult<std::uint64_t> length = file->size();
  if (!length.ok()) {
    out.failure = "Unable to read " + out.path + ": " + length.status().reason();
    return out;
  }
  std::vector<Walked> records;
  std::uint64_t whole_end = 0;
  if (const IoStatus walked = walk_records(*file, length.value, records, whole_end); !walked.ok()) {
    out.failure = "Unable to read " + out.path + ": " + walked.reason();
    return out;
  }
  out.torn_bytes = length.value - whole_end;

  // Which copies go: those older than the days, and of the rest those
  // beyond the newest that fit the count and the size. What stays is the
  // newest part of the file, less the old copies among it.
  std::vector<std::optional<PruneReason>> going(records.size());
  if (limits.older_than_days) {
    const std::int64_t cutoff = now - static_cast<std::int64_t>(*limits.older_than_days * kSecondsPerDay);
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (static_cast<std::int64_t>(records[i].header.time_stamp) < cutoff) going[i] = PruneReason::Age;
    }
  }
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  bool full = false;
  for (std::size_t i = records.size(); i-- > 0;) {
    if (going[i]) continue;
    if (!full && limits.keep_count && count + 1 > *limits.keep_count) full = true;
    if (!full && limits.keep_size && bytes + records[i].extent > *limits.keep_size) full = true;
    if (full) {
      going[i] = limits.keep_count && count + 1 > *limits.keep_count ? PruneReason::Count : PruneReason::Size;
      continue;
    }
    ++count;
    bytes += records[i].extent;
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (going[i]) {
      out.pruned.push_back(PrunedCopy{i + 1, records[i].offset, records[i].extent, records[i].header, *going[i]});
      out.pruned_bytes += records[i].extent;
    }
  }
  out.kept = count;
  out.kept_bytes = bytes;
  if (dry_run || (out.pruned.empty() && out.torn_bytes == 0)) return out;

  // The new file is made anew beside the old one, never through a link at
  // its name, and holds the copies that stay, byte for byte, in their order.
  const std::string temp = prune_temp_name(out.path);
  auto created = files.open(temp, OpenOptions{OpenMode::CreateAnew, /*no_follow=*/true});
  if (!created.ok()) {
    out.failure = "Unable to create " + temp + ": " + created.status().reason();
    return out;
  }
  ByteFile& fresh = *created.value;
  std::string failure;
  {
    PacketWriter writer(fresh);
    std::size_t i = 0;
    while (i < records.size() && failure.empty()) {
      if (going[i]) {
        ++i;
        continue;
      }
      const std::uint64_t from = records[i].offset;
      std::uint64_t to = from;
      while (i < records.size() && !going[i]) {
        to = records[i].offset + records[i].extent;
        ++i;
      }
      if (const IoStatus copied = writer.append_range(*file, from, to - from); !copied.ok()) {
        failure =
            (writer.status().ok() ? "Unable to read " + out.path : "Unable to write " + temp) + ": " + copied.reason();
      }
    }
    if (failure.empty()) {
      if (const IoStatus finished = writer.finish(); !finished.ok()) {
        failure = "Unable to write " + temp + ": " + finished.reason();
      }
    }
  }
  if (failure.empty()) {
    if (const IoStatus given = fresh.take_owner_and_mode_of(*file); !given.ok()) {
      failure = "Unable to give " + temp + " the owner and mode of " + out.path + ": " + given.reason();
    }
  }
  if (failure.empty()) {
    if (const IoStatus flushed = fresh.flush(); !flushed.ok())
      failure = "Unable to write " + temp + ": " + flushed.reason();
  }
  const IoResult<FileIdentity> fresh_identity = fresh.identity();
  const IoResult<FileIdentity> old_identity = file->identity();
  if (const IoStatus closed = fresh.close(); failure.empty() && !closed.ok()) {
    failure = "Unable to write " + temp + ": " + closed.reason();
  }
  // The rename looks at both names first: a program that keeps no lock may
  // have put another file at either meanwhile, and that one is not renamed,
  // nor replaced.
  if (failure.empty()) {
    const IoStatus replaced = fresh_identity.ok() && old_identity.ok()
                                  ? files.replace_checked(temp, fresh_identity.value, out.path, old_identity.value)
                                  : files.replace_file(temp, out.path);
    if (!replaced.ok()) failure = "Unable to replace " + out.path + " by " + temp + ": " + replaced.reason();
  }
  if (!failure.empty()) {
    (void)files.remove(temp);  // the check file is as it was
    out.failure = failure;
    return out;
  }
  out.rewritten = true;
  // The old file's lock goes with it: a writer that waited for it finds
  // the new file at the name.
  (void)file->close();
  return out;
}

}  // namespace pakwash
