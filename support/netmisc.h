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

// Record and block sizes of the running build's dialect.
std::size_t network_record_size();  // 100 or 104
std::size_t config_block_size();    // 5660 or 5672

// Locates networks.dat (the networksfile setting, or the data directory of
// config.dat, or of config.json when config.dat is missing, or "data") and
// opens it for reading. Prints the notices of a missing config.dat (once in
// a run) or networks.dat on standard output, on standard error under --quiet
// (the screen's quiet_run), through the screen's platform.
IoResult<std::unique_ptr<ByteFile>> OpenNetworksFile(const Screen& screen);
// 0: read; 1: no such network; 2: networks.dat could not be opened. The record
// is cleared first. Its directory is networks.json's when that file stands
// beside networks.dat and names this network, and always ends with a
// separator (unless empty: the current directory).
// The notices go as OpenNetworksFile's do.
int GetNetRec(const Screen& screen, net_networks_rec& record, int number);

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

  int Init(const Screen& screen);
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

// The active network's record, the list of network names, and the
// "networksfile" setting (the path of networks.dat, empty: look it up).
extern net_networks_rec Net;
extern NetNamesList NetNames;
extern std::string gszNetworksDatPath;

// Back to program start: no network record, no names, no networksfile
// setting, the backup numbers' generator and the type-name buffer as new.
void reset_network_data();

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
int random_backup(Screen& screen, ByteFile& packet, const std::string& packet_path, CompressedTest is_compressed,
                  const BackupKeeping* keeping = nullptr);
void randomize();
int random(int n);

// Message types.
const char* desctype(std::uint16_t main_type, std::uint16_t minor_type);
int MsgIsTextType(std::uint16_t main_type);

}  // namespace pakwash
