#include "app/rules/dupe_history.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "app/rules/xxh3.h"

#include "app/rules/byte_fields.h"

namespace pakwash {

namespace {

constexpr std::uint8_t kMagic[8] = {'P', 'A', 'K', 'W', 'D', 'U', 'P', 0x1A};
// The checksum covers every other byte of the file.
constexpr std::size_t kChecksumAt = 24;
constexpr std::uint32_t kPacketKnown = 1;  // flags: the packet's identity follows

using byte_fields::get16;
using byte_fields::get32;
using byte_fields::get64;
using byte_fields::put16;
using byte_fields::put32;
using byte_fields::put64;

std::uint64_t checksum(std::span<const std::uint8_t> bytes) {
  XXH3_state_t* state = XXH3_createState();
  if (state == nullptr) throw std::bad_alloc();
  (void)XXH3_64bits_reset(state);
  (void)XXH3_64bits_update(state, bytes.data(), kChecksumAt);
  (void)XXH3_64bits_update(state, bytes.data() + kChecksumAt + 8, bytes.size() - kChecksumAt - 8);
  const std::uint64_t sum = XXH3_64bits_digest(state);
  XXH3_freeState(state);
  return sum;
}

}  // namespace

// --- The ring ---------------------------------------------------------------

std::uint32_t record_check(std::span<const std::uint8_t> header, std::span<const std::uint8_t> systems) {
  // As a record stands in the packet, the list follows the header: hashed
  // where they lie.
  if (systems.empty() || header.data() + header.size() == systems.data()) {
    return static_cast<std::uint32_t>(XXH3_64bits(header.data(), header.size() + systems.size()));
  }
  // Both are short: one buffer on the stack for the common case.
  std::uint8_t small[256];
  if (header.size() + systems.size() <= sizeof small) {
    std::memcpy(small, header.data(), header.size());
    if (!systems.empty()) std::memcpy(small + header.size(), systems.data(), systems.size());
    return static_cast<std::uint32_t>(XXH3_64bits(small, header.size() + systems.size()));
  }
  std::vector<std::uint8_t> both(header.begin(), header.end());
  both.insert(both.end(), systems.begin(), systems.end());
  return static_cast<std::uint32_t>(XXH3_64bits(both.data(), both.size()));
}

DupeHistory::DupeHistory(std::uint32_t capacity) : capacity_(std::min(capacity, kMaxDupes)) {
  if (capacity_ == 0) return;
  ring_ = std::make_unique_for_overwrite<Held[]>(capacity_);
  // At most half full, so that a probe ends soon.
  const std::size_t slots = std::bit_ceil(std::max<std::size_t>(16, 2 * static_cast<std::size_t>(capacity_)));
  marks_.resize(slots);
  at_ = std::make_unique_for_overwrite<std::uint32_t[]>(slots);
  mask_ = slots - 1;
}

std::size_t DupeHistory::slot_of(std::uint64_t key) const {
  const std::uint8_t mark = mark_of(key);
  std::size_t i = home(key);
  while (marks_[i] != 0 && !(marks_[i] == mark && held_in(i).key == key)) i = (i + 1) & mask_;
  return i;
}

std::optional<DupeHistory::Found> DupeHistory::find(std::uint64_t identity) const {
  if (capacity_ == 0) return std::nullopt;
  const std::size_t slot = slot_of(key_of(identity));
  if (marks_[slot] == 0) {
    // Where the message goes when it stays, as most do: its place is asked
    // for from memory now, while the pass decides, so that the write finds
    // it there rather than holding up the pass's next stores while it comes.
    __builtin_prefetch(&at_[slot], 1);
    return std::nullopt;
  }
  const Held& held = held_in(slot);
  return Found{held.record, held.place, held.check};
}

void DupeHistory::erase_key(std::uint64_t key) {
  std::size_t hole = slot_of(key);
  if (marks_[hole] == 0) return;
  // Backward shift: every entry after the hole that may move into it does,
  // so that no probe is cut short and no tombstone is left.
  for (std::size_t j = (hole + 1) & mask_; marks_[j] != 0; j = (j + 1) & mask_) {
    const std::size_t wanted = home(held_in(j).key);
    // j's entry stays when its home lies cyclically in (hole, j].
    const bool stays = hole <= j ? (hole < wanted && wanted <= j) : (hole < wanted || wanted <= j);
    if (stays) continue;
    at_[hole] = at_[j];
    marks_[hole] = marks_[j];
    hole = j;
  }
  marks_[hole] = 0;
}

void DupeHistory::add(const HistoryEntry& entry, std::uint32_t record) {
  if (capacity_ == 0) return;
  const std::uint64_t key = key_of(entry.identity);
  std::size_t i = slot_of(key);
  if (marks_[i] != 0) return;
  if (count_ == capacity_) {
    // The oldest goes; the empty slot for the new one may have moved with it.
    erase_key(ring_[head_].key);
    --count_;
    i = slot_of(key);
  }
  at_[i] = head_;
  marks_[i] = mark_of(key);
  ring_[head_] = Held{key, entry.place, entry.check, record};
  head_ = head_ + 1 == capacity_ ? 0 : head_ + 1;
  ++count_;
}

bool DupeHistory::move(const HistoryEntry& entry) {
  if (capacity_ == 0) return false;
  const std::size_t slot = slot_of(key_of(entry.identity));
  if (marks_[slot] == 0) return false;
  Held& held = ring_[at_[slot]];
  if (held.place == entry.place && held.check == entry.check) return false;
  held.place = entry.place;
  held.check = entry.check;
  return true;
}

std::vector<HistoryEntry> DupeHistory::oldest_first() const {
  std::vector<HistoryEntry> out;
  out.reserve(count_);
  each_oldest_first([&](const HistoryEntry& entry) { out.push_back(entry); });
  return out;
}

// --- The file's bytes ---------------------------------------------------------

namespace {

// The file's header for a ring of n holding `count` entries, all but its
// checksum.
void put_header(std::uint8_t* bytes, std::uint32_t n, std::size_t count, const std::optional<DiskIdentity>& packet) {
  std::memset(bytes, 0, kHistoryHeaderSize);
  std::memcpy(bytes, kMagic, sizeof kMagic);
  put16(bytes + 8, kHistoryVersion);
  put16(bytes + 10, static_cast<std::uint16_t>(kHistoryRecordSize));
  put32(bytes + 12, n);
  put32(bytes + 16, static_cast<std::uint32_t>(count));
  put32(bytes + 20, packet ? kPacketKnown : 0);
  if (packet) {
    put64(bytes + 32, packet->device);
    put64(bytes + 40, packet->inode);
    put64(bytes + 48, packet->born_ns);
  }
}

// The file of a ring of n holding `count` entries, which `fill` encodes
// oldest first, each with put_entry.
template <typename Fill>
std::vector<std::uint8_t> encode_with(std::uint32_t n, std::size_t count, const std::optional<DiskIdentity>& packet,
                                      Fill&& fill) {
  std::vector<std::uint8_t> bytes(kHistoryHeaderSize + kHistoryRecordSize * count);
  put_header(bytes.data(), n, count, packet);
  fill(bytes.data() + kHistoryHeaderSize);
  put64(bytes.data() + kChecksumAt, checksum(bytes));
  return bytes;
}

std::uint8_t* put_entry(std::uint8_t* record, const HistoryEntry& entry) {
  put64(record, entry.identity);
  put32(record + 8, entry.place);
  put32(record + 12, entry.check);
  return record + kHistoryRecordSize;
}

}  // namespace

std::vector<std::uint8_t> encode_history(std::uint32_t n, std::span<const HistoryEntry> oldest_first,
                                         const std::optional<DiskIdentity>& packet) {
  // Only the newest n fit.
  if (oldest_first.size() > n) oldest_first = oldest_first.last(n);
  return encode_with(n, oldest_first.size(), packet, [&](std::uint8_t* record) {
    for (const HistoryEntry& entry : oldest_first) record = put_entry(record, entry);
  });
}

std::vector<std::uint8_t> encode_history(const DupeHistory& history, const std::optional<DiskIdentity>& packet) {
  // A ring never holds more than its N.
  return encode_with(history.capacity(), history.size(), packet, [&](std::uint8_t* record) {
    history.each_oldest_first([&](const HistoryEntry& entry) { record = put_entry(record, entry); });
  });
}

IoStatus write_history_bytes(ByteFile& file, const DupeHistory& history, const std::optional<DiskIdentity>& packet) {
  std::uint8_t header[kHistoryHeaderSize];
  put_header(header, history.capacity(), history.size(), packet);
  const std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(), &XXH3_freeState);
  if (!state) throw std::bad_alloc();
  (void)XXH3_64bits_reset(state.get());
  (void)XXH3_64bits_update(state.get(), header, kChecksumAt);
  (void)XXH3_64bits_update(state.get(), header + kChecksumAt + 8, kHistoryHeaderSize - kChecksumAt - 8);
  // The entries go out in pieces, each summed as it goes, and the header,
  // with the sum, last.
  std::vector<std::uint8_t> piece(kHistoryRecordSize * 4096);
  std::size_t used = 0;
  std::uint64_t offset = kHistoryHeaderSize;
  IoStatus status;
  auto write_piece = [&] {
    (void)XXH3_64bits_update(state.get(), piece.data(), used);
    status = file.write_at(offset, std::span<const std::uint8_t>(piece).first(used));
    offset += used;
    used = 0;
  };
  history.each_oldest_first([&](const HistoryEntry& entry) {
    if (!status.ok()) return;
    put_entry(piece.data() + used, entry);
    used += kHistoryRecordSize;
    if (used == piece.size()) write_piece();
  });
  if (status.ok() && used != 0) write_piece();
  if (!status.ok()) return status;
  put64(header + kChecksumAt, XXH3_64bits_digest(state.get()));
  return file.write_at(0, header);
}

