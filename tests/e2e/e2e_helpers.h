// What several end-to-end tests build on: whether the build is sanitized,
// the files of a tree, profiles extended by lines, a stream of traffic, the
// whole records of a packet-format file, and the packets expected after a
// pass.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "app/packet/packet.h"
#include "tools/bbs_tree.h"

namespace pakwash::testing {

// The names the end-to-end tests use for a file's bytes, a profile's lines
// and the tools' records and trees.
using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;
using tools::PacketRecord;
using tools::TreeOptions;

// A sanitized build runs several times slower: the tests that race a run
// against the clock give it more time.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// The bytes of the file at `relative` in the tree `dir`; none where it is not.
inline std::vector<std::uint8_t> file_in(const std::string& dir, const std::string& relative) {
  const std::string p = dir + "/" + relative;
  return std::filesystem::exists(p) ? tools::read_file(p) : std::vector<std::uint8_t>{};
}
// The same, as text.
inline std::string text_in(const std::string& dir, const std::string& relative) {
  const std::vector<std::uint8_t> bytes = file_in(dir, relative);
  return std::string(bytes.begin(), bytes.end());
}

// The profile lines `base` followed by `more`.
inline std::vector<std::string> with(std::vector<std::string> base, const std::vector<std::string>& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

// The first `count` records of the traffic stream drawn from `seed`.
inline std::vector<tools::PacketRecord> traffic(std::size_t count, std::uint32_t seed) {
  tools::TrafficStream stream(seed);
  std::vector<tools::PacketRecord> records;
  for (std::size_t i = 0; i < count; ++i) records.push_back(stream.next());
  return records;
}

// The whole records at the start of a packet-format file, each as bytes, in
// order; a record cut short ends the list.
inline std::vector<std::vector<std::uint8_t>> records_of(const std::vector<std::uint8_t>& file) {
  std::vector<std::vector<std::uint8_t>> records;
  std::uint64_t at = 0;
  while (file.size() - at >= kHeaderSize) {
    const net_header_rec h = decode_header(std::span<const std::uint8_t, kHeaderSize>(file.data() + at, kHeaderSize));
    const std::uint64_t extent = record_extent(h);
    if (extent > file.size() - at) break;
    records.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                         file.begin() + static_cast<std::ptrdiff_t>(at + extent));
    at += extent;
  }
  return records;
}

// The records of `all` at the positions `which`, encoded one after another.
inline std::vector<std::uint8_t> joined(const std::vector<tools::PacketRecord>& all,
                                        const std::vector<std::size_t>& which) {
  std::vector<std::uint8_t> out;
  for (std::size_t i : which) {
    const auto bytes = tools::encode_record(all[i]);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

// The packet after a marking-mode pass: bytes 8 and 9 of the header of each
// record at a position in `which` are 0xFF, every other byte as it was.
inline std::vector<std::uint8_t> marked(const std::vector<tools::PacketRecord>& all,
                                        const std::vector<std::size_t>& which) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < all.size(); ++i) {
    auto bytes = tools::encode_record(all[i]);
    if (std::find(which.begin(), which.end(), i) != which.end()) bytes[8] = bytes[9] = 0xFF;
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

// Posts with a bell (a copy-mode strip=bell takes it out) and, every third
// record, an SSM (allusers=15 deletes it), each told apart by its sender:
// first_sender, first_sender + 1, ... The traffic of the tests that trace
// every record of a run beside other programs.
inline std::vector<PacketRecord> posts_and_ssms(int count, std::uint16_t first_sender = 100) {
  std::vector<PacketRecord> records;
  for (int n = 0; n < count; ++n) {
    const auto from = static_cast<std::uint16_t>(first_sender + n);
    if (n % 3 == 2) {
      records.push_back(tools::text_record(15, 0, from, 20, "SSM number " + std::to_string(n)));
    } else {
      records.push_back(tools::text_record(
          3, 0, from, 20, tools::text_body("", "Post " + std::to_string(n), "Ann #5 @20", "ring\a ring\r\n")));
    }
  }
  return records;
}

}  // namespace pakwash::testing
