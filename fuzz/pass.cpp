// A whole run in process over arbitrary packet bytes, in both builds, in copy
// mode and in marking mode, with a fixed rich profile, scripted handlers and
// a BBS tree in memory.
//
// Input: byte 0 picks the run (bit 0 the OS/2 build, bit 1 marking mode, bit
// 2 left Shift held, bit 3 right Shift held, bit 4 Ctrl held at start-up, bit
// 5 a frame due at every record, bit 6 a full disk under LOCAL.N$$, bit 7 a
// full disk under the check file); byte 1 times 16 is the room left on a full
// disk; the rest is LOCAL.NET.
//
// Invariants: no crash, and nothing lost:
// - the exit status is 0, 2 for a compressed packet (which stays as it was),
//   or 3 on a full disk under LOCAL.N$$ (the packet stays as it was);
// - copy mode: every record of the new packet is an input record or a
//   stripped copy of one (the same header but for body_length, the same
//   destination list, no longer body, a type that is stripped or censored),
//   in the same order; every input record left out is in the check file byte
//   for byte, or was accepted by a handler; the damaged tail is carried
//   unchanged;
// - marking mode: no byte changes but bytes 8 and 9 of record headers, which
//   become 0xFF 0xFF only for a record that is in the check file or was
//   accepted by a handler;
// - the check file holds whole input records only; the hand-off file always
//   holds exactly one input record and is gone at the end, and so is
//   LOCAL.N$$ after a completed copy-mode run; backups are the packet; the
//   profile is not rewritten;
// - the history of duplicates (a ring of 20, so that it wraps) is whole
//   whenever it is there, and its temporary file is gone.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "app/pass/driver.h"
#include "app/rules/dupe_history.h"
#include "fuzz/support/fuzz_bbs.h"
#include "fuzz/support/fuzz_check.h"
#include "fuzz/support/packet_walk.h"

