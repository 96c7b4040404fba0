// networks.dat and the config.dat data directory: locating the file, and
// reading one network's record.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/dialect.h"
#include "support/messages.h"
#include "support/netmisc.h"
#include "support/network_records_detail.h"

namespace pakwash {

net_networks_rec Net;
std::string gszNetworksDatPath;

namespace {

constexpr std::size_t kDataDirOffset = 204;
constexpr std::size_t kDataDirField = 81;

constexpr const char* kConfigNotice = "Unable to open CONFIG.DAT.  Assuming data dir is './data'\n";

// WWIV joins its data directory and "networks.dat" with a backslash; the file
// layer treats a backslash as a separator on POSIX.
constexpr const char* kNetworksJoin = "\\networks.dat";

// The data directory named by config.dat. WWIV writes a NUL-terminated text
// into an 81-byte field at offset 204, but a damaged or truncated file may
// hold less, or fill the field without a NUL: we take the bytes up to the
// first NUL, bounded by the end of the field and by the bytes the file really
// has, so a file that ends before offset 205 names no data directory at all.
std::string config_data_dir(ByteFile& config) {
  std::vector<std::uint8_t> block = safe_buffer(config_block_size(), "config.dat block");
  auto got = config.read_at(0, block);
  const std::size_t have = got.ok() ? got.value : 0;
  return detail::field_text(std::span<const std::uint8_t>(block.data(), have), kDataDirOffset, kDataDirField);
}

std::string networks_dat_path() {
  if (!gszNetworksDatPath.empty()) return gszNetworksDatPath;

  std::string data_dir;
  auto config = sys().files().open("config.dat", OpenOptions{OpenMode::ExistingReadOnly});
  if (config.ok()) {
    data_dir = config_data_dir(*config.value);
    (void)config.value->close();  // read only: nothing is lost if close fails
  } else {
    sys().write_stdout(kConfigNotice);
    data_dir = "data";
  }
  // An empty data directory would make the join "\networks.dat": on DOS the
  // root of the current drive, which on POSIX stands for the current
  // directory (the BBS directory, as for the backups). Joining it literally
  // would reach for /networks.dat at the top of the whole file system, a
  // file that has nothing to do with this BBS.
  if (data_dir.empty()) return "networks.dat";
  return data_dir + kNetworksJoin;
}

}  // namespace

namespace detail {

std::string field_text(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t width) {
  std::string text;
  for (std::size_t i = offset; i < offset + width && i < bytes.size(); ++i) {
    if (bytes[i] == 0) break;
    text.push_back(static_cast<char>(bytes[i]));
  }
  return text;
}

net_networks_rec parse_network_record(std::span<const std::uint8_t> bytes) {
  net_networks_rec record;
  if (!bytes.empty()) record.type = bytes[0];
  record.name = field_text(bytes, kNameOffset, kNameField);
  record.dir = field_text(bytes, kDirOffset, kDirField);
  if (bytes.size() >= kSysnumOffset + 2) {
    record.sysnum = static_cast<std::uint16_t>(bytes[kSysnumOffset] | (bytes[kSysnumOffset + 1] << 8));
  }
  return record;
}

}  // namespace detail

std::size_t network_record_size() { return dialect == Dialect::Os2 ? 104 : 100; }

std::size_t config_block_size() { return dialect == Dialect::Os2 ? 5672 : 5660; }

void reset_network_data() {
  Net = net_networks_rec{};
  NetNames.clear();
  gszNetworksDatPath.clear();
  detail::reset_backup_numbers();
  detail::reset_type_names();
}

IoResult<std::unique_ptr<ByteFile>> OpenNetworksFile() {
  const std::string path = networks_dat_path();
  auto opened = sys().files().open(path, OpenOptions{OpenMode::ExistingReadOnly});
  if (!opened.ok()) sys().write_stdout("Unable to open networks.dat as '" + path + "'.\n");
  return opened;
}

int GetNetRec(net_networks_rec& record, int number) {
  record = net_networks_rec{};
  auto opened = OpenNetworksFile();
  if (!opened.ok()) return 2;
  ByteFile& file = *opened.value;

  const std::size_t width = network_record_size();
  auto length = file.size();
  const std::uint64_t count = length.ok() ? length.value / width : 0;
  // The file is only read: a failed close loses nothing, so it is not a
  // failure of the look-up.
  if (number < 0 || static_cast<std::uint64_t>(number) >= count) {
    (void)file.close();
    return 1;
  }

  std::vector<std::uint8_t> bytes = safe_buffer(width, "networks.dat record");
  auto got = file.read_at(static_cast<std::uint64_t>(number) * width, bytes);
  (void)file.close();
  // A record that can't be read whole (a read error, or a file that shrank
  // since its length was taken) leaves the record all zeros, like a file
  // that could not be opened: half a record would name a wrong directory.
  if (!got.ok() || got.value != width) return 2;
  record = detail::parse_network_record(bytes);
  return 0;
}

}  // namespace pakwash
