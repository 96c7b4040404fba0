// The walk over an in-memory packet with a scripted decision: what each fate
// does to the packet in both modes, the deferred new packet, whole records of
// any size, damaged tails, and the fields the screen shows.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "app/pass/packet_pass.h"
#include "app/run/record_fields.h"
#include "tests/support/run_fixture.h"
#include "tests/support/run_pass.h"

namespace pakwash {
namespace {

using tools::PacketRecord;
using tools::text_body;
using tools::text_record;

// A decision scripted by record number (from 1); records not named are kept.
class ScriptedStep final : public RecordStep {
 public:
  // Read by decide() with a number that counts from 1, so the first record is key 1, not key 0.
  std::map<std::uint32_t, Fate> fates;
  // decide() hands out a view into this string, so it must stay alive and unchanged until the pass
  // has used the decision.
  std::string new_body = "new body";
  std::vector<std::uint64_t> offsets;
  std::vector<std::size_t> body_sizes;

  Decision decide(const MessageRecord& record) override {
    // Stored before the lookup, so offsets.size() is the number of the current record and the
    // first call asks for fate 1. The same list later shows which records were judged, and in what
    // order.
    offsets.push_back(record.offset);
    body_sizes.push_back(record.body().size());
    const auto it = fates.find(static_cast<std::uint32_t>(offsets.size()));
    if (it == fates.end()) return {};
    Decision d{it->second, {}, {}};
    if (d.fate == Fate::KeptChanged) {
      d.new_body =
          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(new_body.data()), new_body.size());
    }
    return d;
  }
};

// A packet whose reads fail once its start has been read once.
class RereadFails final : public ByteFile {
 public:
  explicit RereadFails(std::vector<std::uint8_t> bytes) : file_("LOCAL.NET", std::move(bytes)) {}
  const std::string& path() const override { return file_.path(); }
  IoResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    // Reads at other offsets still work and are not counted, because the short circuit skips the
    // increment.
    if (offset == 0 && read_start_++ > 0) return io_fail<std::size_t>(EIO);
    return file_.read_at(offset, out);
  }
  IoStatus write_at(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    return file_.write_at(offset, data);
  }
  IoResult<std::uint64_t> size() override { return file_.size(); }
  IoStatus flush() override { return file_.flush(); }
  IoStatus close() override { return file_.close(); }
  const std::vector<std::uint8_t>& bytes() const { return file_.bytes(); }

 private:
  MemoryFile file_;
  int read_start_ = 0;
};

// Three records that differ in type, sender and length, so one that is left out or moved shows in
// a byte comparison. The middle one has neighbours on both sides and a list of systems that a copy
// must carry along.
std::vector<PacketRecord> three_records() {
  auto a = text_record(3, 0, 1, 10, text_body("", "One", "Joe #1 @10", "first\r\n"));
  auto b = text_record(26, 0, 2, 20, text_body("ANSIARTWORKSHOPPE", "Two", "Ann #2 @20", "second\r\n"));
  b.systems = {7, 8, 9};
  auto c = text_record(2, 0, 3, 30, text_body("", "Three", "Bob #3 @30", "third\r\n"));
  return {a, b, c};
}

std::vector<std::uint8_t> bytes_of(const std::vector<PacketRecord>& records) { return tools::encode_packet(records); }

class PacketPassTest : public testing::RunFixture {
 protected:
  // Runs one pass on fresh files, so a test can call it once per case. The writer pointer picks
  // the mode: null marks in place, a writer builds a new packet. The snapshot must come after the
  // pass and before the marks.
  PassResult walk(std::vector<std::uint8_t> bytes, bool copy_mode, ScriptedStep& step) {
    packet = std::make_unique<MemoryFile>("LOCAL.NET", std::move(bytes));
    output = std::make_unique<MemoryFile>("LOCAL.N$$");
    writer = std::make_unique<PacketWriter>(*output, 256);
    PassResult result = run_pass(run, *packet, packet->bytes().size(), copy_mode ? writer.get() : nullptr, step);
    // Without finish() the last bytes could still sit in the 256-byte buffer and the output would
    // compare short. When nothing was rewritten, the output must stay empty.
    if (copy_mode && result.rewritten) {
      EXPECT_TRUE(writer->finish().ok());
    }
    // Marking mode's deleted marks wait for the check file's last flush,
    // which the driver makes: the packet is as the pass left it until then.
    before_marks = packet->bytes();
    waiting_marks = result.pending_marks.size();
    EXPECT_TRUE(write_pending_marks(run.screen, run.log, *packet, result.pending_marks));
    return result;
  }
  std::unique_ptr<MemoryFile> packet;
  std::unique_ptr<MemoryFile> output;
  std::unique_ptr<PacketWriter> writer;
  std::vector<std::uint8_t> before_marks;
  std::size_t waiting_marks = 0;
};

