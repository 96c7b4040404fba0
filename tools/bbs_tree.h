// Writes sample BBS trees for the demo, the tests and the benchmark: wwiv.ini,
// config.dat, data/networks.dat and packets of message records, all in the
// byte formats WWIV uses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/packet/packet.h"
#include "app/packet/packet_records.h"

namespace pakwash::tools {

// The record writer belongs to the packet module; the tree writer and its
// users name it from here as before.
using pakwash::encode_packet;
using pakwash::encode_record;
using pakwash::PacketRecord;

// A text message body: [prefix NUL] title NUL sender-line CR LF text. The
// prefix is the subtype name (main type 26) or the addressee (main type 7);
// leave it empty for other types.
std::string text_body(const std::string& prefix, const std::string& title, const std::string& sender_line,
                      const std::string& text);
PacketRecord text_record(std::uint16_t main_type, std::uint16_t minor_type, std::uint16_t from_user,
                         std::uint16_t from_system, const std::string& body);

struct NetworkEntry {
  std::string name;
  std::string dir;  // as WWIV stores it, e.g. "NET\\" or "net/"
  std::uint16_t sysnum = 1;
  // The directory in networks.json, where it differs from dir (WWIV 5 cuts
  // a directory of more than 68 characters in networks.dat, without its
  // separator, and keeps the whole one here); empty: dir.
  std::string json_dir = {};
  const std::string& real_dir() const { return json_dir.empty() ? dir : json_dir; }
};
// networks.dat with records of record_size bytes (100 or 104).
std::vector<std::uint8_t> encode_networks_dat(const std::vector<NetworkEntry>& networks, std::size_t record_size);
// networks.json as WWIV 5 writes it: {"networks": [{"type", "name", "dir",
// "sysnum"}, ...]}, each directory the entry's real_dir().
std::string encode_networks_json(const std::vector<NetworkEntry>& networks);
// config.json with its "datadir".
std::string encode_config_json(const std::string& data_dir);
// config.dat: a block of block_size bytes (5660 or 5672) with the data
// directory at offset 204.
std::vector<std::uint8_t> encode_config_dat(const std::string& data_dir, std::size_t block_size);

// A realistic mix of messages: email, posts, alpha-subtype posts, email by
// name, SSMs, network info, already deleted records; ANSI, tag lines, path
// lines, bells, colour codes and high-ASCII in the texts. Deterministic for a
// seed; `count` records.
std::vector<PacketRecord> sample_records(std::size_t count, std::uint32_t seed = 1);

// An endless stream of records in the mix and the sizes of a busy network
// day, for packets too large to hold: posts of one to four kilobytes with a
// date line, quotes, WWIV colour codes (good and bad), ANSI sequences, bells,
// high-ASCII, misspelt "wwiv", tag lines (some with ANSI after the tag start)
// and path lines; user titles in the sender lines ("Name #12 @3456 [SysOp]");
// alpha-subtype posts (type 26) with ANSI art; email (2) and email by name
// (7); SSMs (15); binary file records (4) and network info (1); records
// deleted earlier. Deterministic for a seed.
class TrafficStream {
 public:
  explicit TrafficStream(std::uint32_t seed = 1) : state_(seed) {}
  PacketRecord next();

 private:
  std::uint32_t state_;
  std::uint64_t index_ = 0;
};

struct TreeOptions {
  bool os2_records = false;  // 104-byte networks.dat records, 5672-byte config.dat
  std::string ini;           // wwiv.ini content; empty: no wwiv.ini
  std::vector<NetworkEntry> networks = {{"WWIVnet", "net/", 1}};
  bool with_config_dat = true;            // config.dat naming "data" as data directory
  bool with_config_json = false;          // config.json naming "data/" (WWIV 5)
  bool with_networks_json = false;        // data/networks.json beside networks.dat (WWIV 5)
  std::string packet_name = "LOCAL.NET";  // written into networks[0]'s directory
  std::vector<PacketRecord> records;      // the packet; written even when empty
  bool with_packet = true;
};

// The packets of the WWIV 5 sample tree (examples/wwiv5), for the worked
// profile of that tree to act on: posts with WWIV 5's "^D0MSGID:" and
// "^D0REPLY:" lines beside route lines, tag lines, bells, ANSI and a
// misspelt "wwiv"; an SSM of a noisy system, an advert, a chain letter and a
// post that came twice, which the profile deletes; email by name to
// "Newsletter" for the sample handler; plain email, which passes as it came.
std::vector<PacketRecord> wwiv5_wwivnet_records();
// Network 1's packet of the same tree: posts in the subtype the second
// profile marks deleted, and others.
std::vector<PacketRecord> wwiv5_foobarnet_records();
// The WWIV 5 sample tree's own files, as WWIV 5 leaves them, under root:
// config.json (no config.dat), data/networks.dat of 100-byte records with
// data/networks.json beside it, and the lower-case net/wwivnet/local.net and
// net/foobar/local.net. The profile, epreproc.net and the handler are written
// by hand (examples/wwiv5).
void write_wwiv5_tree(const std::string& root);

// Creates the tree under root (which must exist): config.dat, data/networks.dat,
// each network directory (its real_dir()), the packet, wwiv.ini. Throws std::runtime_error on a
// failed write.
void write_tree(const std::string& root, const TreeOptions& options);

// Small file helpers that throw std::runtime_error with the path on failure.
void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
void write_file(const std::string& path, const std::string& text);
std::vector<std::uint8_t> read_file(const std::string& path);
std::string read_text(const std::string& path);
// A new empty directory under $TMPDIR (or /tmp), named after prefix.
std::string make_temp_dir(const std::string& prefix);
void remove_tree(const std::string& path);

}  // namespace pakwash::tools
