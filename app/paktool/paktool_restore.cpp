// paktool restore: records of a check file back into a packet.
//
// The chosen records are appended to the packet exactly as the check file
// holds them (the check file has each as it stood in the packet before it was
// deleted), in check-file order, and then taken out of the check file. Both
// files are written the way copy mode writes a packet: the whole new file
// goes to a temporary file beside it, is flushed, and is renamed over it in
// one step; on any failure the file stays as it was. The packet is written
// first, so that a record is never out of both. The network directory lock
// keeps a pass of pakwash from working on the same files meanwhile; the
// check file's own lock, held from its read to its rename, keeps the runs
// of other networks that share it from appending to it meanwhile.
//
// WWIV's own network programs append to the packet under its exclusive
// flock, as a pass holds it: restore takes that lock before it reads the
// packet and holds it until the new one has the name, so that their records
// are neither appended after the read nor behind the rename. Bytes appended
// without the lock since the read are carried into the new file before the
// rename. A writer that opened the packet before the rename and waits for
// its lock holds the old file: after the rename restore lets go of it in
// rounds, as a pass does, and moves what was appended there, byte for byte,
// into the new packet, whose lock it holds meanwhile, until a round finds
// nothing.
//
// A message restored after it left as a duplicate must not be taken out
// again by the next run: the restored records' identities are taken out of
// the history of duplicates in the packet's directory, through the same
// temporary file and rename as pakwash writes it, after the packet and
// before the check file.
//
// A packet that is compressed, or whose last record is damaged, is refused:
// records appended behind a damaged tail could never be walked to.
//
// The deleted mark overwrote a record's main type, which is then lost. A
// check file normally holds no marked record (copies are taken before the
// mark), but a record that was marked before it was deleted holds one. It is
// restored as it is; with --undelete it gets the main type given with
// --type, which --undelete therefore needs for such a record.
#include <algorithm>
#include <memory>
#include <set>

#include "app/packet/packet.h"
#include "app/packet/packet_io.h"
#include "app/paktool/paktool.h"
#include "app/paktool/paktool_options.h"
#include "app/paktool/paktool_records.h"
#include "app/paktool/paktool_text.h"
#include "app/rules/check_prune.h"
#include "app/rules/dupe_history.h"
#include "app/rules/duplicates.h"
#include "app/rules/message_identity.h"
#include "app/run/lock_refusal.h"
#include "platform/ascii_case.h"

namespace pakwash::paktool {

namespace {

constexpr const char* kPacketTemp = "PAKTOOL.N$$";
constexpr const char* kCheckTemp = "PAKTOOL.C$$";

struct RestoreOptions {
  bool json = false;
  bool keep = false;
  bool undelete = false;
  std::optional<std::uint16_t> type;  // --type: the main type for a marked record
  std::string check_file;
  RecordNumbers numbers;
  std::string target;
};

struct Listed {
  std::uint32_t number = 0;
  std::uint64_t offset = 0;
  std::uint64_t extent = 0;
  net_header_rec header;
};

// The records of a file as the walk finds them, and its damaged tail.
struct Walked {
  std::vector<Listed> records;  // whole records
  std::optional<PacketItem::Kind> tail;
  std::uint64_t tail_offset = 0;
  std::uint64_t tail_bytes = 0;
  std::uint64_t tail_declared = 0;
  std::uint64_t length = 0;
};

class Refusal {
 public:
  explicit Refusal(Platform& platform) : platform_(platform) {}
  int operator()(const std::string& reason) const {
    complain(platform_, reason);
    return kExitBadInput;
  }

