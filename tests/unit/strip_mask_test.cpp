/*
 * Checks which strip kinds remain for a message once its type, its encoding and the profile's
 * exemption lists have been counted. A test writes the profile first, then passes a mask with
 * header and body to the stripmask helper, which asks the NoStripLists object the test holds. The
 * result is the mask with the exempted bits cleared, or 0 when nothing may be stripped. The body
 * matters for type 26, whose subtype name stands at its start.
 */
#include "app/copy/strip_mask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/rules/type_list.h"
#include "app/run/strip_kinds.h"
#include "tests/support/run_fixture.h"

namespace pakwash {
namespace {

using namespace std::string_literals;

// All nine low bits are set, so each bit missing from a result was taken away by stripmask.
constexpr std::uint16_t kAll = 0x1FF;

net_header_rec of_type(std::uint16_t main_type, std::uint16_t minor_type = 0) {
  net_header_rec h;
  h.main_type = main_type;
  h.minor_type = minor_type;
  return h;
}

// Copies by the string's length, so the NULs between subtype, title and text stay in the body.
std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

class StripMaskTest : public testing::RunFixture {
 protected:
  NoStripLists lists;  // the run's
  std::uint16_t stripmask(std::uint16_t mask, const net_header_rec& header, std::span<const std::uint8_t> body) {
    return lists.stripmask(run, mask, header, body, explanation);
  }
};

// A non-zero encoding gives 0 even for types 3, 15 and 26, which keep the full mask without one.
TEST_F(StripMaskTest, OnlyTextTypesAndType15WithoutEncoding) {
  open_profile("");
  struct Case {
    std::uint16_t main_type;
    std::uint16_t encoding;
    std::uint16_t expected;
  } cases[] = {
      {2, 0, kAll},  {3, 0, kAll},   {5, 0, kAll}, {7, 0, kAll}, {15, 0, kAll},
      {26, 0, kAll}, {0, 0, 0},      {1, 0, 0},    {4, 0, 0},    {6, 0, 0},
      {27, 0, 0},    {0xFFFF, 0, 0}, {3, 1, 0},    {15, 1, 0},   {26, 0x8000, 0},
  };
  const auto body = bytes("ANSIART\0title\0"s);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.main_type << " encoding " << c.encoding);
    net_header_rec h = of_type(c.main_type);
    h.encoding = c.encoding;
    EXPECT_EQ(stripmask(kAll, h, body), c.expected);
  }
}

TEST_F(StripMaskTest, NoStripListsExemptTheirTypes) {
  // "3/7" names minor type 7 of main type 3. A plain type 3 is therefore only in the ANSI list,
  // while 3/7 is in all three lists and loses three bits.
  open_profile("nostrip=26/ANSIART 2\r\nnostripansi=3\r\nnostriptag=5 3/7\r\nnostrippath=7 3/7\r\n");
  struct Case {
    const char* what;
    net_header_rec header;
    std::string body;
    std::uint16_t expected;
  } cases[] = {
      {"nostrip: email", of_type(2), "title\0"s, 0},
      {"nostrip: alpha subtype named", of_type(26), "ansiart\0title\0"s, 0},
      {"other alpha subtype", of_type(26), "GENCHAT\0title\0"s, kAll},
      {"nostripansi", of_type(3), "title\0"s, kAll & ~kStripAnsi},
      {"nostriptag", of_type(5), "title\0"s, kAll & ~kStripTag},
      {"nostrippath", of_type(7), "name\0title\0"s, kAll & ~kStripPath},
      {"three lists at once", of_type(3, 7), "title\0"s, kAll & ~(kStripAnsi | kStripTag | kStripPath)},
      {"in no list", of_type(15), "Your message was read\r\n", kAll},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(stripmask(kAll, c.header, bytes(c.body)), c.expected);
  }
}

TEST_F(StripMaskTest, EmptyListsHoldNothing) {
  open_profile("nostrip=\r\nnostripansi=\r\nnostriptag=\r\nnostrippath=\r\n");
  EXPECT_EQ(stripmask(kAll, of_type(2), bytes("t\0"s)), kAll);
}

TEST_F(StripMaskTest, EachRunReadsItsOwnProfile) {
  open_profile("nostrip=2\r\n");
  EXPECT_EQ(stripmask(kAll, of_type(2), bytes("t\0"s)), 0);
  // With a fresh object nothing from the first profile can count: type 2 is stripped again and
  // type 3 is now exempt.
  lists = NoStripLists{};  // the next run's
  open_profile("nostrip=3\r\n");
  EXPECT_EQ(stripmask(kAll, of_type(2), bytes("t\0"s)), kAll);
  EXPECT_EQ(stripmask(kAll, of_type(3), bytes("t\0"s)), 0);
}

}  // namespace
}  // namespace pakwash
