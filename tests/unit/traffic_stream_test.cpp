// The benchmark's traffic: the same seed gives the same packet, so figures
// can be compared across runs and machines; and it holds what the passes are
// measured on.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tools/bbs_tree.h"

namespace pakwash::tools {
namespace {

std::vector<std::uint8_t> first_bytes(std::uint32_t seed, int records) {
  TrafficStream traffic(seed);
  std::vector<std::uint8_t> out;
  for (int i = 0; i < records; ++i) {
    const auto bytes = encode_record(traffic.next());
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

TEST(TrafficStream, SameSeedSamePacket) {
  EXPECT_EQ(first_bytes(5, 300), first_bytes(5, 300));
  EXPECT_NE(first_bytes(5, 300), first_bytes(6, 300));
}

// The sender line of a text body: after the subtype or addressee (types 26
// and 7) and the title, up to the CR.
std::string sender_line(const PacketRecord& r) {
  std::size_t at = 0;
  const int texts_before = (r.header.main_type == 26 || r.header.main_type == 7) ? 2 : 1;
  for (int k = 0; k < texts_before; ++k) at = r.body.find('\0', at) + 1;
  return r.body.substr(at, r.body.find('\r', at) - at);
}

TEST(TrafficStream, HoldsTheWholeMixWithSendersThatMatchTheirHeaders) {
  TrafficStream traffic(1);
  std::set<std::uint16_t> types;
  std::set<std::string> contents;
  for (int i = 0; i < 400; ++i) {
    const PacketRecord r = traffic.next();
    types.insert(r.header.main_type);
    const std::uint16_t t = r.header.main_type;
    if (t == 2 || t == 3 || t == 7 || t == 26) {
      SCOPED_TRACE("record " + std::to_string(i));
      const std::string line = sender_line(r);
      EXPECT_NE(line.find(" #" + std::to_string(r.header.from_user) + " @" + std::to_string(r.header.from_system)),
                std::string::npos)
          << line;
      if (line.find('[') != std::string::npos) contents.insert("user title");
      if (r.body.find("\x1b[") != std::string::npos) contents.insert("ANSI");
      if (r.body.find('\x03') != std::string::npos) contents.insert("colour code");
      if (r.body.find("\x04"
                      "1") != std::string::npos)
        contents.insert("tag line");
      if (r.body.find("\x04"
                      "0") != std::string::npos)
        contents.insert("path line");
      if (r.body.find('\a') != std::string::npos) contents.insert("bell");
      if (r.body.find('\x82') != std::string::npos) contents.insert("high-ASCII");
      if (t == 26 && r.body.compare(0, 8, std::string("ANSIART\0", 8)) == 0) contents.insert("ANSI art");
    }
  }
  EXPECT_EQ(types, (std::set<std::uint16_t>{1, 2, 3, 4, 7, 15, 26, 0xFFFF}));
  EXPECT_EQ(contents, (std::set<std::string>{"user title", "ANSI", "colour code", "tag line", "path line", "bell",
                                             "high-ASCII", "ANSI art"}));
}

}  // namespace
}  // namespace pakwash::tools