std::optional<DecodedHistory> decode_history(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHistoryHeaderSize) return std::nullopt;
  const std::uint8_t* at = bytes.data();
  if (std::memcmp(at, kMagic, sizeof kMagic) != 0) return std::nullopt;
  if (get16(at + 8) != kHistoryVersion || get16(at + 10) != kHistoryRecordSize) return std::nullopt;
  const std::uint32_t n = get32(at + 12);
  const std::uint32_t count = get32(at + 16);
  const std::uint32_t flags = get32(at + 20);
  if ((flags & ~kPacketKnown) != 0 || n == 0 || n > kMaxDupes || count > n) return std::nullopt;
  // The sizes are checked against the bytes before anything is sized by them.
  if (bytes.size() != kHistoryHeaderSize + kHistoryRecordSize * std::uint64_t{count}) return std::nullopt;
  if (get64(at + kChecksumAt) != checksum(bytes)) return std::nullopt;
  DecodedHistory decoded;
  decoded.n = n;
  if (flags & kPacketKnown) decoded.packet = DiskIdentity{get64(at + 32), get64(at + 40), get64(at + 48)};
  decoded.entries.reserve(count);
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint8_t* record = at + kHistoryHeaderSize + kHistoryRecordSize * k;
    decoded.entries.push_back(HistoryEntry{get64(record), get32(record + 8), get32(record + 12)});
  }
  return decoded;
}

