// Packet backups, and the pseudo-random numbers that name them.
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/dialect.h"
#include "support/messages.h"
#include "support/netmisc.h"

namespace pakwash {

namespace {

// The copy goes through one buffer of 32,001 bytes in blocks of 32,000, the
// sizes a 16-bit program could allocate in one piece.
constexpr std::size_t kBufferSize = 32001;
constexpr std::size_t kBlockSize = 32000;

// The backups belong in TEMP in the root of the current drive. Without drive
// letters, the current directory (the BBS directory, where config.dat and
// wwiv.ini live) stands for that root, so the name is relative to it. It is
// written with "/" because that is how the file is opened on POSIX, and the
// message line shows the very name that was opened.
std::string backup_name(bool compressed, int number) {
  char name[32];
  std::snprintf(name, sizeof name, compressed ? "TEMP/zbak%d.NET" : "TEMP/pbak%d.NET", number);
  return name;
}

// Names drawn before a backup gives up: TEMP would have to hold nearly all
// 10,000 names for a draw to fail this often.
constexpr int kMostDraws = 1000;

// One backup in the list of a network's backups: its name, and the file
// that had it (device, inode, birth time where the file system keeps one,
// size), so that a name that another file took since is left alone, also
// when that file was given the freed inode number.
struct KeptBackup {
  std::string name;
  DiskIdentity file;
  std::uint64_t size = 0;
};

// The file at the name now, as the list would hold it; nothing when no
// regular file is there.
std::optional<KeptBackup> backup_at(FileSystem& files, const std::string& name) {
  auto opened = files.open(name, OpenOptions{OpenMode::ExistingReadOnly, /*no_follow=*/true});
  if (!opened.ok()) return std::nullopt;
  const std::optional<DiskIdentity> identity = opened.value->disk_identity();
  const IoResult<std::uint64_t> size = opened.value->size();
  (void)opened.value->close();  // only looked at
  if (!identity || !size.ok()) return std::nullopt;
  return KeptBackup{name, *identity, size.value};
}

// Only names that a backup can have are taken from the list: it lies in the
// network's directory, and a line naming any other file must not make a
// run remove it.
bool backup_named(const std::string& name) {
  if (name.size() < 14 || name.size() > 17) return false;
  if (name.compare(0, 5, "TEMP/") != 0) return false;
  if (name.compare(5, 4, "pbak") != 0 && name.compare(5, 4, "zbak") != 0) return false;
  if (name.compare(name.size() - 4, 4, ".NET") != 0) return false;
  const std::string digits = name.substr(9, name.size() - 13);
  if (digits.empty() || digits.size() > 4 || (digits.size() > 1 && digits[0] == '0')) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::vector<KeptBackup> read_backup_list(FileSystem& files, const std::string& path) {
  std::vector<KeptBackup> list;
  const IoResult<std::string> text = files.read_all(path);
  if (!text.ok()) return list;
  std::size_t start = 0;
  while (start < text.value.size()) {
    std::size_t end = text.value.find('\n', start);
    if (end == std::string::npos) end = text.value.size();
    const std::string line = text.value.substr(start, end - start);
    start = end + 1;
    char name[32] = {};
    unsigned long long device = 0;
    unsigned long long inode = 0;
    unsigned long long born = 0;
    unsigned long long size = 0;
    if (std::sscanf(line.c_str(), "%31s %llu %llu %llu %llu", name, &device, &inode, &born, &size) == 5 &&
        backup_named(name)) {
      list.push_back(KeptBackup{name, DiskIdentity{device, inode, born}, size});
    }
  }
  return list;
}

// The list is the program's own file in a directory that others may write:
// it is made anew under a temporary name of its own ("pakwash.backup$" for
// "pakwash.backups"), never through a link, and renamed over the list's
// name, which replaces whatever stands there (a link too, never its
// target). A link planted at the list's name must not make a root run
// rewrite the file it points to.
IoStatus write_backup_list(FileSystem& files, const std::string& path, const std::string& text) {
  std::string temp = path;
  temp.back() = '$';
  auto created = files.open(temp, OpenOptions{OpenMode::CreateAnew});
  if (!created.ok()) return created.status();
  IoStatus status = created.value->write_at(
      0, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (status.ok()) status = created.value->flush();
  if (const IoStatus closed = created.value->close(); status.ok()) status = closed;
  if (status.ok()) status = files.replace_file(temp, path);
  if (!status.ok()) (void)files.remove(temp);
  return status;
}

// backupkeep=N: the new backup joins the list of this network's backups,
// and the oldest beyond N go, each only while its name still leads to the
// file this network made; the list is rewritten whole. A failure costs the
// pruning only, never the backup, and the message line says it.
void keep_newest_backups(Screen& screen, const BackupKeeping& keeping, const std::string& name) {
  FileSystem& files = screen.platform().files();
  const std::optional<KeptBackup> made = backup_at(files, name);
  if (!made) return;  // a file system that can't say which file is which keeps every backup
  std::vector<KeptBackup> list = read_backup_list(files, keeping.list_path);
  list.push_back(*made);
  while (list.size() > keeping.keep) {
    const KeptBackup oldest = list.front();
    list.erase(list.begin());
    const std::optional<KeptBackup> there = backup_at(files, oldest.name);
    if (!there || there->file != oldest.file || there->size != oldest.size) continue;  // gone, or another file's
    if (const IoStatus gone = files.remove(oldest.name); !gone.ok()) {
      errmsg_trouble(screen, "Unable to remove backup %s: %s", oldest.name.c_str(), gone.reason().c_str());
    }
  }
  std::string text;
  for (const KeptBackup& backup : list) {
    text += backup.name + " " + std::to_string(backup.file.device) + " " + std::to_string(backup.file.inode) + " " +
            std::to_string(backup.file.born_ns) + " " + std::to_string(backup.size) + "\n";
  }
  if (const IoStatus written = write_backup_list(files, keeping.list_path, text); !written.ok()) {
    errmsg_trouble(screen, "Unable to write %s: %s", keeping.list_path.c_str(), written.reason().c_str());
  }
}

// The non-fatal allocation of the copy buffer: unlike every other buffer of
// a run, failing to get this one only costs the backup.
bool allocate_buffer(std::vector<std::uint8_t>& buffer) {
  try {
    buffer.resize(kBufferSize);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

int BackupRandom::random(int n) {
  generator_state_ = generator_state_ * 1103515245u + 12345u;
  const int r = static_cast<int>((generator_state_ >> 16) & 0x7FFF);
  if (dialect_ == Dialect::Os2) return n == 0 ? 0 : r % n;
  return static_cast<int>(static_cast<std::int64_t>(r) * n / 32768);
}

// The packet is never written here, and ByteFile reads at explicit offsets,
// so "the packet is at its start again" holds on every return without a
// seek.
int random_backup(Screen& screen, BackupRandom& numbers, ByteFile& packet, const std::string& packet_path,
                  CompressedTest is_compressed, const BackupKeeping* keeping) {
  numbers.randomize(screen.platform());

  std::uint8_t first[4] = {};
  auto got = packet.read_at(0, first);
  const std::size_t have = got.ok() ? got.value : 0;
  const bool compressed = is_compressed(std::span<const std::uint8_t>(first, have));
  std::string name = backup_name(compressed, numbers.random(10000));
  FileSystem& files = screen.platform().files();

  // TEMP is often a place every user can write to. A TEMP that is a link of
  // another user's would have the backup, the packet's mail, land where that
  // user chose.
  if (files.foreign_link("TEMP")) {
    errmsg_trouble(screen, "Cannot open %s for write... TEMP is a symbolic link of another user", name.c_str());
    return 0;
  }
  // Every name that something stands at is taken: another network's backup
  // of this very second (the generator is seeded with the second, so its run
  // draws the same numbers), a link, a FIFO or another user's file. The next
  // number is drawn instead, and nothing at a taken name is touched. The
  // backup is made for its owner alone, and gets the packet's bits once it
  // holds the packet's bytes.
  auto opened = files.open(name, OpenOptions{OpenMode::CreateAnew, /*no_follow=*/true, /*exclusive=*/true});
  for (int draw = 1; !opened.ok() && opened.error == EEXIST && draw < kMostDraws; ++draw) {
    name = backup_name(compressed, numbers.random(10000));
    opened = files.open(name, OpenOptions{OpenMode::CreateAnew, /*no_follow=*/true, /*exclusive=*/true});
  }
  if (!opened.ok()) {
    errmsg_trouble(screen, "Cannot open %s for write... %s", name.c_str(),
                   failure_detail(files, opened.error, name).c_str());
    return 0;
  }
  ByteFile& backup = *opened.value;

  std::vector<std::uint8_t> buffer;
  if (!allocate_buffer(buffer)) {
    errmsg_trouble(screen, "MALLOC ERROR. %s backup aborted. ", packet_path.c_str());
    // Nothing was written to it: the empty backup is what is left either way.
    (void)backup.close();
    return 0;
  }

  errmsg(screen, "Copying %s to %s...\n", packet_path.c_str(), name.c_str());

  // A failed write would leave a short backup that looks like a good one:
  // every write is checked and a failure is reported with the backup's name.
  // A failed read of the packet only ends the copy, keeping what was read.
  auto fail = [&](const IoStatus& status) {
    errmsg_trouble(screen, "Unable to write backup %s: %s", name.c_str(), status.reason().c_str());
    // The backup has failed and says so; a failed close adds nothing to that.
    (void)backup.close();
    return 0;
  };
  std::uint64_t offset = 0;
  for (;;) {
    auto read = packet.read_at(offset, std::span<std::uint8_t>(buffer.data(), kBlockSize));
    if (!read.ok() || read.value == 0) break;
    const IoStatus written = backup.write_at(offset, std::span<const std::uint8_t>(buffer.data(), read.value));
    if (!written.ok()) return fail(written);
    offset += read.value;
  }
  // The packet's bits: a private packet has a private backup.
  if (const IoResult<FileOwner> owner = packet.owner(); owner.ok()) {
    if (IoStatus given = backup.set_permission_bits(owner.value.mode & 0777); !given.ok()) return fail(given);
  }
  // On disk before the pass starts rewriting the packet, or it is no backup.
  if (IoStatus flushed = backup.flush(); !flushed.ok()) return fail(flushed);
  if (IoStatus closed = backup.close(); !closed.ok()) return fail(closed);
  if (keeping != nullptr && keeping->keep > 0) keep_newest_backups(screen, *keeping, name);
  return 1;
}

}  // namespace pakwash
