/*
 * Streams generated records into a packet file through one stdio handle, counting bytes and
 * records as it goes; any failed step ends in an exception from fail().
 */
#include "bench/packet_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "tools/bbs_tree.h"

namespace pakwash::bench {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Reads errno, so call it straight after the step that failed.
[[noreturn]] void fail(const std::string& path) {
  throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

}  // namespace

PacketFacts write_packet(const std::string& path, std::uint64_t size, std::uint32_t seed) {
  std::unique_ptr<std::FILE, FileCloser> out(std::fopen(path.c_str(), "wb"));
  if (!out) fail(path);
  // One record is held at a time; a large stdio buffer keeps the writes big.
  static char buffer[1 << 20];
  // Must precede the first write. The buffer is static because the stream uses it until closed, so
  // calls must not overlap.
  std::setvbuf(out.get(), buffer, _IOFBF, sizeof buffer);

  tools::TrafficStream traffic(seed);
  PacketFacts facts;
  while (facts.bytes < size) {
    const std::vector<std::uint8_t> bytes = tools::encode_record(traffic.next());
    if (std::fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size()) fail(path);
    facts.bytes += bytes.size();
    ++facts.records;
  }
  if (std::fflush(out.get()) != 0) fail(path);
  // release() gives up ownership first, so FileCloser does not close the file a second time.
  if (std::fclose(out.release()) != 0) fail(path);
  return facts;
}

}  // namespace pakwash::bench
