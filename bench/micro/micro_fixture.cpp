/*
 * Keeps one test platform and one run for the whole process and rebuilds the run's state for each
 * benchmark. start_run comes first in a benchmark: it writes wwiv.ini to memory files, replaces
 * the run and opens the section, after which run() gives the state to use. The heavy profiles are
 * read from real files on disk, while the traffic records are generated once and cached.
 */
#include "bench/micro/micro_fixture.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "platform/memory_file_system.h"
#include "platform/test_platform.h"
#include "support/messages.h"

namespace pakwash::micro {

// run() calls this while building its own static, so the platform is constructed before the run
// and destroyed after it.
TestPlatform& platform() {
  static TestPlatform test_platform;
  return test_platform;
}

namespace {

// Drops section headers because start_run writes its own, and a second one would split the
// section.
std::vector<std::string> profile_file(const std::string& name) {
  std::ifstream in(std::string(PAKBENCH_PROFILES_DIR) + "/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("no profile " + name);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (!line.empty() && line.front() != '[') lines.push_back(line);
  }
  return lines;
}

}  // namespace

RunContext& run() {
  static RunContext the_run{platform(), Dialect::Dos};
  return the_run;
}

void start_run(const std::vector<std::string>& lines) {
  TestPlatform& p = platform();
  MemoryFileSystem& files = p.use_memory_files("/bbs");
  std::string ini = "[pakwash]\r\n";
  for (const std::string& line : lines) ini += line + "\r\n";
  files.put("wwiv.ini", ini);
  // Assigned in place, so references taken from run() stay valid but see the new state. The file
  // must be in memory before Open below.
  run() = RunContext{p, Dialect::Dos};
  run().ini.Open("wwiv.ini", "pakwash", nullptr);
  run().net.name = "WWIVnet";
  run().net.dir = "net/";
  run().net_names.GetNum("WWIVnet", 1);
  p.message_lines.clear();
}

void clear_message_lines() { platform().message_lines.clear(); }

void load_body(const tools::PacketRecord& record, std::vector<std::uint8_t>& buffer) {
  buffer.resize(record.body.size());
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (!buffer.empty()) std::memcpy(buffer.data(), record.body.data(), buffer.size());
}

// Asking for fewer records than are cached returns the whole cache, so callers must count with
// records.size(). Asking for more replaces the contents behind references already handed out.
const std::vector<tools::PacketRecord>& text_records(std::size_t count) {
  static std::vector<tools::PacketRecord> records;
  if (records.size() < count) {
    records.clear();
    tools::TrafficStream stream(1);
    while (records.size() < count) {
      tools::PacketRecord r = stream.next();
      switch (r.header.main_type) {
        case 2:
        case 3:
        case 5:
        case 7:
        case 26:
          // The counts are taken from the record's real sizes, and before the move empties it.
          r.header.list_count = static_cast<std::uint16_t>(r.systems.size());
          r.header.body_length = static_cast<std::uint32_t>(r.body.size());
          records.push_back(std::move(r));
          break;
        default:
          break;
      }
    }
  }
  return records;
}

std::vector<std::string> heavy_rules_lines() { return profile_file("heavy_rules.ini"); }
std::vector<std::string> heavy_copy_lines() { return profile_file("heavy_copy.ini"); }

}  // namespace pakwash::micro
