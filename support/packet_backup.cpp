// Packet backups, and the pseudo-random numbers that name them.
#include <cstdint>
#include <cstdio>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/dialect.h"
#include "support/messages.h"
#include "support/netmisc.h"
#include "support/network_records_detail.h"

namespace pakwash {

namespace {

// The copy goes through one buffer of 32,001 bytes in blocks of 32,000, the
// sizes a 16-bit program could allocate in one piece.
constexpr std::size_t kBufferSize = 32001;
constexpr std::size_t kBlockSize = 32000;

// The classic 15-bit linear congruential generator of the C library's
// example rand(): any 15-bit source seeded from the clock serves, and this
// one gives the same names on every platform for the same second.
std::uint32_t generator_state = 1;

int next_15_bits() {
  generator_state = generator_state * 1103515245u + 12345u;
  return static_cast<int>((generator_state >> 16) & 0x7FFF);
}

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

namespace detail {
void reset_backup_numbers() { generator_state = 1; }
}  // namespace detail

void randomize() { generator_state = static_cast<std::uint32_t>(sys().now_seconds()); }

int random(int n) {
  const int r = next_15_bits();
  if (dialect == Dialect::Os2) return n == 0 ? 0 : r % n;
  return static_cast<int>(static_cast<std::int64_t>(r) * n / 32768);
}

// The packet is never written here, and ByteFile reads at explicit offsets,
// so "the packet is at its start again" holds on every return without a
// seek.
int random_backup(ByteFile& packet, const std::string& packet_path, CompressedTest is_compressed) {
  randomize();

  std::uint8_t first[4] = {};
  auto got = packet.read_at(0, first);
  const std::size_t have = got.ok() ? got.value : 0;
  const bool compressed = is_compressed(std::span<const std::uint8_t>(first, have));
  const std::string name = backup_name(compressed, random(10000));

  // TEMP is a place other users can write to: a backup name that is a
  // symbolic link is refused like a file that can't be created, so the copy
  // never lands wherever the link points.
  auto opened = sys().files().open(name, OpenOptions{OpenMode::CreateAnew, /*no_follow=*/true});
  if (!opened.ok()) {
    errmsg_trouble("Cannot open %s for write... %s", name.c_str(), failure_detail(opened.error, name).c_str());
    return 0;
  }
  ByteFile& backup = *opened.value;

  std::vector<std::uint8_t> buffer;
  if (!allocate_buffer(buffer)) {
    errmsg_trouble("MALLOC ERROR. %s backup aborted. ", packet_path.c_str());
    // Nothing was written to it: the empty backup is what is left either way.
    (void)backup.close();
    return 0;
  }

  errmsg("Copying %s to %s...\n", packet_path.c_str(), name.c_str());

  // A failed write would leave a short backup that looks like a good one:
  // every write is checked and a failure is reported with the backup's name.
  // A failed read of the packet only ends the copy, keeping what was read.
  auto fail = [&](const IoStatus& status) {
    errmsg_trouble("Unable to write backup %s: %s", name.c_str(), status.reason().c_str());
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
  // On disk before the pass starts rewriting the packet, or it is no backup.
  if (IoStatus flushed = backup.flush(); !flushed.ok()) return fail(flushed);
  if (IoStatus closed = backup.close(); !closed.ok()) return fail(closed);
  return 1;
}

}  // namespace pakwash
