// The two ByteFiles: the descriptor the program runs on, and the memory file
// that the pass's tests and the fuzz targets run on. Those tests say
// something about the program only while both answer alike, so every case of
// the contract runs on both.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/byte_file.h"
#include "platform/posix_files.h"
#include "tools/bbs_tree.h"

namespace pakwash {
namespace {

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }
std::string text(const std::vector<std::uint8_t>& data) { return {data.begin(), data.end()}; }

std::string read(ByteFile& file, std::uint64_t offset, std::size_t length) {
  std::string out(length, '?');
  auto got = file.read_at(offset, {reinterpret_cast<std::uint8_t*>(out.data()), out.size()});
  if (!got.ok()) return "<error>";
  out.resize(got.value);
  return out;
}

std::string whole(ByteFile& file) {
  auto size = file.size();
  return size.ok() ? read(file, 0, static_cast<std::size_t>(size.value)) : "<error>";
}

enum class Kind { Memory, Disk };

class ByteFileContract : public testing::TestWithParam<Kind> {
 protected:
  void TearDown() override {
    if (!dir_.empty()) tools::remove_tree(dir_);
  }

  // A file holding `initial`, of the kind under test.
  std::unique_ptr<ByteFile> make(const std::string& initial) {
    if (GetParam() == Kind::Memory) return std::make_unique<MemoryFile>("f", bytes(initial));
    if (dir_.empty()) dir_ = tools::make_temp_dir("pakwash-bytefile");
    const std::string path = dir_ + "/f" + std::to_string(files_++);
    tools::write_file(path, bytes(initial));
    auto opened = fs_.open(path, OpenOptions{OpenMode::ExistingReadWrite});
    EXPECT_TRUE(opened.ok()) << opened.status().reason();
    return std::move(opened.value);
  }

 private:
  PosixFileSystem fs_;
  std::string dir_;
  int files_ = 0;
};

INSTANTIATE_TEST_SUITE_P(BothFiles, ByteFileContract, testing::Values(Kind::Memory, Kind::Disk),
                         [](const testing::TestParamInfo<Kind>& info) {
                           return std::string(info.param == Kind::Memory ? "Memory" : "Disk");
                         });

TEST_P(ByteFileContract, ReadsWhatItHoldsAndFewerAtTheEnd) {
  auto file = make("0123456789");
  struct Case {
    std::uint64_t offset;
    std::size_t length;
    std::string expected;
  } cases[] = {
      {0, 4, "0123"}, {6, 4, "6789"},          {8, 10, "89"},       {10, 1, ""}, {11, 1, ""},
      {1000, 4, ""},  {UINT64_MAX - 2, 4, ""}, {UINT64_MAX, 3, ""}, {3, 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(read(*file, c.offset, c.length), c.expected) << c.offset;
  EXPECT_EQ(file->size().value, 10u);
}

TEST_P(ByteFileContract, WritesOverwriteExtendAndFillHolesWithZeros) {
  auto file = make("");
  ASSERT_TRUE(file->write_at(0, bytes("hello world")).ok());
  ASSERT_TRUE(file->write_at(6, bytes("WORLD!")).ok());
  ASSERT_TRUE(file->write_at(20, bytes("z")).ok());  // past the end: a hole of zeros
  ASSERT_TRUE(file->write_at(2, {}).ok());           // an empty write changes nothing
  EXPECT_EQ(file->size().value, 21u);
  EXPECT_EQ(whole(*file), std::string("hello WORLD!\0\0\0\0\0\0\0\0z", 21));
  EXPECT_EQ(read(*file, 10, 5), std::string("D!\0\0\0", 5));
  EXPECT_EQ(file->write_at(UINT64_MAX - 1, bytes("xy")).error, EFBIG);
  EXPECT_EQ(file->write_at(UINT64_MAX, bytes("ab")).error, EFBIG);
  EXPECT_TRUE(file->flush().ok());
  EXPECT_EQ(whole(*file), std::string("hello WORLD!\0\0\0\0\0\0\0\0z", 21)) << "a failed write writes nothing";
}

TEST_P(ByteFileContract, ClosesOnceAndRefusesUseAfterwards) {
  auto file = make("abc");
  EXPECT_TRUE(file->close().ok());
  EXPECT_TRUE(file->close().ok());  // once only; later calls do nothing
  std::uint8_t byte;
  EXPECT_EQ(file->read_at(0, {&byte, 1}).error, EBADF);
  EXPECT_EQ(file->write_at(0, bytes("x")).error, EBADF);
  EXPECT_EQ(file->size().error, EBADF);
  EXPECT_EQ(file->flush().error, EBADF);
}

// --- What only the memory file does: the faults that tests inject ------------

TEST(MemoryFile, GrowingPastTheCapacityFailsWithEnospcAfterWritingWhatFits) {
  struct Case {
    std::string initial;
    std::uint64_t capacity;
    std::uint64_t offset;
    std::string data;
    int error;
    std::string after;
  } cases[] = {
      {"", 10, 0, "0123456789", 0, "0123456789"},        // exactly full
      {"", 10, 0, "0123456789A", ENOSPC, "0123456789"},  // one byte too many
      {"abc", 5, 3, "defg", ENOSPC, "abcde"},            // what fits is written
      {"abc", 3, 3, "d", ENOSPC, "abc"},                 // full already
      {"abc", 2, 0, "XYZ", 0, "XYZ"},                    // overwriting needs no room
      {"abc", 2, 1, "XYZ", ENOSPC, "aXY"},               // growing does
      {"", 4, 6, "x", ENOSPC, ""},                       // starts past the capacity
      {"", 0, 0, "", 0, ""},                             // an empty write always works
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.initial + "+" + c.data);
    MemoryFile file("f", bytes(c.initial));
    file.set_capacity(c.capacity);
    EXPECT_EQ(file.write_at(c.offset, bytes(c.data)).error, c.error);
    EXPECT_EQ(text(file.bytes()), c.after);
  }
}

}  // namespace
}  // namespace pakwash
