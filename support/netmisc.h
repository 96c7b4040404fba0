// WWIV's network data: the networks.dat records (with WWIV 5's networks.json)
// and the data directory of config.dat or config.json, the list of network
// names, packet backups, and the names of message types.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/byte_file.h"
#include "platform/io_status.h"
#include "platform/platform.h"
#include "support/dialect.h"
#include "support/dvideo.h"

namespace pakwash {

// One networks.dat record; only the fields the program uses.
struct net_networks_rec {
  std::uint8_t type = 0;
  std::string name;  // up to the NUL of its 16-byte field (all 16 bytes when it has none)
  std::string dir;   // up to the NUL of its 69-byte field; ends with a separator
  std::uint16_t sysnum = 0;
};

// Where one run reads WWIV's network data and what it has told the sysop
// about it so far: the platform the files are read through, the build whose
// record layout they have, the "networksfile" setting, and the notice of a
// missing config.dat, which a run gives once however often it looks.
class NetworkData {
 public:
  NetworkData(Platform& platform, Dialect dialect) : dialect(dialect), platform_(&platform) {}

  Platform& platform() const { return *platform_; }
  Dialect dialect;                   // the build: networks.dat's and config.dat's layout
  std::string gszNetworksDatPath;    // "networksfile": the path of networks.dat; empty: look it up
  bool config_notice_given = false;  // the missing config.dat notice was given in this run
  // --quiet: the notices go to standard error, as the run's other notices
  // reach no one (the screen's quiet_run; set with it at start-up).
  bool quiet = false;

 private:
  Platform* platform_;  // a pointer, so that a run's state can be made afresh by assignment
};

// Record and block sizes of the build's dialect.
std::size_t network_record_size(Dialect dialect);  // 100 or 104
std::size_t config_block_size(Dialect dialect);    // 5660 or 5672

// Locates networks.dat (the networksfile setting, or the data directory of
// config.dat, or of config.json when config.dat is missing, or "data") and
// opens it for reading. Prints the notices of a missing config.dat (once in
// a run) or networks.dat on standard output, on standard error under --quiet.
IoResult<std::unique_ptr<ByteFile>> OpenNetworksFile(NetworkData& data);
// 0: read; 1: no such network; 2: networks.dat could not be opened. The record
// is cleared first. Its directory is networks.json's when that file stands
// beside networks.dat and names this network, and always ends with a
// separator (unless empty: the current directory).
int GetNetRec(NetworkData& data, net_networks_rec& record, int number);

// Whether a directory text ends with a separator, so that a file name can be
// appended to it.
bool ends_with_separator(const std::string& dir);
// The directory with a separator at its end: WWIV cuts a long directory in
// networks.dat without one. Empty stays empty.
std::string with_separator(std::string dir);
// The notice for a networks.dat whose length fits only the other build's
// record width, or nullptr.
const char* record_width_notice(std::uint64_t length, Dialect dialect);

class NetNamesList {
 public:
  static constexpr int kSlots = 40;

  int Init(NetworkData& data);
  // The number of the network named `name` (case ignored), or -1; with add
  // set, an unknown name gets the next free number. A name that finds no free
  // slot gets a number of its own beyond every listed network (see
  // net_names.cpp).
  int GetNum(const char* name, int add);
  // The name of network `number`, or nullptr.
  const char* Get(int number) const;
  void clear();

 private:
  std::string slots_[kSlots];
  int count_ = 0;
  // Networks that networks.dat holds, named or not: numbers below this
  // belong to real networks.
  int network_count_ = 0;
  // Names added after the slots ran out, numbered from the first number
  // beyond both the slots and networks.dat's networks.
  std::vector<std::string> extra_names_;
  std::map<std::string, int> extra_numbers_;  // key: the name in lower case
  int first_extra_number() const;
};

// Packet backups.
// The packet format belongs to the pass; it hands in its test of a
// compressed packet, which picks the backup's name.
using CompressedTest = bool (*)(std::span<const std::uint8_t> first_bytes);
// backupkeep=N: the newest `keep` backups of this network's packets stay,
// and the older ones go, at each backup. Which backups are this network's
// the list at list_path (in the network's directory) remembers.
struct BackupKeeping {
  std::string list_path;
  std::uint64_t keep = 0;
};
// The pseudo-random numbers that name the backups: the classic 15-bit
// linear congruential generator of the C library's example rand(). Any
// 15-bit source seeded from the clock serves, and this one gives the same
// names on every platform for the same second.
class BackupRandom {
 public:
  explicit BackupRandom(Dialect dialect) : dialect_(dialect) {}
  // Seeds the generator with the clock's second.
  void randomize(Platform& platform) { generator_state_ = static_cast<std::uint32_t>(platform.now_seconds()); }
  // A number from 0 to n - 1 (0 for n = 0 on OS/2), as the build's library
  // scales one.
  int random(int n);

 private:
  Dialect dialect_;
  std::uint32_t generator_state_ = 1;
};

// Copies the packet to a backup named by `numbers`, seeded first from the
// clock. 1 when the backup is whole.
int random_backup(Screen& screen, BackupRandom& numbers, ByteFile& packet, const std::string& packet_path,
                  CompressedTest is_compressed, const BackupKeeping* keeping = nullptr);

// Message types. A type's short name is written into the buffer of the
// TypeNames that is asked, of 50 characters, which its next call overwrites:
// the run's progress screen has one, and a caller that only copies the name
// at once may ask a temporary (its buffer lives to the end of the full
// expression).
class TypeNames {
 public:
  const char* desctype(std::uint16_t main_type, std::uint16_t minor_type);

 private:
  char description_[50] = {};
};
int MsgIsTextType(std::uint16_t main_type);

}  // namespace pakwash