 private:
  Platform& platform_;
};

// Opens and walks a packet or check file; false with the reason in `why`.
// With `lock`, the file's exclusive flock is taken (waited for) before the
// walk; `locked` says whether it is held.
bool walk_file(FileSystem& files, const std::string& path, std::unique_ptr<ByteFile>& file, Walked& walked,
               std::string& why, bool lock = false, bool* locked = nullptr) {
  auto opened = files.open(path, OpenOptions{OpenMode::ExistingReadOnly});
  if (!opened.ok()) {
    why = "Unable to open " + path + ": " + opened.status().reason();
    return false;
  }
  file = std::move(opened.value);
  if (lock) {
    const IoStatus taken = file->lock_exclusive();
    // On a file system without locks a pass goes on, and so does restore:
    // what a writer appends meanwhile is still caught up before the rename.
    if (!taken.ok()) why = "Unable to lock " + path + ": " + taken.reason();
    if (locked != nullptr) *locked = taken.ok();
  }
  const auto length = file->size();
  if (!length.ok()) {
    why = "Unable to read " + path + ": " + length.status().reason();
    return false;
  }
  walked.length = length.value;
  std::uint8_t first[2] = {};
  const auto got = file->read_at(0, first);
  if (!got.ok()) {
    why = "Unable to read " + path + ": " + got.status().reason();
    return false;
  }
  if (is_compressed(std::span<const std::uint8_t>(first, got.value))) {
    why = path + " is compressed";
    return false;
  }
  PacketReader reader(*file);
  PacketCursor cursor(reader, length.value);
  std::uint32_t number = 0;
  for (;;) {
    auto next = cursor.next();
    if (!next.ok()) {
      why = "Unable to read " + path + ": " + next.status().reason();
      return false;
    }
    const PacketItem& item = next.value;
    if (item.kind == PacketItem::Kind::End) break;
    if (item.kind != PacketItem::Kind::Fragment) ++number;
    if (item.kind != PacketItem::Kind::Record) {
      walked.tail = item.kind;
      walked.tail_offset = item.offset;
      walked.tail_bytes = item.bytes.size();
      walked.tail_declared = item.extent;
      break;
    }
    walked.records.push_back(Listed{number, item.offset, item.extent, item.header});
  }
  return true;
}

std::string tail_description(const Walked& walked) {
  std::string text = "at offset " + std::to_string(walked.tail_offset) + " ";
  if (walked.tail == PacketItem::Kind::Fragment) {
    return text + std::to_string(walked.tail_bytes) + " bytes are too few for a header";
  }
  return text + "a record is cut short, " + std::to_string(walked.tail_bytes) + " of " +
         std::to_string(walked.tail_declared) + " bytes";
}

// The packet that is replaced, kept open (and locked) so that what other
// programs append to it meanwhile reaches the new packet.
struct OldPacket {
  ByteFile* file = nullptr;
  bool locked = false;
  std::uint64_t read_to = 0;  // its bytes before this are in the new file
  std::string late_failure;   // a failure after the rename: the new packet stays
};

// Carries what was appended to the old packet since `read_to` into `writer`.
IoStatus carry_appended(OldPacket& old, PacketWriter& writer) {
  const auto length = old.file->size();
  if (!length.ok()) return length.status();
  if (length.value <= old.read_to) return {};
  const std::uint64_t added = length.value - old.read_to;
  if (const IoStatus copied = writer.append_range(*old.file, old.read_to, added); !copied.ok()) return copied;
  if (!writer.status().ok()) return writer.status();
  old.read_to = length.value;
  return {};
}

// After the rename: lets the waiting writers of the old packet in, a round
// at a time, as a pass does (ByteFile::let_waiters_in), and moves what they
// appended into the new packet, until a round finds nothing. Restore still
// holds the new packet's lock, so that a writer that opens the name now waits
// and appends behind what is moved. "" or the failure.
std::string take_in_orphans(OldPacket& old, PacketWriter& writer, const std::string& path) {
  for (;;) {
    if (old.locked) (void)old.file->let_waiters_in();
    const std::uint64_t before = old.read_to;
    if (const IoStatus carried = carry_appended(old, writer); !carried.ok()) {
      return "Unable to move what was appended to the old " + path + " into the new one: " + carried.reason();
    }
    if (const IoStatus finished = writer.finish(); !finished.ok()) {
      return "Unable to write " + path + ": " + finished.reason();
    }
    if (old.read_to == before) return "";
  }
}

// Writes the new file to a temporary file beside `path` and renames it over
// `path`; fill() appends the content. "" or the failure. With `old`, the
// file being replaced: what was appended to it since it was read goes into
// the new file before the rename and, from the old file, after it (see
// take_in_orphans; a failure there is old->late_failure).
template <class Fill>
std::string write_replacing(FileSystem& files, const std::string& path, const char* temp_name, Fill&& fill,
                            OldPacket* old = nullptr) {
  const std::string temp = directory_of(path) + temp_name;
  auto created = files.open(temp, OpenOptions{OpenMode::CreateAnew});
  if (!created.ok()) return "Unable to create " + temp + ": " + created.status().reason();
  ByteFile& out = *created.value;
  std::string failure;
  // The new file takes the owner, group and permission bits of the one it
  // replaces, before anything is written to it: a root restore leaves the
  // BBS user's 0600 packet the BBS user's, and 0600.
  {
    auto model = files.open(path, OpenOptions{OpenMode::ExistingReadOnly});
    const IoResult<FileOwner> owner = model.ok() ? model.value->owner() : io_fail<FileOwner>(ENOTSUP);
    if (model.ok()) (void)model.value->close();  // only looked at
    if (owner.ok()) {
      if (const IoStatus given = out.give_owner(owner.value); !given.ok()) {
        failure = "Unable to give " + temp + " the owner and group of " + path + ": " + given.reason();
      }
    }
  }
  PacketWriter writer(out);
  {
    // A write failure is kept by the writer; what fill() answers beside it
    // is a failed read of the records it copies.
    const IoStatus filled = failure.empty() ? fill(writer) : IoStatus{};
    if (!failure.empty()) {
      // the owner could not be kept: nothing is written
    } else if (!writer.status().ok()) {
      failure = "Unable to write " + temp + ": " + writer.status().reason();
    } else if (!filled.ok()) {
      failure = "Unable to read the records to copy: " + filled.reason();
    } else if (old != nullptr) {
      // Locked before it takes the name: a writer that opens the name then
      // waits until restore is done with the file.
      if (const IoStatus locked = old->locked ? out.lock_exclusive() : IoStatus{}; !locked.ok()) {
        failure = "Unable to lock " + temp + ": " + locked.reason();
      } else if (const IoStatus carried = carry_appended(*old, writer); !carried.ok()) {
        failure = writer.status().ok() ? "Unable to read " + path + ": " + carried.reason()
                                       : "Unable to write " + temp + ": " + carried.reason();
      }
    }
    if (failure.empty()) {
      if (const IoStatus finished = writer.finish(); !finished.ok()) {
        failure = "Unable to write " + temp + ": " + finished.reason();
      }
    }
  }
  // Without an old packet to follow, the file is closed before the rename,
  // so that a failed close leaves the original; the packet's new file stays
  // open (and locked) through the rounds after it, its bytes flushed.
  if (old == nullptr) {
    if (const IoStatus closed = out.close(); failure.empty() && !closed.ok()) {
      failure = "Unable to write " + temp + ": " + closed.reason();
    }
  }
  if (failure.empty()) {
    if (const IoStatus replaced = files.replace_file(temp, path); !replaced.ok()) {
      failure = "Unable to replace " + path + " by " + temp + ": " + replaced.reason();
    } else if (old != nullptr) {
      old->late_failure = take_in_orphans(*old, writer, path);
    }
  }
  if (old != nullptr) {
    // Closing lets go of the new packet's lock: a writer waiting for it
    // appends behind what was moved.
    const IoStatus closed = out.close();
    if (failure.empty() && !closed.ok() && old->late_failure.empty()) {
      old->late_failure = "Unable to write " + path + ": " + closed.reason();
    }
    if (old->locked) old->file->unlock();
  }
  if (!failure.empty()) (void)files.remove(temp);  // the file it was to replace is as it was
  return failure;
}

// Takes the identities of the restored records out of the history of
// duplicates beside the packet. "" or the failure; `taken` counts them.
// The packet is a new file now, with the old one's bytes first: when the
// history's places were in the old one, they are in the new one now.
std::string forget_restored(FileSystem& files, const std::string& target_path,
                            const std::vector<std::vector<std::uint8_t>>& restored,
                            const std::optional<DiskIdentity>& old_packet, std::size_t& taken) {
  taken = 0;
  const std::string directory = directory_of(target_path);
  const std::string path = directory + kHistoryFileName;
  HistoryFile history = read_history_file(files, path);
  if (history.state == HistoryFile::State::Missing) return "";
  if (history.state == HistoryFile::State::Unreadable) return "Unable to read " + path + ": " + history.reason;
  // A damaged history is set aside by the next run, and none of it is used.
  if (history.state == HistoryFile::State::Damaged) return "";
  std::set<std::uint64_t> identities;
  for (const auto& bytes : restored) {
    const net_header_rec header = decode_header(std::span<const std::uint8_t, kHeaderSize>(bytes.data(), kHeaderSize));
    if (!has_identity(header.main_type)) continue;
    const std::span<const std::uint8_t> body =
        std::span<const std::uint8_t>(bytes).subspan(kHeaderSize + std::size_t{2} * header.list_count);
    const std::uint64_t identity = message_identity(header, body).hash;
    identities.insert(identity == 0 ? 1 : identity);  // as the ring holds it
  }
  std::vector<HistoryEntry> kept;
  for (const HistoryEntry& entry : history.history.entries) {
    if (identities.count(entry.identity) != 0) {
      ++taken;
    } else {
      kept.push_back(entry);
    }
  }
  std::optional<DiskIdentity> places_in = history.history.packet;
  if (old_packet && places_in == old_packet) {
    auto reopened = files.open(target_path, OpenOptions{OpenMode::ExistingReadOnly});
    places_in = reopened.ok() ? reopened.value->disk_identity() : std::nullopt;
  }
  if (taken == 0 && places_in == history.history.packet) return "";
  const IoStatus written =
      write_history_file(files, path, directory + kHistoryTempName, encode_history(history.history.n, kept, places_in));
  if (!written.ok()) return "Unable to write " + path + ": " + written.reason();
  return "";
}
// "" when the check file and the packet are two files, or the refusal.
std::string same_file_refusal(FileSystem& files, const std::string& check_path, const std::string& target_path,
                              const std::string& current) {
  const IoResult<FileIdentity> check_identity = files.identity_of(check_path);
  const IoResult<FileIdentity> target_identity = files.identity_of(target_path);
  if (lexical_absolute(current, check_path) == lexical_absolute(current, target_path) ||
      (check_identity.ok() && target_identity.ok() && check_identity.value == target_identity.value)) {
    return "the check file and the packet are the same file: " + check_path;
  }
  return "";
}

// WWIV 5's tosser reads local.net under its lock and then removes it by
// name: one that waited for the packet while restore rewrote it would toss
// the old file and remove the restored one, records and all. So restore
// holds the tosser's semaphore, network2.bsy, for a packet named local.net,
// as a pass does (see the driver), and refuses while the tosser is at work.
class HeldSemaphore final : public DirectoryLock {
 public:
  explicit HeldSemaphore(std::unique_ptr<BusyMark> mark) : mark_(std::move(mark)) {}

