// Marking mode's deleted marks and the check file's copies: a record is
// marked only once its copy is in the check file, in the walk's order, and
// a record whose copy is lost stays as it was.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "app/driver.h"
#include "app/shared_state.h"
#include "tests/support/run_fixture.h"

namespace pakwash {
namespace {

using tools::PacketRecord;
using Bytes = std::vector<std::uint8_t>;

class DeletedMarksTest : public testing::RunFixture {
 protected:
  // Type 2 records are deleted (allusers=2), type 3 kept; the bodies are long
  // enough that the copies fill more than one of the check file's batches.
  void make_tree(std::size_t count) {
    records_.clear();
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint16_t type = i % 3 == 1 ? 3 : 2;
      const std::string text(700 + i * 13 % 900, static_cast<char>('a' + i % 26));
      records_.push_back(tools::text_record(type, 0, static_cast<std::uint16_t>(1 + i % 50), 10,
                                            tools::text_body("", "Title", "Joe #1 @10", text + "\r\n")));
    }
    tools::TreeOptions options;
    options.ini = "[pakwash]\r\nversion=2.14\r\nstrip=\r\nfixwwiv=no\r\nallusers=2\r\nlogfile=pakwash.log\r\n";
    options.records = records_;
    tools::write_tree(".", options);
  }
  int run() {
    const char* args[] = {"pakwash", "-s0"};
    return pakwash_main(2, args, Dialect::Dos, platform);
  }
  // The packet with the given records marked, and their copies in order.
  Bytes marked_packet(bool deleted_marked) const {
    Bytes out;
    for (const PacketRecord& r : records_) {
      Bytes bytes = tools::encode_record(r);
      if (deleted_marked && r.header.main_type == 2) bytes[8] = bytes[9] = 0xFF;
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
  }
  Bytes copies() const {
    Bytes out;
    for (const PacketRecord& r : records_) {
      if (r.header.main_type != 2) continue;
      const Bytes bytes = tools::encode_record(r);
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
  }
  static Bytes file(const std::string& path) {
    return std::filesystem::exists(path) ? tools::read_file(path) : Bytes{};
  }

  std::vector<PacketRecord> records_;
};

TEST_F(DeletedMarksTest, EveryDeletedRecordIsMarkedWithItsCopyInOrder) {
  // More deletions than marks wait at a time, and more copies than are
  // collected at a time.
  make_tree(3200);
  ASSERT_EQ(run(), kExitDone);
  EXPECT_EQ(file("net/LOCAL.NET"), marked_packet(true));
  EXPECT_EQ(file("net/check.net"), copies());
}

TEST_F(DeletedMarksTest, RecordsWhoseCopiesAreLostStayAsTheyWere) {
  // The disk fails under the check file: room can be had, but no write
  // succeeds. No record may be marked without its copy.
  make_tree(300);
  platform.add_fault({.path_suffix = "check.net", .write_error = EIO});
  ASSERT_EQ(run(), kExitDone);
  EXPECT_EQ(file("net/LOCAL.NET"), marked_packet(false));
  EXPECT_EQ(file("net/check.net"), Bytes{});
  bool told = false;
  for (const std::string& line : platform.message_lines)
    told = told || line == "Unable to write check file net/check.net: Input/output error";
  EXPECT_TRUE(told);
  EXPECT_NE(tools::read_text("net/pakwash.log").find("Unable to write check file net/check.net: Input/output error"),
            std::string::npos);
}

}  // namespace
}  // namespace pakwash