TEST_F(PacketPassTest, EachFateInBothModes) {
  const auto records = three_records();
  const auto original = bytes_of(records);
  auto changed = records;
  changed[1].body = "new body";
  struct Case {
    const char* what;
    std::map<std::uint32_t, Fate> fates;
    bool copy_mode;
    std::vector<std::uint8_t> packet_after;  // empty: the original
    std::vector<std::uint8_t> output_after;  // copy mode's new packet
    bool rewritten;
  };
  auto marked = original;
  const std::size_t second = tools::encode_record(records[0]).size();
  // Bytes 8 and 9 of a header hold the main type, so 0xFF in both makes it 0xFFFF, the deleted
  // mark. The index is the length of record 1 plus 8, which lies in record 2.
  marked[second + 8] = marked[second + 9] = 0xFF;
  const Case cases[] = {
      {"marking, all kept", {}, false, original, {}, false},
      {"marking, deleted gets the mark", {{2, Fate::Deleted}}, false, marked, {}, false},
      {"marking, handled gets the mark", {{2, Fate::Handled}}, false, marked, {}, false},
      {"marking, a new body is never written", {{2, Fate::KeptChanged}}, false, original, {}, false},
      {"copy, nothing changes: nothing written", {}, true, original, {}, false},
      {"copy, deleted left out", {{2, Fate::Deleted}}, true, original, bytes_of({records[0], records[2]}), true},
      {"copy, handled left out", {{1, Fate::Handled}}, true, original, bytes_of({records[1], records[2]}), true},
      {"copy, the last one left out", {{3, Fate::Deleted}}, true, original, bytes_of({records[0], records[1]}), true},
      {"copy, a new body with its length", {{2, Fate::KeptChanged}}, true, original, bytes_of(changed), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedStep step;
    step.fates = c.fates;
    const PassResult result = walk(original, c.copy_mode, step);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.headers_read, 3u);
    EXPECT_EQ(result.rewritten, c.rewritten);
    EXPECT_EQ(packet->bytes(), c.packet_after);
    EXPECT_EQ(output->bytes(), c.output_after);
    // Holds whatever the fates are: each record is judged once, in file order, at its place in the
    // original packet. Leaving record 1 out of the new packet does not shift the offsets of the
    // others.
    EXPECT_EQ(step.offsets, (std::vector<std::uint64_t>{0, second, second + tools::encode_record(records[1]).size()}));
    // A deleted record's mark waits for its copy; a handled one has none.
    const bool waits = !c.copy_mode && c.fates.size() == 1 && c.fates.begin()->second == Fate::Deleted;
    EXPECT_EQ(waiting_marks, waits ? 1u : 0u);
    if (waits) {
      EXPECT_EQ(before_marks, original);
    }
  }
}

TEST_F(PacketPassTest, RecordsAreWholeBeyondTheReadersBufferInBothDialects) {
  for (Dialect d : {Dialect::Dos, Dialect::Os2}) {
    enter(d);
    auto big = text_record(3, 0, 1, 10, text_body("", "Big", "Joe #1 @10", std::string(4 << 20, 'x')));
    // Four million bytes into a body of over 4 MiB. Without this odd byte, text put together from
    // the wrong pieces would still be all 'x' there and compare equal.
    big.body[4000000] = 'y';
    const auto records = std::vector<PacketRecord>{big, three_records()[2]};
    const auto original = bytes_of(records);
    ScriptedStep step;
    step.fates = {{2, Fate::Deleted}};  // forces the new packet, which must carry the big body whole
    const PassResult result = walk(original, true, step);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(step.body_sizes[0], big.body.size());
    EXPECT_EQ(output->bytes(), bytes_of({big}));
  }
}