 private:
  std::unique_ptr<BusyMark> mark_;
};

std::string keep_tosser_out(FileSystem& files, const std::string& target_path,
                            std::vector<std::unique_ptr<DirectoryLock>>& locks) {
  const std::string directory = directory_of(target_path);
  if (!ascii::equal_ignoring_case(native_separators(target_path).substr(directory.size()), "local.net")) return "";
  const std::string path = directory + "network2.bsy";
  IoResult<BusyClaim> claim = files.claim_busy_file(path);
  if (!claim.ok()) return "Unable to make " + path + ": " + claim.status().reason() + "; nothing was restored";
  if (claim.value.state == BusyClaim::State::Busy) return tosser_working(directory, path) + "; nothing was restored";
  locks.push_back(std::make_unique<HeldSemaphore>(std::move(claim.value.mark)));
  return "";
}

// Locks the directories of both files, each once, so that no pass of pakwash
// works on them while they are rewritten; "" or the refusal.
std::string lock_directories(FileSystem& files, const std::string& check_path, const std::string& target_path,
                             const std::string& current, std::vector<std::unique_ptr<DirectoryLock>>& locks) {
  std::set<std::string> locked;
  for (const std::string& path : {check_path, target_path}) {
    const std::string directory = directory_of(path);
    if (!locked.insert(lexical_absolute(current, directory.empty() ? "." : directory)).second) continue;
    auto lock = files.lock_directory(directory);
    // Never unguarded: a pass could rewrite the file meanwhile.
    if (!lock.ok())
      return directory_lock_refusal(Refuser::Restore, directory, lock.status()).text + "; nothing was restored";
    locks.push_back(std::move(lock.value));
  }
  return keep_tosser_out(files, target_path, locks);
}

// The check file's own lock, the one every copy of a run is appended
// under, is held from the read to the end: the runs of other networks that
// share the file wait meanwhile, and one that waited finds the new file
// at the name and appends there. A prune that gave the name a new file
// while restore waited for the old one's lock sends it to the new one.
// "" or the refusal; why says why the file is not locked, when it is not.
std::string walk_check_file(FileSystem& files, const std::string& check_path, std::unique_ptr<ByteFile>& check,
                            Walked& from, std::string& why, bool& check_locked) {
  for (int attempt = 0;; ++attempt) {
    from = Walked{};
    why.clear();
    if (!walk_file(files, check_path, check, from, why, true, &check_locked)) return why + "; nothing was restored";
    if (!check_locked || still_at_name(files, *check, check_path)) return "";
    if (attempt == 100) return "the file at the name " + check_path + " keeps changing; nothing was restored";
    check.reset();
  }
}

// The records the numbers name, in order, each once; a range is never
// walked past the first number the check file lacks. An exit status when
// they can't be restored, and it is said why.
std::optional<int> choose_records(const RestoreOptions& options, const Walked& from, const std::string& check_path,
                                  Platform& platform, std::vector<const Listed*>& chosen) {
  const Refusal refuse(platform);
  for (const auto& [first, last] : options.numbers.ranges()) {
    for (std::uint64_t n = first; n <= last; ++n) {
      if (n == 0 || n > from.records.size()) {
        if (from.tail && from.tail != PacketItem::Kind::Fragment && n == from.records.size() + 1) {
          return refuse("record " + std::to_string(n) + " of " + check_path + " is cut short (" +
                        tail_description(from) + "); nothing was restored");
        }
        complain(platform, check_path + " has no record " + std::to_string(n) + " (it holds " +
                               std::to_string(from.records.size()) + "); nothing was restored");
        return kExitNothing;
      }
      chosen.push_back(&from.records[static_cast<std::size_t>(n - 1)]);
    }
  }
  for (const Listed* record : chosen) {
    if (record->header.main_type == kDeletedMark && options.undelete && !options.type) {
      return refuse(
          "record " + std::to_string(record->number) +
          " carries the deleted mark and its main type is lost: give it with --type MAIN; nothing was restored");
    }
  }
  return std::nullopt;
}

// The records as they go into the packet, with the main type given in place
// of the deleted mark where --undelete asks; "" or the refusal.
std::string read_restored(ByteFile& check, const std::vector<const Listed*>& chosen, const RestoreOptions& options,
                          const std::string& check_path, std::vector<std::vector<std::uint8_t>>& restored,
                          std::vector<bool>& undeleted) {
  PacketReader reader(check);
  for (const Listed* record : chosen) {
    auto view = reader.view(record->offset, static_cast<std::size_t>(record->extent));
    if (!view.ok() || view.value.size() < record->extent) {
      return "Unable to read " + check_path + ": " +
             (view.ok() ? std::string("it is shorter than it was") : view.status().reason()) + "; nothing was restored";
    }
    std::vector<std::uint8_t> bytes(view.value.begin(), view.value.end());
    const bool unmark = options.undelete && record->header.main_type == kDeletedMark;
    if (unmark) {
      net_header_rec header = record->header;
      header.main_type = *options.type;
      const HeaderBytes head = encode_header(header);
      std::copy(head.begin(), head.end(), bytes.begin());
    }
    restored.push_back(std::move(bytes));
    undeleted.push_back(unmark);
  }
  return "";
}

// A line for each record restored, from offset `at` of the packet on.
void report_restored(Output& out, const RestoreOptions& options, const std::vector<const Listed*>& chosen,
                     const std::vector<bool>& undeleted, const std::string& check_path, const std::string& target_path,
                     std::uint64_t at) {
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    const Listed& record = *chosen[i];
    net_header_rec header = record.header;
    if (undeleted[i]) header.main_type = *options.type;
    if (options.json) {
      JsonObject object;
      object.add("record", std::uint64_t{record.number})
          .add("check_file", check_path)
          .add("check_offset", record.offset)
          .add("size", record.extent)
          .add("packet", target_path)
          .add("offset", at)
          .add("main_type", std::uint64_t{header.main_type})
          .add("minor_type", std::uint64_t{header.minor_type})
          .add("type", TypeNames().desctype(header.main_type, header.minor_type))
          .add("from_user", std::uint64_t{header.from_user})
          .add("from_system", std::uint64_t{header.from_system})
          .add("undeleted", static_cast<bool>(undeleted[i]))
          .add("marked", header.main_type == kDeletedMark);
      out.line(object.text());
    } else {
      std::string line = "restored #" + std::to_string(record.number) + " of " + readable(check_path) + " (" +
                         type_pair(header) + " " + TypeNames().desctype(header.main_type, header.minor_type) +
                         " from " + address(header.from_user, header.from_system) + ", " +
                         std::to_string(record.extent) + " bytes) to " + readable(target_path) + " at offset " +
                         std::to_string(at);
      if (undeleted[i])
        line += ", with main type " + std::to_string(header.main_type) + " in place of the deleted mark";
      if (header.main_type == kDeletedMark) line += ", still with the deleted mark (see --undelete)";
      out.line(line);
    }
    at += record.extent;
  }
}

// The packet as it stands, walked and locked against WWIV's writers, which
// wait from here until restore is done with it; "" or the refusal.
std::string walk_old_packet(Platform& platform, const std::string& target_path, std::unique_ptr<ByteFile>& packet,
                            Walked& into, OldPacket& old_packet) {
  bool locked = false;
  std::string why;
  if (!walk_file(platform.files(), target_path, packet, into, why, true, &locked)) return why + " - restore refused";
  if (!locked) complain(platform, why + "; restoring without it");
  old_packet.file = packet.get();
  old_packet.locked = locked;
  old_packet.read_to = into.length;
  if (into.tail) return target_path + " is damaged: " + tail_description(into) + " - restore refused";
  return "";
}

// The restored records' identities taken out of the history of duplicates,
// and what went wrong after the packet was replaced said; the exit status.
int forget_in_history(Output& out, Platform& platform, const RestoreOptions& options, const std::string& target_path,
                      const std::vector<std::vector<std::uint8_t>>& restored,
                      const std::optional<DiskIdentity>& old_packet_identity, const std::string& late_failure) {
  std::size_t forgotten = 0;
  const std::string history_failure =
      forget_restored(platform.files(), target_path, restored, old_packet_identity, forgotten);
  if (forgotten != 0 && !options.json) {
    out.line(readable(directory_of(target_path) + kHistoryFileName) + ": " + std::to_string(forgotten) +
             (forgotten == 1 ? " identity" : " identities") + " taken out of the history of duplicates");
  }
  if (!history_failure.empty()) {
    out.flush();
    complain(platform, history_failure + "; the next run of pakwash may take the restored records out again");
  }
  if (!late_failure.empty()) {
    out.flush();
    complain(platform, late_failure + "; the records are restored, but what another program appended to " +
                           target_path + " meanwhile may be missing from it");
  }
  return history_failure.empty() && late_failure.empty() ? kExitDone : kExitBadInput;
}

// The packet anew: the old one's records, then those restored; "" or the
// failure.
std::string write_packet(FileSystem& files, const std::string& target_path, ByteFile* packet, const Walked& into,
                         const std::vector<std::vector<std::uint8_t>>& restored, OldPacket& old_packet) {
  return write_replacing(
      files, target_path, kPacketTemp,
      [&](PacketWriter& writer) {
        if (packet) {
          if (const IoStatus copied = writer.append_range(*packet, 0, into.length); !copied.ok()) return copied;
        }
        for (const auto& bytes : restored) (void)writer.append(bytes);  // a failure stays in the writer
        return IoStatus{};
      },
      packet ? &old_packet : nullptr);
}

// The check file without the records restored; "" or the failure.
std::string take_out_restored(FileSystem& files, const std::string& check_path, ByteFile& check, const Walked& from,
                              const std::vector<const Listed*>& chosen) {
  return write_replacing(files, check_path, kCheckTemp, [&](PacketWriter& writer) {
    std::uint64_t from_offset = 0;
    for (const Listed* record : chosen) {
      if (const IoStatus copied = writer.append_range(check, from_offset, record->offset - from_offset); !copied.ok()) {
        return copied;
      }
      from_offset = record->offset + record->extent;
    }
    return writer.append_range(check, from_offset, from.length - from_offset);
  });
}

int run_restore(const RestoreOptions& options, Platform& platform) {
  const Refusal refuse(platform);
  FileSystem& files = platform.files();

  // Links are followed to the files they name: a packet linked into the
  // network directory is restored into where it lies, and the link stays,
  // as a pass washes it; the lock below is then that file's directory's.
  const std::string check_path = files.through_link(options.check_file);
  const std::string target_path = files.through_link(options.target);
  const IoResult<std::string> working = files.current_directory();
  const std::string current = working.ok() ? working.value : "/";
  if (const std::string same = same_file_refusal(files, check_path, target_path, current); !same.empty()) {
    return refuse(same);
  }
  std::vector<std::unique_ptr<DirectoryLock>> locks;
  if (const std::string unlocked = lock_directories(files, check_path, target_path, current, locks);
      !unlocked.empty()) {
    return refuse(unlocked);
  }

  std::unique_ptr<ByteFile> check;
  Walked from;
  std::string why;
  bool check_locked = false;
  if (const std::string unread = walk_check_file(files, check_path, check, from, why, check_locked); !unread.empty()) {
    return refuse(unread);
  }
  if (!check_locked) complain(platform, why + "; restoring without it");

  std::vector<const Listed*> chosen;
  if (const std::optional<int> refused = choose_records(options, from, check_path, platform, chosen)) return *refused;

  std::unique_ptr<ByteFile> packet;
  Walked into;
  const bool packet_exists = files.exists(target_path);
  std::optional<DiskIdentity> old_packet_identity;
  OldPacket old_packet;
  if (packet_exists) {
    if (const std::string refused = walk_old_packet(platform, target_path, packet, into, old_packet);
        !refused.empty()) {
      return refuse(refused);
    }
    old_packet_identity = packet->disk_identity();
  }

  std::vector<std::vector<std::uint8_t>> restored;
  std::vector<bool> undeleted;
  if (const std::string unread = read_restored(*check, chosen, options, check_path, restored, undeleted);
      !unread.empty()) {
    return refuse(unread);
  }

  if (const std::string failure = write_packet(files, target_path, packet.get(), into, restored, old_packet);
      !failure.empty()) {
    return refuse(failure + "; " + target_path + " is as it was, nothing was restored");
  }

  Output out(platform);
  report_restored(out, options, chosen, undeleted, check_path, target_path, into.length);
  if (!packet_exists && !options.json) out.line(readable(target_path) + " is a new packet");

  const int status =
      forget_in_history(out, platform, options, target_path, restored, old_packet_identity, old_packet.late_failure);

  if (options.keep) {
    if (!options.json) out.line(readable(check_path) + ": left as it was (--keep)");
    return status;
  }
  if (const std::string check_failure = take_out_restored(files, check_path, *check, from, chosen);
      !check_failure.empty()) {
    out.flush();
    return refuse(check_failure + "; the records are in " + target_path + " now and still in " + check_path);
  }
  if (!options.json) {
    out.line(readable(check_path) + ": " + std::to_string(chosen.size()) +
             (chosen.size() == 1 ? " record" : " records") + " taken out, " +
             std::to_string(from.records.size() - chosen.size()) + " left");
  }
  return status;
}

}  // namespace

