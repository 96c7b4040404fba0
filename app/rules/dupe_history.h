// The history of the duplicate filter: the identities of the last N messages
// that stayed, as a ring of N, and its file in the network directory
// (pakwash.dup). The file is a short header (a version and N) and fixed
// records of 16 bytes, oldest first, every field little-endian; a checksum
// over both tells a whole file from a torn or foreign one. It is only ever
// replaced whole, through a temporary file beside it.
//
// Each identity is kept with the place where its message stayed: the offset
// in the packet as the run left it and a check of the record's header there;
// the header names that packet file. A later run that finds the very same
// record at that place in that very file (a second run over the same packet,
// or a run after one killed once it had committed) is looking at that
// message again, not at a duplicate of it. A new packet that holds the same
// bytes at the same place (a hub that sent a packet again) is another file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/byte_file.h"
#include "platform/file_system.h"

namespace pakwash {

// The largest N a profile may ask for: a larger value is taken as this one.
// The ring and its index then take about 40 MB.
inline constexpr std::uint32_t kMaxDupes = 1'000'000;

inline constexpr std::size_t kHistoryHeaderSize = 56;
inline constexpr std::size_t kHistoryRecordSize = 16;

// One remembered message: its identity, and where it stayed.
struct HistoryEntry {
  std::uint64_t identity = 0;
  std::uint32_t place = 0;  // the low 32 bits of its offset in the packet it stayed in
  std::uint32_t check = 0;  // the low 32 bits of the XXH3 of its header and destination list there
  bool operator==(const HistoryEntry&) const = default;
};

// The check of a record as HistoryEntry keeps it: of its header's 24 bytes
// and its destination list. With the identity, which covers the body, it
// tells the very same record; the body need not be read a second time.
std::uint32_t record_check(std::span<const std::uint8_t> header, std::span<const std::uint8_t> systems);
inline constexpr std::uint16_t kHistoryVersion = 1;

// The ring, with an index for the look-up of each identity. An identity is
// held once.
class DupeHistory {
 public:
  struct Found {
    std::uint32_t record = 0;  // the pass's record number that this run saw it at; 0: an earlier run
    std::uint32_t place = 0;
    std::uint32_t check = 0;
  };

  explicit DupeHistory(std::uint32_t capacity = 0);

  std::uint32_t capacity() const { return capacity_; }
  std::uint32_t size() const { return count_; }
  std::optional<Found> find(std::uint64_t identity) const;
  // Remembers it as the newest; when the ring is full the oldest goes. An
  // identity already held stays where it is, as it is.
  void add(const HistoryEntry& entry, std::uint32_t record = 0);
  // A held identity's message stayed again, maybe at another place: the
  // place is updated, its age is not. False when nothing changed.
  bool move(const HistoryEntry& entry);
  // The entries, oldest first (an identity of 0 comes out as 1).
  std::vector<HistoryEntry> oldest_first() const;
  // The same entries, handed to each(entry) one by one, without a copy of
  // them all.
  template <typename Each>
  void each_oldest_first(Each&& each) const {
    const std::uint32_t start = count_ == capacity_ ? head_ : 0;
    for (std::uint32_t k = 0; k < count_; ++k) {
      std::uint32_t at = start + k;
      if (at >= capacity_) at -= capacity_;
      const Held& held = ring_[at];
      each(HistoryEntry{held.key, held.place, held.check});
    }
  }

 private:
  // The ring holds the entries in the order they came; the index only finds
  // them, so that a look-up touches one small slot. An entry is written
  // before anything reads it: the ring is not cleared beforehand, so that a
  // history that never fills never touches the rest of it.
  struct Held {
    std::uint64_t key;
    std::uint32_t place;
    std::uint32_t check;
    std::uint32_t record;
  };
  // A full slot's mark: 8 bits of the key that its home does not use (never
  // 0, which marks an empty slot).
  static std::uint8_t mark_of(std::uint64_t key) {
    const auto mark = static_cast<std::uint8_t>(key >> 24);
    return mark == 0 ? 1 : mark;
  }
  std::size_t slot_of(std::uint64_t key) const;  // the slot holding key, or an empty one
  const Held& held_in(std::size_t slot) const { return ring_[at_[slot]]; }
  static std::uint64_t key_of(std::uint64_t hash) { return hash == 0 ? 1 : hash; }
  std::size_t home(std::uint64_t key) const { return static_cast<std::size_t>(key) & mask_; }
  void erase_key(std::uint64_t key);

  std::uint32_t capacity_ = 0;
  std::unique_ptr<Held[]> ring_;  // oldest at head_ once full
  std::uint32_t head_ = 0;        // the next slot of the ring to fill
  std::uint32_t count_ = 0;
  // Open addressing, linear probing, in two arrays side by side: a byte a
  // slot that marks it empty or full, and where in the ring a full slot's
  // entry is. A look-up walks the marks, a byte a slot (small enough that
  // the stream of the packet leaves most of them in the processor's
  // caches), and looks at the ring only where the mark is the key's, which
  // for a key that is not held is about one walk in a hundred. The marks are
  // cleared when made, since each of their pages is read before it is
  // written; the places never are, so that a page of them is first touched
  // by the write of an entry.
  std::vector<std::uint8_t> marks_;
  std::unique_ptr<std::uint32_t[]> at_;
  std::size_t mask_ = 0;
};

// The file's bytes for a ring of n holding these entries (oldest first),
// whose places are in the packet file `packet` (nothing: not known).
std::vector<std::uint8_t> encode_history(std::uint32_t n, std::span<const HistoryEntry> oldest_first,
                                         const std::optional<DiskIdentity>& packet = std::nullopt);

// The same for the ring as it stands: its N and its entries, encoded
// straight from it.
std::vector<std::uint8_t> encode_history(const DupeHistory& history,
                                         const std::optional<DiskIdentity>& packet = std::nullopt);

// The same bytes written into `file` from its start, the entries a piece at
// a time, so that the whole is never held.
IoStatus write_history_bytes(ByteFile& file, const DupeHistory& history,
                             const std::optional<DiskIdentity>& packet = std::nullopt);

struct DecodedHistory {
  std::uint32_t n = 0;
  std::vector<HistoryEntry> entries;   // oldest first
  std::optional<DiskIdentity> packet;  // the file the places are in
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
// The first half of it: the bytes whole and flushed at temp_path (made anew
// as above), not yet renamed. On failure nothing is left there.
IoStatus prepare_history_file(FileSystem& files, const std::string& temp_path, std::span<const std::uint8_t> bytes);
// Both for the file of the ring as it stands, written from it a piece at a
// time (write_history_bytes).
IoStatus write_history_file(FileSystem& files, const std::string& path, const std::string& temp_path,
                            const DupeHistory& history, const std::optional<DiskIdentity>& packet);
IoStatus prepare_history_file(FileSystem& files, const std::string& temp_path, const DupeHistory& history,
                              const std::optional<DiskIdentity>& packet);

}  // namespace pakwash