TEST_F(PacketPassTest, DamagedTailsAreCarriedAsTheyStandAndNeverJudged) {
  const auto records = three_records();
  auto whole = bytes_of({records[0]});
  // Both tails are cut from this record. Its first 10 bytes are less than a 24-byte header; all
  // but its last 3 bytes leave a whole header whose body length reaches past the end of the file.
  const auto second = tools::encode_record(records[1]);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> tail;
    const char* message;
  } cases[] = {
      {"a fragment shorter than a header", std::vector<std::uint8_t>(second.begin(), second.begin() + 10),
       "Fragment of 10 bytes at offset"},
      {"a record cut short", std::vector<std::uint8_t>(second.begin(), second.end() - 3), "is cut short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = whole;
    bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
    ScriptedStep step;
    // Deleting the only whole record forces a new packet in which nothing but the tail is left, so
    // the output can be compared with the tail alone.
    step.fates = {{1, Fate::Deleted}};
    platform.message_lines.clear();
    const PassResult result = walk(bytes, true, step);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(step.offsets.size(), 1u) << "only the whole record is judged";
    EXPECT_EQ(output->bytes(), c.tail);
    ASSERT_FALSE(platform.message_lines.empty());
    EXPECT_NE(platform.message_lines.back().find(c.message), std::string::npos) << platform.message_lines.back();
  }
}

TEST_F(PacketPassTest, ReadAndWriteFailuresAreToldApart) {
  ScriptedStep step;
  step.fates = {{2, Fate::Deleted}};
  // The disk fills while the new packet is written.
  packet = std::make_unique<MemoryFile>("LOCAL.NET", bytes_of(three_records()));
  output = std::make_unique<MemoryFile>("LOCAL.N$$");
  output->set_capacity(10);
  PacketWriter small(*output, 64);
  const PassResult full = run_pass(run, *packet, packet->bytes().size(), &small, step);
  EXPECT_FALSE(full.ok);
  ASSERT_FALSE(platform.message_lines.empty());
  // rfind with position 0 tests for a prefix; the system's error text behind it is left open.
  EXPECT_EQ(platform.message_lines.back().rfind("Unable to write LOCAL.N$$: ", 0), 0u) << platform.message_lines.back();

  // The packet can't be read again when the unchanged part before the first
  // change is copied: that is a read failure, and says so.
  platform.message_lines.clear();
  RereadFails unreadable(bytes_of(three_records()));
  MemoryFile out2("LOCAL.N$$");
  PacketWriter writer2(out2, 64);
  ScriptedStep step2;
  // Record 2 is the first change, so record 1 is the unchanged part and starts at offset 0.
  // Judging uses up the one read that works there, and copying asks for it again.
  step2.fates = {{2, Fate::Deleted}};
  const PassResult unread = run_pass(run, unreadable, unreadable.bytes().size(), &writer2, step2);
  EXPECT_FALSE(unread.ok);
  ASSERT_FALSE(platform.message_lines.empty());
  EXPECT_EQ(platform.message_lines.back(), "Unable to read LOCAL.NET: Input/output error");
}

TEST_F(PacketPassTest, TheScreenShowsTheLatestRecordOnlyWhenAFrameIsDue) {
  const auto records = three_records();
  ScriptedStep step;
  // With no frame due during the walk, the fields checked below must come from the end of the
  // pass: record 3, of type 2, from user 3 at system 30.
  platform.frame_due = false;
  (void)walk(bytes_of(records), false, step);
  // The end of the pass brings the fields up to date even without a frame.
  EXPECT_EQ(row_text(10, 69, 1), "3");
  EXPECT_EQ(row_text(4, 13, 14), "     3@30     ");
  EXPECT_EQ(row_text(10, 13, 14), " Email        ");

  // A type 26 record shows its subtype name, cut to 13 characters.
  enter(Dialect::Dos);
  ScriptedStep stop_after_second;
  platform.frame_due = true;
  (void)walk(bytes_of({records[0], records[1]}), false, stop_after_second);
  EXPECT_EQ(row_text(10, 13, 14), " ANSIARTWORKSH");
  EXPECT_EQ(row_text(12, 13, 14), "          42  ");
}

// The cases cover zero, a value that just fills its field, one too wide for it and a width of 0.
// 123456 in width 5 must come out whole, since a width pads but does not cut.
TEST(FormatUnsigned, WritesWhatPrintfWould) {
  struct Case {
    std::uint64_t value;
    int width;
    bool left;
  } cases[] = {{0, 5, false},  {65535, 5, true},         {123456, 5, false},
               {7, 11, false}, {4294967295u, 11, false}, {42, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The returned pointer is the place after the last character, which is where the terminator
    // goes before the comparison.
    char ours[32];
    *format_unsigned(ours, c.value, c.width, c.left) = '\0';
    char theirs[32];
    std::snprintf(theirs, sizeof theirs, c.left ? "%-*llu" : "%*llu", c.width,
                  static_cast<unsigned long long>(c.value));
    EXPECT_STREQ(ours, theirs);
  }
}

}  // namespace
}  // namespace pakwash