int restore(const std::vector<std::string>& args, Platform& platform) {
  static constexpr OptionRule kOptions[] = {
      {"--json", false}, {"--keep", false}, {"--undelete", false}, {"--to", true}, {"--type", true}};
  ReadOptions read;
  if (const std::string error = read_options("restore", args, kOptions, false, read); !error.empty()) {
    return bad_usage(platform, "restore", error);
  }
  RestoreOptions options;
  options.json = read.has("--json");
  options.keep = read.has("--keep");
  options.undelete = read.has("--undelete");
  options.target = read.last("--to").value_or("");
  if (const auto type_text = read.last("--type")) {
    const auto type = parse_number(*type_text, kDeletedMark - 1);
    if (!type)
      return bad_usage(platform, "restore", "--type needs a main type from 0 to 65534, not '" + *type_text + "'");
    options.type = static_cast<std::uint16_t>(*type);
  }
  if (read.operands.empty()) return bad_usage(platform, "restore", "restore needs a check file");
  options.check_file = read.operands.front();
  for (std::size_t i = 1; i < read.operands.size(); ++i) {
    if (const std::string error = options.numbers.add(read.operands[i]); !error.empty()) {
      return bad_usage(platform, "restore", error);
    }
  }
  if (options.numbers.empty()) {
    return bad_usage(platform, "restore", "restore needs the numbers of the records to restore");
  }
  if (options.target.empty()) return bad_usage(platform, "restore", "restore needs --to PACKET");
  if (options.type && !options.undelete) return bad_usage(platform, "restore", "--type goes with --undelete");
  return run_restore(options, platform);
}

}  // namespace pakwash::paktool