namespace pakwash::fuzz {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The lines every profile shares: deletion by address and type, good users,
// the word filter, the handlers, the user titles and the log.
constexpr const char* kCommonLines[] = {
    "[pakwash]",
    "version=2.14",
    "logfile=pakwash.log",
    "\"Spammer\"*@*.WWIVnet=ALL",
    "7@*=3 26/ADS !3/9",
    "@13=2 5 !2/5",
    "*@*.OtherNet=ALL",
    "!3@4000=ALL",
    "\"Dorn Wexley\"@12345=3 5 26",
    "allusers=27 26/JUNK 3/666.WWIVnet 1/3.0",
    "gooduser=1@1 \"Sysop\"@* 7@7",
    "TEXT.\"spam\"=ALL",
    "TEXT.\"make money fast\":d=ALL",
    "TEXT.\"\\qquoted\\q\"=3 26",
    "TEXT.\"free\"=2 7",
    "TEXT.\"viagra\":d=3 !3/1",
    "TEXT.\"nolist\"",
    "dupes=20",
    "usertitles.good=SYSOP;co-",
    "usertitles.evil=SPAM;[ad]",
    "mailto.\"SYSOP\"=takeit",
    "mailto.\"news\"=refuser now",
    "postto.\"FILES\"=refuser",
    "postto.\"FILES\"=takeit files",
    "postto.\"GONE\"=missingprogram",
    "postto.\"\"=takeit any",
};

constexpr const char* kCopyLines[] = {
    "strip=ansi tag fixwwiv path bell hicolor usertitle hiascii ansitag",
    "goodcolors=09AZ",
    "nostrip=26/ANSIART 2/7",
    "nostripansi=3/100",
    "nostriptag=5",
    "nostrippath=26/RAW.WWIVnet",
};

// Marking mode: nothing to strip, and FIXWWIV off.
constexpr const char* kMarkingLines[] = {
    "fixwwiv=no",
    "strip=",
};

template <std::size_t N>
void add_lines(std::string& profile, const char* const (&lines)[N]) {
  for (const char* line : lines) profile.append(line).append("\r\n");
}

std::string profile_for(bool copy_mode) {
  std::string profile = "; the fuzz target's BBS\r\n\r\n";
  add_lines(profile, kCommonLines);
  if (copy_mode) {
    add_lines(profile, kCopyLines);
  } else {
    add_lines(profile, kMarkingLines);
  }
  profile += "\r\n[other]\r\nstrip=none\r\n";
  return profile;
}

Bytes bytes_of(std::span<const std::uint8_t> span) { return Bytes(span.begin(), span.end()); }

bool is_text_type(std::uint16_t main_type) {
  return main_type == 2 || main_type == 3 || main_type == 5 || main_type == 7 || main_type == 26;
}

// b is a by-product of copy mode's step on a: the same record, or one whose
// body was stripped or censored (same header but for body_length, same
// systems, no longer body), for a type that the step changes at all.
bool is_copy_of(const WalkedRecord& a, const WalkedRecord& b) {
  if (same_bytes(a.bytes, b.bytes)) return true;
  const bool changeable = is_text_type(a.main_type()) || (a.main_type() == 15 && a.encoding() == 0);
  if (!changeable) return false;
  if (!same_bytes(a.bytes.first(18), b.bytes.first(18))) return false;
  if (!same_bytes(a.bytes.subspan(22, 2), b.bytes.subspan(22, 2))) return false;
  if (!same_bytes(a.systems(), b.systems())) return false;
  return b.body_length() <= a.body_length();
}

// The new packet is the input with records left out (each one removable) and
// records replaced by copies, in order. Worked out over all ways of pairing
// the records, so that equal headers can't mislead it.
bool is_washed_copy(const WalkedPacket& in, const WalkedPacket& out, const std::set<Bytes>& removable) {
  const std::size_t n = in.records.size();
  const std::size_t m = out.records.size();
  std::vector<bool> reach((n + 1) * (m + 1), false);
  auto at = [m](std::size_t i, std::size_t j) { return i * (m + 1) + j; };
  reach[at(0, 0)] = true;
  for (std::size_t i = 0; i < n; ++i) {
    const bool can_go = removable.count(bytes_of(in.records[i].bytes)) != 0;
    for (std::size_t j = 0; j <= m; ++j) {
      if (!reach[at(i, j)]) continue;
      if (can_go) reach[at(i + 1, j)] = true;
      if (j < m && is_copy_of(in.records[i], out.records[j])) reach[at(i + 1, j + 1)] = true;
    }
  }
  return reach[at(n, m)] && same_bytes(in.tail, out.tail);
}

void check_marked(const Bytes& input, const WalkedPacket& in, const Bytes& packet, const std::set<Bytes>& removable) {
  FUZZ_CHECK(packet.size() == input.size());
  std::vector<bool> markable(input.size(), false);
  for (const WalkedRecord& record : in.records) {
    markable[record.offset + 8] = markable[record.offset + 9] = true;
    const bool marked =
        packet[record.offset + 8] != input[record.offset + 8] || packet[record.offset + 9] != input[record.offset + 9];
    if (!marked) continue;
    FUZZ_CHECK(packet[record.offset + 8] == 0xFF && packet[record.offset + 9] == 0xFF);
    FUZZ_CHECK(removable.count(bytes_of(record.bytes)) != 0);
  }
  for (std::size_t k = 0; k < input.size(); ++k) FUZZ_CHECK(packet[k] == input[k] || markable[k]);
}

int run_one(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t mode = data[0];
  const Dialect dialect = (mode & 0x01) ? Dialect::Os2 : Dialect::Dos;
  const bool copy_mode = (mode & 0x02) == 0;
  const std::uint64_t room = 16u * data[1];
  const bool full_temp = (mode & 0x40) != 0;
  const bool full_check = (mode & 0x80) != 0;
  const Bytes input(data + 2, data + size);
  const WalkedPacket in = walk_packet(input);
  std::set<Bytes> input_records;
  for (const WalkedRecord& record : in.records) input_records.insert(bytes_of(record.bytes));

  TestPlatform platform;
  const std::string profile = profile_for(copy_mode);
  MemoryFileSystem& fs = lay_out_bbs(platform, dialect, profile);
  fs.put("net/LOCAL.NET", input);
  platform.shift = static_cast<std::uint8_t>(((mode & 0x04) ? kLeftShift : 0) | ((mode & 0x08) ? kRightShift : 0) |
                                             ((mode & 0x10) ? kCtrl : 0));
  platform.frame_due = (mode & 0x20) != 0;
  if (full_temp) platform.add_fault(FileFault{"LOCAL.N$$", room});
  if (full_check) platform.add_fault(FileFault{"check.net", room});

  // The handlers: "takeit" accepts a message whose bytes add up to an even
  // sum and refuses the others, "refuser" refuses everything, and
  // "missingprogram" can't be started.
  std::set<Bytes> accepted;
  platform.child = [&](const std::vector<std::string>& argv) -> SpawnResult {
    FUZZ_CHECK(argv.size() >= 3);
    FUZZ_CHECK(argv[argv.size() - 2] == "P-WNETD.NET" && argv.back() == ".0");
    if (argv[0] == "missingprogram") return SpawnResult{false, 0, ENOENT};
    const Bytes* handed = fs.find("net/P-WNETD.NET");
    FUZZ_CHECK(handed != nullptr);
    FUZZ_CHECK(input_records.count(*handed) != 0);
    if (argv[0] != "takeit") return SpawnResult{true, 1, 0};
    unsigned sum = 0;
    for (std::uint8_t b : *handed) sum += b;
    if (sum % 2 != 0) return SpawnResult{true, 2, 0};
    accepted.insert(*handed);
    return SpawnResult{true, 0, 0};
  };

  const char* const argv[] = {"pakwash", nullptr};
  const int status = pakwash_main(1, argv, dialect, platform);

  const bool compressed = input.size() >= 2 && input[0] == 0xFE && input[1] == 0xFF;
  if (compressed) {
    FUZZ_CHECK(status == 2);
  } else if (copy_mode && full_temp) {
    FUZZ_CHECK(status == 0 || status == 3);
  } else {
    FUZZ_CHECK(status == 0);
  }

  const Bytes* packet = fs.find("net/LOCAL.NET");
  FUZZ_CHECK(packet != nullptr);
  FUZZ_CHECK(fs.find("net/P-WNETD.NET") == nullptr);
  FUZZ_CHECK(fs.find("net/pakwash.du$") == nullptr);
  if (const Bytes* history = fs.find("net/pakwash.dup")) FUZZ_CHECK(decode_history(*history).has_value());
  const Bytes* ini = fs.find("wwiv.ini");
  FUZZ_CHECK(ini != nullptr && std::string(ini->begin(), ini->end()) == profile);
  for (const std::string& path : fs.file_paths()) {
    if (path.rfind("/bbs/TEMP/", 0) == 0) FUZZ_CHECK(*fs.find(path) == input);
  }

  // The check file: whole input records, nothing else.
  std::set<Bytes> removable = accepted;
  if (const Bytes* check = fs.find("net/check.net")) {
    const WalkedPacket copies = walk_packet(*check);
    FUZZ_CHECK(copies.tail.empty());
    for (const WalkedRecord& record : copies.records) {
      FUZZ_CHECK(input_records.count(bytes_of(record.bytes)) != 0);
      removable.insert(bytes_of(record.bytes));
    }
  }

  if (std::getenv("PAKWASH_FUZZ_VERBOSE") != nullptr) {
    // What the run did, for a look at what an input reaches.
    std::fprintf(stderr, "status %d, %zu records in, %zu out, %zu removable, %zu accepted by handlers\n", status,
                 in.records.size(), walk_packet(*packet).records.size(), removable.size(), accepted.size());
    for (const std::string& line : platform.message_lines) std::fprintf(stderr, "  %s\n", line.c_str());
  }
  if (status != 0) {
    FUZZ_CHECK(*packet == input);
    return 0;
  }
  if (copy_mode) {
    FUZZ_CHECK(fs.find("net/LOCAL.N$$") == nullptr);
    FUZZ_CHECK(is_washed_copy(in, walk_packet(*packet), removable));
  } else {
    check_marked(input, in, *packet, removable);
  }
  return 0;
}

}  // namespace
}  // namespace pakwash::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return pakwash::fuzz::run_one(data, size);
}
