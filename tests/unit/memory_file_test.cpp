/*
 * Checks the in-memory file byte by byte: reads around the end, writes that overwrite, extend or
 * leave holes, a capacity limit, flush errors set by the test, and use after closing. Contents go
 * in as strings through bytes() and come back through text(), so expectations can be written as
 * literals. Failures are compared as errno values carried in the result, with 0 for success.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/byte_file.h"

namespace pakwash {
namespace {

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }
std::string text(const std::vector<std::uint8_t>& data) { return {data.begin(), data.end()}; }

std::string read(MemoryFile& file, std::uint64_t offset, std::size_t length) {
  std::string out(length, '?');
  auto got = file.read_at(offset, {reinterpret_cast<std::uint8_t*>(out.data()), out.size()});
  // A marker text keeps a failed read apart from a successful one that returns nothing, which
  // gives an empty string.
  if (!got.ok()) return "<error>";
  // Cuts the buffer to the count reported, so a short read shows only the bytes received and no
  // '?' filler.
  out.resize(got.value);
  return out;
}

TEST(MemoryFile, ReadsWhatItHoldsAndFewerAtTheEnd) {
  MemoryFile file("LOCAL.NET", bytes("0123456789"));
  EXPECT_EQ(file.path(), "LOCAL.NET");
  struct Case {
    std::uint64_t offset;
    std::size_t length;
    std::string expected;
  } cases[] = {
      {0, 4, "0123"}, {6, 4, "6789"}, {8, 10, "89"}, {10, 1, ""}, {11, 1, ""}, {UINT64_MAX, 3, ""}, {3, 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(read(file, c.offset, c.length), c.expected) << c.offset;
  EXPECT_EQ(file.size().value, 10u);
}

TEST(MemoryFile, WritesOverwriteExtendAndFillHolesWithZeros) {
  MemoryFile file;
  const std::vector<std::uint8_t> hello = bytes("hello");
  ASSERT_TRUE(file.write_at(0, hello).ok());
  ASSERT_TRUE(file.write_at(3, bytes("P!")).ok());
  // The file is "helP!" by now, five bytes long, so writing at 8 fills positions 5 to 7 with zeros
  // and makes the size 9.
  ASSERT_TRUE(file.write_at(8, bytes("x")).ok());
  ASSERT_TRUE(file.write_at(2, {}).ok());
  // The length is passed because the literal holds zero bytes, at which a plain C string would
  // end.
  EXPECT_EQ(text(file.bytes()), std::string("helP!\0\0\0x", 9));
  EXPECT_EQ(file.size().value, 9u);
  // The end of this write would not fit in 64 bits, so it is refused with EFBIG.
  EXPECT_EQ(file.write_at(UINT64_MAX, bytes("ab")).error, EFBIG);
}

TEST(MemoryFile, GrowingPastTheCapacityFailsWithEnospcAfterWritingWhatFits) {
  struct Case {
    std::string initial;
    std::uint64_t capacity;
    std::uint64_t offset;
    std::string data;
    int error;
    std::string after;
  } cases[] = {
      {"", 10, 0, "0123456789", 0, "0123456789"},           // exactly full
      {"", 10, 0, "0123456789A", ENOSPC, "0123456789"},     // one byte too many
      {"abc", 5, 3, "defg", ENOSPC, "abcde"},               // what fits is written
      {"abc", 3, 3, "d", ENOSPC, "abc"},                    // full already
      {"abc", 2, 0, "XYZ", 0, "XYZ"},                       // overwriting needs no room
      {"abc", 2, 1, "XYZ", ENOSPC, "aXY"},                  // growing does
      {"", 4, 6, "x", ENOSPC, ""},                          // starts past the capacity
      {"", 0, 0, "", 0, ""},                                // an empty write always works
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.initial + "+" + c.data);
    MemoryFile file("f", bytes(c.initial));
    // The capacity may lie below the current size and cuts nothing off; it limits growth only.
    // With "abc", capacity 2 and "XYZ" at 1, X and Y replace existing bytes, while Z would be a
    // fourth byte and is dropped with ENOSPC.
    file.set_capacity(c.capacity);
    EXPECT_EQ(file.write_at(c.offset, bytes(c.data)).error, c.error);
    EXPECT_EQ(text(file.bytes()), c.after);
  }
}

TEST(MemoryFile, FlushFailsWhenTold) {
  MemoryFile file;
  EXPECT_TRUE(file.flush().ok());
  file.fail_flush(EIO);
  EXPECT_EQ(file.flush().error, EIO);
  // Zero clears the error set before, so flushing works again.
  file.fail_flush(0);
  EXPECT_TRUE(file.flush().ok());
}

TEST(MemoryFile, ClosesOnceAndRefusesUseAfterwards) {
  MemoryFile file("f", bytes("abc"));
  EXPECT_FALSE(file.closed());
  EXPECT_TRUE(file.close().ok());
  EXPECT_TRUE(file.closed());
  // Closing again is harmless and reports success, whereas the other operations below fail with
  // EBADF.
  EXPECT_TRUE(file.close().ok());
  std::uint8_t byte;
  EXPECT_EQ(file.read_at(0, {&byte, 1}).error, EBADF);
  EXPECT_EQ(file.write_at(0, bytes("x")).error, EBADF);
  EXPECT_EQ(file.size().error, EBADF);
  EXPECT_EQ(file.flush().error, EBADF);
  EXPECT_EQ(text(file.bytes()), "abc");  // still there for the test to inspect
}

}  // namespace
}  // namespace pakwash
