/*
 * Checks how packet headers are decoded and encoded, how a reader gives views of a packet, and how
 * a writer puts a new one together. The header tests work mostly on plain values; the others run
 * the reader and writer on memory files or on small fakes that note system copies and writeback
 * ranges. One rule runs through the writer tests: a failed read is the result of the append call,
 * while a failed write stays in status() and comes back from finish(), so a caller can tell the
 * two apart and must look at both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/packet/packet.h"
#include "app/packet/packet_io.h"
#include "platform/byte_file.h"

namespace pakwash {
namespace {

// Each byte is its own position plus one, so a field's value shows where it was read from:
// time_stamp at bytes 14 to 17 holds 0F 10 11 12 and decodes to 0x1211100F.
const HeaderBytes kSampleBytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C,
                                  0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};

TEST(PacketHeader, FieldsAreLittleEndianAtTheirOffsets) {
  const net_header_rec h = decode_header(kSampleBytes);
  EXPECT_EQ(h.to_system, 0x0201);
  EXPECT_EQ(h.to_user, 0x0403);
  EXPECT_EQ(h.from_system, 0x0605);
  EXPECT_EQ(h.from_user, 0x0807);
  EXPECT_EQ(h.main_type, 0x0A09);
  EXPECT_EQ(h.minor_type, 0x0C0B);
  EXPECT_EQ(h.list_count, 0x0E0D);
  EXPECT_EQ(h.time_stamp, 0x1211100Fu);
  EXPECT_EQ(h.body_length, 0x16151413u);
  EXPECT_EQ(h.encoding, 0x1817);
  EXPECT_EQ(encode_header(h), kSampleBytes);
}

TEST(PacketHeader, RecordArithmetic) {
  net_header_rec h;
  // Three list entries of 2 bytes take 6, so a record at 1000 has its body at 1000 + 24 + 6 = 1030
  // and its successor at 1130.
  h.list_count = 3;
  h.body_length = 100;
  EXPECT_EQ(record_size(h), 24u + 6u + 100u);
  EXPECT_EQ(body_offset(1000, h), 1030u);
  EXPECT_EQ(next_record_offset(1000, h), 1130u);
  // The counters' 32-bit sum wraps; positions in the file never do.
  h.body_length = 0xFFFFFFF0u;
  EXPECT_EQ(record_size(h), static_cast<std::uint32_t>(24 + 6 + 0xFFFFFFF0ull));
  EXPECT_EQ(record_extent(h), 24 + 6 + 0xFFFFFFF0ull);
}

// Fewer than two bytes count as not compressed, and so does the pair in reverse order.
TEST(PacketHeader, CompressedTestLooksAtTheFirstTwoBytesOnly) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    bool compressed;
  } cases[] = {
      {{0xFE, 0xFF, 0x00, 0x00}, true},
      {{0xFE, 0xFF, 0x12, 0x34}, true},
      {{0xFE, 0xFF}, true},
      {{0xFF, 0xFE, 0x00, 0x00}, false},
      {{0xFE}, false},
      {{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_compressed(c.bytes), c.compressed);
}

TEST(PacketHeader, DeletedMarkChangesOnlyBytesEightAndNine) {
  // Ten bytes of 0xAA in front of the header and five of 0xBB behind it make a stray write show.
  // The record starts at 10, so the mark belongs at 18 and 19.
  std::vector<std::uint8_t> file(10 + kHeaderSize + 5, 0xBB);
  std::fill_n(file.begin(), 10, 0xAA);
  std::copy(kSampleBytes.begin(), kSampleBytes.end(), file.begin() + 10);
  MemoryFile packet("p", file);
  ASSERT_TRUE(write_deleted_mark(packet, 10, decode_header(kSampleBytes)).ok());
  auto expected = file;
  expected[18] = 0xFF;
  expected[19] = 0xFF;
  EXPECT_EQ(packet.bytes(), expected);
}

TEST(PacketReader, ViewsAreWholeAcrossRefillsAndBeyondTheBufferAndStopAtTheEnd) {
  std::vector<std::uint8_t> data(1000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  MemoryFile file("p", data);
  // One reader serves all cases, so each starts from the buffer the last one left: the step from
  // 650 back to 40 is what forces the refill. Reordering the cases changes what is tested.
  PacketReader reader(file, 64);
  struct Case {
    std::uint64_t offset;
    std::size_t length;
    std::size_t expected;
  } cases[] = {
      {0, 24, 24},      // inside the first fill
      {650, 300, 300},  // larger than the buffer: still whole
      {40, 40, 40},     // behind the buffer's start: a refill
      {900, 300, 100},  // cut only by the end of the file
      {1000, 24, 0},    // at the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    auto view = reader.view(c.offset, c.length);
    ASSERT_TRUE(view.ok());
    ASSERT_EQ(view.value.size(), c.expected);
    EXPECT_TRUE(std::equal(view.value.begin(), view.value.end(), data.begin() + static_cast<std::ptrdiff_t>(c.offset)));
  }
}

// A file whose system copies ranges, but at most `limit` bytes of each (a
// copy that stops short), or none at all.
class CopyingFile final : public ByteFile {
 public:
  explicit CopyingFile(std::uint64_t limit) : limit_(limit) {}
  const std::string& path() const override { return inner_.path(); }
  IoResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    return inner_.read_at(offset, out);
  }
  IoStatus write_at(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    return inner_.write_at(offset, data);
  }
  IoResult<std::uint64_t> size() override { return inner_.size(); }
  IoStatus flush() override { return inner_.flush(); }
  IoStatus close() override { return inner_.close(); }
  // Copies at most limit_ bytes and returns how many arrived, 0 when either side fails. A short
  // count is no error: the caller must bring the rest over itself.
  std::uint64_t copy_from(ByteFile& source, std::uint64_t from, std::uint64_t to, std::uint64_t length) override {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min(length, limit_)));
    auto got = source.read_at(from, bytes);
    if (!got.ok()) return 0;
    bytes.resize(got.value);
    if (!inner_.write_at(to, bytes).ok()) return 0;
    // Grows only here and not in write_at, so copied() shows how much of a range went through the
    // system.
    copied_ += bytes.size();
    return bytes.size();
  }

  const std::vector<std::uint8_t>& bytes() const { return inner_.bytes(); }
  std::uint64_t copied() const { return copied_; }

 private:
  MemoryFile inner_{"copying"};
  std::uint64_t limit_;
  std::uint64_t copied_ = 0;
};

TEST(PacketWriter, ALongRangeCopiedInsideTheSystemGivesTheBytesTheOrdinaryWayGives) {
  std::vector<std::uint8_t> data(3u << 20);
  // i * 13 alone repeats every 256 bytes; the slowly growing quotient breaks that up, so a block
  // copied from the wrong place shows.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + i / 4099);
  MemoryFile in("in", data);
  const std::uint8_t head[] = {1, 2, 3};
  const std::uint8_t tail[] = {7, 8};
  std::vector<std::uint8_t> expected(head, head + 3);
  expected.insert(expected.end(), data.begin() + 10, data.begin() + 10 + (2u << 20));
  expected.insert(expected.end(), tail, tail + 2);

  struct Case {
    const char* what;
    std::uint64_t limit;
    std::uint64_t copied;  // by the system
  } cases[] = {
      {"all of it", UINT64_MAX, 2u << 20},
      {"a copy that stops short", 300000, 300000},
      {"none offered", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CopyingFile out(c.limit);
    PacketWriter writer(out);
    // These three bytes fit the writer's buffer, so the range must land behind them at offset 3,
    // whichever way it is copied.
    ASSERT_TRUE(writer.append(head).ok());
    ASSERT_TRUE(writer.append_range(in, 10, 2u << 20).ok());
    ASSERT_TRUE(writer.append(tail).ok());
    ASSERT_TRUE(writer.finish().ok());
    EXPECT_EQ(out.bytes(), expected);
    EXPECT_EQ(out.copied(), c.copied);
  }

  // A range shorter than the writer's buffer goes the ordinary way.
  CopyingFile out(UINT64_MAX);
  PacketWriter writer(out);
  ASSERT_TRUE(writer.append_range(in, 0, 4096).ok());
  ASSERT_TRUE(writer.finish().ok());
  EXPECT_EQ(out.copied(), 0u);
  EXPECT_EQ(out.bytes(), std::vector<std::uint8_t>(data.begin(), data.begin() + 4096));

  // The source ends before the range does: what the system could not copy
  // is read the ordinary way, which reports the read failure.
  CopyingFile cut(UINT64_MAX);
  PacketWriter reading(cut);
  // The source has 3 MiB and the range starts at 2 MiB, so only half of the 2 MiB asked for
  // exists.
  EXPECT_FALSE(reading.append_range(in, data.size() - (1u << 20), 2u << 20).ok());
  EXPECT_TRUE(reading.status().ok());
}

TEST(PacketWriter, CopiesRangesAndRecordsAndKeepsReadAndWriteFailuresApart) {
  std::vector<std::uint8_t> data(5000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13);
  MemoryFile in("in", data);

  MemoryFile out("out");
  PacketWriter writer(out, 256);
  const std::uint8_t head[] = {1, 2, 3};
  const std::uint8_t big[700] = {9};
  ASSERT_TRUE(writer.append(head).ok());
  ASSERT_TRUE(writer.append_range(in, 10, 4000).ok());
  ASSERT_TRUE(writer.append_record(head, {}, big).ok());  // larger than the buffer: written as it is
  ASSERT_TRUE(writer.finish().ok());
  ASSERT_EQ(out.bytes().size(), 4003u + 3 + 700);
  EXPECT_TRUE(std::equal(out.bytes().begin() + 3, out.bytes().begin() + 4003, data.begin() + 10));
  EXPECT_EQ(out.bytes()[4006], 9);

  // A full disk is the writer's failure, kept to the end.
  MemoryFile small("small");
  small.set_capacity(1000);
  PacketWriter failing(small, 256);
  // append_range answers for the reads only, so it succeeds although the file has room for just
  // 1000 of the 5000 bytes. A caller that checks nothing else would miss the full disk.
  EXPECT_TRUE(failing.append_range(in, 0, 5000).ok()) << "the reads succeeded";
  EXPECT_EQ(failing.status().error, ENOSPC);
  EXPECT_EQ(failing.finish().error, ENOSPC);

  // A range the source does not hold is a read failure, not a write failure.
  MemoryFile fine("fine");
  PacketWriter reading(fine, 256);
  EXPECT_FALSE(reading.append_range(in, 4990, 100).ok());
  EXPECT_TRUE(reading.status().ok());

  MemoryFile unflushable("u");
  unflushable.fail_flush(EIO);
  PacketWriter flush_fails(unflushable);
  // The append succeeds because the flush comes with finish(), which passes the error on.
  ASSERT_TRUE(flush_fails.append(head).ok());
  EXPECT_EQ(flush_fails.finish().error, EIO);
}

// Records what is written and which ranges are handed on for writing out.
class WritebackFile final : public ByteFile {
 public:
  const std::string& path() const override { return path_; }
  IoResult<std::size_t> read_at(std::uint64_t, std::span<std::uint8_t>) override { return io_ok<std::size_t>(0); }
  IoStatus write_at(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    EXPECT_EQ(offset, written);  // the writer appends
    written += data.size();
    return {};
  }
  IoResult<std::uint64_t> size() override { return io_ok(written); }
  IoStatus flush() override { return {}; }
  IoStatus close() override { return {}; }
  void start_writeback(std::uint64_t offset, std::uint64_t length) override {
    EXPECT_LE(offset + length, written) << "only written bytes are handed on";
    hints.emplace_back(offset, length);
  }

  std::uint64_t written = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> hints;

 private:
  std::string path_ = "writeback";
};

TEST(PacketWriter, HandsWrittenBytesOnForWritingOutInOrderAsTheyGo) {
  WritebackFile out;
  PacketWriter writer(out, 64 * 1024);
  std::vector<std::uint8_t> record(3000, 7);
  std::vector<std::uint8_t> large(5 << 20, 1);  // larger than the buffer: written as it is
  // Many small records around one 5 MiB piece take both ways through the writer, buffered and
  // direct, and the ranges handed on must join up across the change.
  for (int i = 0; i < 4000; ++i) ASSERT_TRUE(writer.append(record).ok());
  ASSERT_TRUE(writer.append(large).ok());
  for (int i = 0; i < 4000; ++i) ASSERT_TRUE(writer.append(record).ok());
  ASSERT_TRUE(writer.finish().ok());
  ASSERT_EQ(out.written, 8000u * 3000 + large.size());
  ASSERT_FALSE(out.hints.empty());
  std::uint64_t next = 0;
  for (const auto& [offset, length] : out.hints) {
    EXPECT_EQ(offset, next) << "one range after the other";
    EXPECT_GT(length, 0u);
    next = offset + length;
  }
  // Long before the end most of the packet is on its way.
  EXPECT_GE(next, out.written - (8u << 20));
}

}  // namespace
}  // namespace pakwash