// --- The file -------------------------------------------------------------

HistoryFile read_history_file(FileSystem& files, const std::string& path) {
  HistoryFile result;
  // Never through a link: the file is the program's own. An existing file
  // must be a regular one, and a FIFO is never waited on.
  auto opened = files.open(path, OpenOptions{OpenMode::ExistingReadOnly, /*no_follow=*/true});
  if (!opened.ok()) {
    if (opened.error == ENOENT) return result;
    result.state = HistoryFile::State::Unreadable;
    result.reason = opened.status().reason();
    return result;
  }
  ByteFile& file = *opened.value;
  const auto length = file.size();
  if (!length.ok()) {
    result.state = HistoryFile::State::Unreadable;
    result.reason = length.status().reason();
    return result;
  }
  // A file larger than the largest history is no history, however it goes on.
  constexpr std::uint64_t kLargest = kHistoryHeaderSize + kHistoryRecordSize * std::uint64_t{kMaxDupes};
  if (length.value > kLargest) {
    result.state = HistoryFile::State::Damaged;
    return result;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length.value));
  std::size_t have = 0;
  while (have < bytes.size()) {
    const auto got = file.read_at(have, std::span<std::uint8_t>(bytes).subspan(have));
    if (!got.ok()) {
      result.state = HistoryFile::State::Unreadable;
      result.reason = got.status().reason();
      return result;
    }
    if (got.value == 0) break;
    have += got.value;
  }
  bytes.resize(have);
  (void)file.close();  // read only
  auto decoded = decode_history(bytes);
  if (!decoded) {
    result.state = HistoryFile::State::Damaged;
    return result;
  }
  result.state = HistoryFile::State::Loaded;
  result.history = std::move(*decoded);
  return result;
}

namespace {

// The temporary file made anew, filled by fill(file), flushed and closed;
// on failure nothing is left there.
template <typename Fill>
IoStatus prepare_with(FileSystem& files, const std::string& temp_path, Fill&& fill) {
  // Whatever a killed run, or anyone else, left at the temporary name goes,
  // and the file is made anew there, so that it is ours alone.
  auto created = files.open(temp_path, OpenOptions{OpenMode::CreateAnew});
  if (!created.ok()) return created.status();
  ByteFile& temp = *created.value;
  IoStatus status = fill(temp);
  if (status.ok()) status = temp.flush();
  if (const IoStatus closed = temp.close(); status.ok()) status = closed;
  if (!status.ok()) (void)files.remove(temp_path);
  return status;
}

IoStatus renamed_over(FileSystem& files, const std::string& path, const std::string& temp_path, IoStatus status) {
  if (!status.ok()) return status;
  status = files.replace_file(temp_path, path);
  if (!status.ok()) (void)files.remove(temp_path);
  return status;
}

}  // namespace

IoStatus prepare_history_file(FileSystem& files, const std::string& temp_path, std::span<const std::uint8_t> bytes) {
  return prepare_with(files, temp_path, [&](ByteFile& file) { return file.write_at(0, bytes); });
}

IoStatus prepare_history_file(FileSystem& files, const std::string& temp_path, const DupeHistory& history,
                              const std::optional<DiskIdentity>& packet) {
  return prepare_with(files, temp_path, [&](ByteFile& file) { return write_history_bytes(file, history, packet); });
}

IoStatus write_history_file(FileSystem& files, const std::string& path, const std::string& temp_path,
                            std::span<const std::uint8_t> bytes) {
  return renamed_over(files, path, temp_path, prepare_history_file(files, temp_path, bytes));
}

IoStatus write_history_file(FileSystem& files, const std::string& path, const std::string& temp_path,
                            const DupeHistory& history, const std::optional<DiskIdentity>& packet) {
  return renamed_over(files, path, temp_path, prepare_history_file(files, temp_path, history, packet));
}

}  // namespace pakwash
