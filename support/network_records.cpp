// networks.dat and the data directory of config.dat or config.json:
// locating the file, and reading one network's record, whose directory
// networks.json gives in full when it stands beside networks.dat.
#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/dialect.h"
#include "support/messages.h"
#include "support/netmisc.h"
#include "support/network_records_detail.h"
#include "support/wwiv_json.h"

namespace pakwash {

namespace {

constexpr std::size_t kDataDirOffset = 204;
constexpr std::size_t kDataDirField = 81;

constexpr const char* kConfigNotice = "Unable to open CONFIG.DAT.  Assuming data dir is './data'\n";

// WWIV joins its data directory and "networks.dat" with a backslash; the file
// layer treats a backslash as a separator on POSIX.
constexpr const char* kNetworksJoin = "\\networks.dat";

// WWIV 5's JSON files are a few kilobytes; one far larger is no such file,
// and is not read into memory whole.
constexpr std::uint64_t kJsonFileMax = 4u << 20;

// What the sysop should know before the progress screen exists: on standard
// output, as the DOS program printed it, or on standard error under --quiet,
// where standard output stays empty for cron.
void startup_notice(const NetworkData& data, const std::string& text) {
  if (data.quiet) {
    data.platform().write_stderr(text);
  } else {
    data.platform().write_stdout(text);
  }
}

// A JSON file's text, or why it can't be had; ENOENT when it is not there.
IoResult<std::string> read_json_file(const NetworkData& data, const std::string& path, std::string& why) {
  auto opened = data.platform().files().open(path, OpenOptions{OpenMode::ExistingReadOnly});
  if (!opened.ok()) {
    why = opened.status().reason();
    return io_fail<std::string>(opened.error);
  }
  ByteFile& file = *opened.value;
  auto length = file.size();
  if (!length.ok()) {
    why = length.status().reason();
    (void)file.close();
    return io_fail<std::string>(length.error);
  }
  if (length.value > kJsonFileMax) {
    why = "larger than " + std::to_string(kJsonFileMax >> 20) + " MB";
    (void)file.close();
    return io_fail<std::string>(EFBIG);
  }
  std::string text(static_cast<std::size_t>(length.value), '\0');
  auto got = file.read_at(0, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  (void)file.close();  // read only: nothing is lost if close fails
  if (!got.ok()) {
    why = got.status().reason();
    return io_fail<std::string>(got.error);
  }
  text.resize(got.value);
  return IoResult<std::string>{std::move(text), 0};
}

// The data directory that config.json names, when config.dat is missing
// (WWIV 5's set-up writes only config.json). Relative to the BBS directory,
// which is the current directory, unless absolute. Empty when it names none;
// a file that is there but can't be used says why.
std::string data_dir_of_config_json(const NetworkData& data, bool tell) {
  std::string why;
  auto text = read_json_file(data, "config.json", why);
  if (!text.ok()) {
    if (tell && text.error != ENOENT) startup_notice(data, "Unable to read config.json: " + why + "\n");
    return {};
  }
  const JsonFinding found = config_json_data_dir(text.value);
  if (!found.value) {
    if (tell) startup_notice(data, "config.json gives no data directory: " + found.why + "\n");
    return {};
  }
  return *found.value;
}

// The data directory named by config.dat. WWIV writes a NUL-terminated text
// into an 81-byte field at offset 204, but a damaged or truncated file may
// hold less, or fill the field without a NUL: we take the bytes up to the
// first NUL, bounded by the end of the field and by the bytes the file really
// has, so a file that ends before offset 205 names no data directory at all.
std::string config_data_dir(ByteFile& config, Dialect dialect) {
  std::vector<std::uint8_t> block = safe_buffer(config_block_size(dialect), "config.dat block");
  auto got = config.read_at(0, block);
  const std::size_t have = got.ok() ? got.value : 0;
  return detail::field_text(std::span<const std::uint8_t>(block.data(), have), kDataDirOffset, kDataDirField);
}

std::string networks_dat_path(NetworkData& data) {
  if (!data.gszNetworksDatPath.empty()) return data.gszNetworksDatPath;

  std::string data_dir;
  auto config = data.platform().files().open("config.dat", OpenOptions{OpenMode::ExistingReadOnly});
  if (config.ok()) {
    data_dir = config_data_dir(*config.value, data.dialect);
    (void)config.value->close();  // read only: nothing is lost if close fails
  } else if (data_dir = data_dir_of_config_json(data, !data.config_notice_given); !data_dir.empty()) {
    // config.json's directory is written with its separator ("data/") as a
    // rule: joined as it stands, the path shows no doubled separator.
    return ends_with_separator(data_dir) ? data_dir + "networks.dat" : data_dir + kNetworksJoin;
  } else {
    if (!data.config_notice_given) startup_notice(data, kConfigNotice);
    data.config_notice_given = true;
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

IoResult<std::unique_ptr<ByteFile>> open_networks_file(NetworkData& data, std::string& path) {
  path = networks_dat_path(data);
  auto opened = data.platform().files().open(path, OpenOptions{OpenMode::ExistingReadOnly});
  if (!opened.ok()) startup_notice(data, "Unable to open networks.dat as '" + path + "'.\n");
  return opened;
}

// networks.json beside the networks.dat at dat_path.
std::string networks_json_beside(const std::string& dat_path) {
  const std::size_t slash = dat_path.find_last_of("/\\");
  return (slash == std::string::npos ? std::string() : dat_path.substr(0, slash + 1)) + "networks.json";
}

// The network's directory as WWIV 5 reads it: from networks.json when it
// stands beside networks.dat, which WWIV 5 writes too but with the directory
// cut to the 68 characters of its field. networks.dat's own directory when
// there is no networks.json (WWIV 4), and, with a notice that says why, when
// networks.json can't be read or holds no entry of this number and name.
std::string network_directory(const NetworkData& data, const net_networks_rec& record, int number,
                              const std::string& dat_path) {
  const std::string json_path = networks_json_beside(dat_path);
  std::string why;
  auto text = read_json_file(data, json_path, why);
  if (!text.ok()) {
    if (text.error != ENOENT) {
      startup_notice(data, "Unable to read " + json_path + ": " + why + ". Using the directory in networks.dat.\n");
    }
    return record.dir;
  }
  const JsonFinding found = networks_json_dir(text.value, number, record.name);
  if (found.value) return *found.value;
  startup_notice(data, json_path + ": " + found.why + ". Using the directory in networks.dat.\n");
  return record.dir;
}

}  // namespace

bool ends_with_separator(const std::string& dir) { return !dir.empty() && (dir.back() == '/' || dir.back() == '\\'); }

std::string with_separator(std::string dir) {
  if (dir.empty() || ends_with_separator(dir)) return dir;
  // In the directory's own style: WWIV's DOS-era files write backslashes.
  const bool backslashes = dir.find('\\') != std::string::npos && dir.find('/') == std::string::npos;
  dir.push_back(backslashes ? '\\' : '/');
  return dir;
}

const char* record_width_notice(std::uint64_t length, Dialect dialect) {
  const bool fits_100 = length % 100 == 0;
  const bool fits_104 = length % 104 == 0;
  if (dialect == Dialect::Os2) {
    // No 104-byte record of a 100-byte file is read right; of one network,
    // none is read at all.
    if (length > 0 && fits_100 && !fits_104) return "networks.dat holds 100-byte records: run pakwash\n";
    return nullptr;
  }
  // The first build reads network 0 of a 104-byte file right, and takes a
  // short tail for a partial record of its own: only from the second
  // network on is a file of whole 104-byte records surely the other build's.
  if (length >= 208 && fits_104 && !fits_100) return "networks.dat holds 104-byte records: run pakwash2\n";
  return nullptr;
}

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

std::size_t network_record_size(Dialect dialect) { return dialect == Dialect::Os2 ? 104 : 100; }

std::size_t config_block_size(Dialect dialect) { return dialect == Dialect::Os2 ? 5672 : 5660; }

IoResult<std::unique_ptr<ByteFile>> OpenNetworksFile(NetworkData& data) {
  std::string path;
  return open_networks_file(data, path);
}

int GetNetRec(NetworkData& data, net_networks_rec& record, int number) {
  record = net_networks_rec{};
  std::string path;
  auto opened = open_networks_file(data, path);
  if (!opened.ok()) return 2;
  ByteFile& file = *opened.value;

  const std::size_t width = network_record_size(data.dialect);
  auto length = file.size();
  if (length.ok()) {
    if (const char* notice = record_width_notice(length.value, data.dialect)) startup_notice(data, notice);
  }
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
  record.dir = with_separator(network_directory(data, record, number, path));
  return 0;
}

}  // namespace pakwash
