// Pruning the check file: the copies older than a number of days (by the
// message's own time_stamp), or beyond the newest that fit in a size or a
// count, leave the file; `paktool prune` and a run's checkdays= use it.
//
// The check file is shared by the runs of several networks, which append to
// it under its exclusive flock. The prune takes that lock, reads the file,
// writes the copies that stay to a new file beside it, flushes it and
// renames it over the name while it still holds the old file's lock. So the
// name always leads to a whole file, the old one or the pruned one, and every
// copy appended before the prune took the lock is in the one it leads to. A
// writer that was waiting for the old file's lock finds, once it has it, that
// the name leads to another file, and appends there instead (check_file.cpp
// does so): nothing is appended to the file that lost the name.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/packet/packet.h"
#include "platform/byte_file.h"
#include "platform/file_system.h"
#include "platform/io_status.h"

namespace pakwash {

struct PruneLimits {
  std::optional<std::uint64_t> older_than_days;  // copies whose time_stamp is older go
  std::optional<std::uint64_t> keep_size;        // the newest copies that fit in this many bytes stay
  std::optional<std::uint64_t> keep_count;       // the newest this many copies stay
  bool any() const { return older_than_days || keep_size || keep_count; }
};

enum class PruneReason { Age, Size, Count };
const char* prune_reason_name(PruneReason reason);

struct PrunedCopy {
  std::uint64_t number = 0;  // from 1, in file order
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  net_header_rec header;
  PruneReason reason = PruneReason::Age;
};

struct PruneOutcome {
  std::string path;  // the file pruned: a link's target
  std::uint64_t pruned = 0;
  std::uint64_t pruned_bytes = 0;
  std::uint64_t kept = 0;
  std::uint64_t kept_bytes = 0;
  // A torn copy at the end (a killed run's): its message is still in its
  // packet, and it goes as a run's first copy would cut it.
  std::uint64_t torn_bytes = 0;
  bool rewritten = false;
  std::string failure;  // "" when done; the file is then as it was, or pruned
};

// The newest copies are the last ones in the file: the check file is
// appended in the order the messages were deleted. `now` is in seconds
// since 1970, as time_stamp is. With dry_run nothing is written. Each copy
// that went (or would go) is handed to on_pruned with the path of the file
// pruned (a link's target), in file order, once the new file has the name;
// nothing is kept per copy, so that memory stays flat however large the
// file.
PruneOutcome prune_check_file(FileSystem& files, const std::string& path, const PruneLimits& limits, std::int64_t now,
                              bool dry_run,
                              const std::function<void(const std::string&, const PrunedCopy&)>& on_pruned = nullptr);

// The name of the file the prune writes before it takes the check file's
// name: beside it, one for each check file.
std::string prune_temp_name(const std::string& check_path);

// True when the open file is still the one the name leads to, or when the
// file system can't tell; false when another file has taken the name, or
// none is there.
bool still_at_name(FileSystem& files, const ByteFile& file, const std::string& path);

// Walks the whole records of the file by their headers, in order, from
// `from` (where one starts) to `length`, and hands each to `each` (number
// from 1 at `from`, offset, extent, header); only headers are read, and a
// status that is not ok from `each` ends the walk with it. whole_end gets
// where the whole records end: the start of a torn tail, if the file has one.
template <class Each>
IoStatus walk_records(ByteFile& file, std::uint64_t from, std::uint64_t length, std::uint64_t& whole_end, Each&& each) {
  std::uint64_t offset = from;
  std::uint64_t number = 0;
  std::uint8_t header[kHeaderSize];
  while (length - offset >= kHeaderSize) {
    const IoResult<std::size_t> got = file.read_at(offset, header);
    if (!got.ok()) return got.status();
    if (got.value < kHeaderSize) break;  // shorter than it was: what it holds is all there is
    const net_header_rec decoded = decode_header(std::span<const std::uint8_t, kHeaderSize>(header));
    const std::uint64_t extent = record_extent(decoded);
    if (extent > length - offset) break;
    if (const IoStatus status = each(++number, offset, extent, decoded); !status.ok()) return status;
    offset += extent;
  }
  whole_end = offset;
  return {};
}

}  // namespace pakwash
