// The history of the duplicate filter: the identities of the last N messages
// that stayed, as a ring of N, and its file in the network directory
// (pakwash.dup). The file is a short header (a version and N) and fixed
// records of 8 bytes, oldest first, every field little-endian; a checksum
// over both tells a whole file from a torn or foreign one. It is only ever
// replaced whole, through a temporary file beside it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace pakwash {

// The largest N a profile may ask for: a larger value is taken as this one.
// The ring and its index then take about 40 MB.
inline constexpr std::uint32_t kMaxDupes = 2'000'000;

inline constexpr std::size_t kHistoryHeaderSize = 32;
inline constexpr std::size_t kHistoryRecordSize = 8;
inline constexpr std::uint16_t kHistoryVersion = 1;

// The ring, with an index for the look-up of each record. An identity is
// held once; the record number says where this run saw it (0: an earlier
// run).
class DupeHistory {
 public:
  explicit DupeHistory(std::uint32_t capacity = 0);

  std::uint32_t capacity() const { return capacity_; }
  std::uint32_t size() const { return count_; }
  // The record number this run saw it at, 0 for an earlier run; nothing
  // when it is not remembered.
  std::optional<std::uint32_t> find(std::uint64_t hash) const;
  // Remembers it as the newest; when the ring is full the oldest goes. An
  // identity already held stays where it is.
  void add(std::uint64_t hash, std::uint32_t record = 0);
  // The identities, oldest first.
  std::vector<std::uint64_t> oldest_first() const;

 private:
  struct Slot {
    std::uint64_t key = 0;  // 0: empty (an identity of 0 is held as 1)
    std::uint32_t record = 0;
  };
  static std::uint64_t key_of(std::uint64_t hash) { return hash == 0 ? 1 : hash; }
  std::size_t home(std::uint64_t key) const { return static_cast<std::size_t>(key ^ (key >> 29)) & mask_; }
  void erase_key(std::uint64_t key);

  std::uint32_t capacity_ = 0;
  std::vector<std::uint64_t> ring_;  // keys, oldest at head_ once full
  std::uint32_t head_ = 0;           // the next slot of the ring to fill
  std::uint32_t count_ = 0;
  std::vector<Slot> table_;          // open addressing, linear probing
  std::size_t mask_ = 0;
};

// The file's bytes for a ring of n holding these identities (oldest first).
std::vector<std::uint8_t> encode_history(std::uint32_t n, std::span<const std::uint64_t> oldest_first);

struct DecodedHistory {
  std::uint32_t n = 0;
  std::vector<std::uint64_t> identities;  // oldest first
};
// Nothing when the bytes are not a whole history file of this version.
std::optional<DecodedHistory> decode_history(std::span<const std::uint8_t> bytes);

// --- The file ---------------------------------------------------------------

struct HistoryFile {
  enum class State {
    Missing,     // no file: a new history starts
    Loaded,      // read whole
    Damaged,     // torn or foreign
    Unreadable,  // it could not be opened or read (reason)
  };
  State state = State::Missing;
  DecodedHistory history;
  std::string reason;
};

// Reads the file at path. It is opened without following a link and must be
// a regular file; a FIFO or device is never waited on.
HistoryFile read_history_file(FileSystem& files, const std::string& path);

// Replaces the file at path by these bytes: whatever stands at temp_path is
// removed, the temporary file is created anew there (never through a link
// nor into a file that someone put in its place), written, flushed and
// renamed over path. On failure path is as it was and the temporary file is
// gone again.
IoStatus write_history_file(FileSystem& files, const std::string& path, const std::string& temp_path,
                            std::span<const std::uint8_t> bytes);

}  // namespace pakwash
