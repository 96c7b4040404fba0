// The walk over a packet: whole records, then at most one damaged tail, and
// never a view past the bytes the file holds, whatever a header promises.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/packet/packet_io.h"
#include "app/packet/packet_records.h"
#include "platform/byte_file.h"
#include "tools/bbs_tree.h"

namespace pakwash {
namespace {

using Kind = PacketItem::Kind;

struct Step {
  Kind kind;
  std::uint64_t offset;
  std::size_t bytes;
  bool has_record;                // record() gives one
  std::uint32_t record_body = 0;  // its body_length
};

std::vector<Step> walk(const std::vector<std::uint8_t>& packet, std::uint64_t length) {
  MemoryFile file("packet", packet);
  PacketReader reader(file, 64);  // a small buffer: records cross its end
  PacketCursor cursor(reader, length);
  std::vector<Step> steps;
  for (;;) {
    auto next = cursor.next();
    EXPECT_TRUE(next.ok());
    const PacketItem& item = next.value;
    const auto record = item.record();
    steps.push_back(
        Step{item.kind, item.offset, item.bytes.size(), record.has_value(), record ? record->header.body_length : 0});
    if (record) {
      EXPECT_LE(record->body().size() + 24 + 2u * record->header.list_count, item.bytes.size());
    }
    if (item.kind == Kind::End) break;
    EXPECT_LT(steps.size(), 100u);
  }
  return steps;
}

std::string describe(const std::vector<Step>& steps) {
  std::string text;
  for (const Step& s : steps) {
    const char* names[] = {"end", "record", "fragment", "cut", "shrunk"};
    text += std::string(names[static_cast<int>(s.kind)]) + "@" + std::to_string(s.offset) + ":" +
            std::to_string(s.bytes) + (s.has_record ? "+" + std::to_string(s.record_body) : "") + " ";
  }
  return text;
}

TEST(PacketCursor, GivesWholeRecordsThenTheDamagedTail) {
  PacketRecord one;
  one.header.main_type = 3;
  one.body = std::string(100, 'x');
  one.systems = {1, 2, 3};
  const std::vector<std::uint8_t> a = encode_record(one);  // 24 + 6 + 100 = 130 bytes
  auto packet = [&](std::size_t records, std::size_t extra_bytes) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < records; ++i) bytes.insert(bytes.end(), a.begin(), a.end());
    bytes.insert(bytes.end(), a.begin(), a.begin() + static_cast<long>(extra_bytes));
    return bytes;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::int64_t length;  // -1: the bytes' size
    std::string steps;
  };
  const Case cases[] = {
      {"empty", {}, -1, "end@0:0 "},
      {"two whole records", packet(2, 0), -1, "record@0:130+100 record@130:130+100 end@260:0 "},
      {"a fragment shorter than a header", packet(1, 10), -1, "record@0:130+100 fragment@130:10 end@130:0 "},
      {"a header alone", packet(1, 24), -1, "record@0:130+100 cut@130:24 end@130:0 "},
      {"cut inside the destination list", packet(1, 27), -1, "record@0:130+100 cut@130:27 end@130:0 "},
      {"cut inside the body", packet(1, 70), -1, "record@0:130+100 cut@130:70+40 end@130:0 "},
      {"a file that shrank under the walk", packet(1, 70), 260, "record@0:130+100 shrunk@130:70+40 end@130:0 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t length = c.length < 0 ? c.bytes.size() : static_cast<std::uint64_t>(c.length);
    EXPECT_EQ(describe(walk(c.bytes, length)), c.steps);
  }
}

TEST(PacketCursor, AHeaderPromisingGigabytesAllocatesNothingForThem) {
  PacketRecord liar;
  liar.header.main_type = 2;
  liar.body = "short";
  std::vector<std::uint8_t> bytes = encode_record(liar);
  bytes[18] = bytes[19] = bytes[20] = bytes[21] = 0xFF;  // body_length 4 GB - 1
  EXPECT_EQ(describe(walk(bytes, bytes.size())), "cut@0:29+5 end@0:0 ");
}

// Other programs append to a packet while it is walked. A record that runs
// past the length the walk began with is whole when the file has grown: a
// fresh look finds it so. Only a record that the file really cuts short is.
TEST(PacketCursor, ARecordAppendedSinceTheWalkBeganIsWholeNotCutShort) {
  PacketRecord one;
  one.header.main_type = 3;
  one.body = std::string(100, 'x');
  const std::vector<std::uint8_t> first = encode_record(one);
  struct Case {
    const char* name;
    std::size_t appended;  // bytes of a second record written after the walk began
    const char* steps;
  } cases[] = {
      {"the whole record", first.size(), "record@0:124 record@124:124 end@248:0 "},
      {"part of it, still being written", 60, "record@0:124 cut@124:60 end@124:0 "},
      {"nothing", 0, "record@0:124 end@124:0 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFile file("packet", first);
    PacketReader reader(file, 64);
    PacketCursor cursor(reader, first.size());  // the length when the walk began
    file.bytes().insert(file.bytes().end(), first.begin(), first.begin() + static_cast<long>(c.appended));
    std::vector<Step> steps;
    for (;;) {
      auto next = cursor.next();
      ASSERT_TRUE(next.ok());
      steps.push_back(Step{next.value.kind, next.value.offset, next.value.bytes.size(), false});
      if (next.value.kind == Kind::End) break;
    }
    EXPECT_EQ(describe(steps), c.steps);
  }
}

TEST(PacketCursor, AWalkThatEndedGoesOnOverWhatWasAppendedButNotPastADamagedTail) {
  PacketRecord one;
  one.header.main_type = 3;
  one.body = std::string(10, 'y');
  const std::vector<std::uint8_t> record = encode_record(one);
  MemoryFile file("packet", record);
  PacketReader reader(file, 64);
  PacketCursor cursor(reader, record.size());
  ASSERT_EQ(cursor.next().value.kind, Kind::Record);
  ASSERT_EQ(cursor.next().value.kind, Kind::End);
  file.bytes().insert(file.bytes().end(), record.begin(), record.end());
  ASSERT_TRUE(cursor.resume());
  const auto again = cursor.next();
  EXPECT_EQ(again.value.kind, Kind::Record);
  EXPECT_EQ(again.value.offset, record.size());
  EXPECT_EQ(cursor.next().value.kind, Kind::End);

  // A fragment ends the walk for good: what follows it has no frame.
  file.bytes().insert(file.bytes().end(), record.begin(), record.begin() + 10);
  ASSERT_TRUE(cursor.resume());
  EXPECT_EQ(cursor.next().value.kind, Kind::Fragment);
  EXPECT_EQ(cursor.next().value.kind, Kind::End);
  EXPECT_FALSE(cursor.resume());
}

}  // namespace
}  // namespace pakwash
