/*
 * Checks the text desctype gives for a main and minor message type, and which main types
 * MsgIsTextType counts as text. The table of cases covers known types, the two minor types that
 * change the text of main type 27, and numbers outside the table. A result points into a buffer
 * that belongs to the TypeNames object, so it must be compared or copied before the next call on
 * that object.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/netmisc.h"

namespace pakwash {
namespace {

TEST(MessageTypes, Descriptions) {
  struct Case {
    std::uint16_t main_type, minor_type;
    const char* text;
  } cases[] = {
      {1, 0, "Net Info"},
      {2, 0, "Email"},
      {3, 0, "Post"},
      {4, 0, "File"},
      {5, 0, "Pre-Post"},
      {6, 0, "External"},
      {7, 0, "Email-by-name"},
      {8, 0, "Net Edit"},
      {9, 0, "Sub List"},
      {10, 0, "Extra Data"},
      {11, 0, "Group BBSLIST"},
      {12, 0, "Group CONNECT"},
      {13, 0, "Unused"},
      {14, 0, "Group info"},
      {15, 0, "SSM"},
      {16, 0, "Sub Add Req"},
      {17, 0, "Sub Drop Req"},
      {18, 0, "Sub Add Resp"},
      {19, 0, "Sub Drop Resp"},
      {20, 0, "Sub List Info"},
      {21, 0, "21"},
      {22, 0, "22"},
      {23, 0, "23"},
      {24, 0, "24"},
      {25, 0, "25"},
      {26, 0, "New Post"},
      {27, 0, "New External"},
      // The minor type counts only for main type 27.
      {27, 69, "Trawlkit"},
      {27, 500, "Dropvane"},
      {27, 1, "New External"},
      {27, 68, "New External"},
      {27, 65535, "New External"},
      {26, 69, "New Post"},
      {3, 500, "Post"},
      {13, 7, "Unused"},
      // Around the table.
      {0, 0, "Unknown!"},
      {0, 69, "Unknown!"},
      {28, 0, "Unknown!"},
      {254, 0, "Unknown!"},
      {256, 0, "Unknown!"},
      {65534, 0, "Unknown!"},
      {255, 0, "DELETED"},
      {255, 69, "DELETED"},
      {65535, 7, "DELETED"},
      {65535, 500, "DELETED"},
  };
  TypeNames names;
  // 256 and 65534 sit beside 255 and 65535 in the table to show that the two DELETED numbers are
  // matched whole: a test of the low byte alone would take 65535 for 255.
  for (const Case& c : cases) {
    EXPECT_STREQ(names.desctype(c.main_type, c.minor_type), c.text) << c.main_type << "/" << c.minor_type;
  }
}

TEST(MessageTypes, DescriptionBufferIsReusedByTheNextCall) {
  TypeNames names;
  const char* first = names.desctype(2, 0);
  // The copy must be made before the second call, which overwrites the text first points to.
  const std::string kept = first;
  const char* second = names.desctype(27, 69);
  EXPECT_EQ(first, second);
  EXPECT_EQ(kept, "Email");
  EXPECT_STREQ(first, "Trawlkit");
}

TEST(MessageTypes, TextTypesAreExactlyTheFive) {
  // The counter is wider than 16 bits because a uint16_t would wrap from 65535 to 0 and the loop
  // would not end.
  for (unsigned t = 0; t <= 65535; ++t) {
    const bool text = t == 2 || t == 3 || t == 5 || t == 7 || t == 26;
    ASSERT_EQ(MsgIsTextType(static_cast<std::uint16_t>(t)), text ? 1 : 0) << t;
  }
}

}  // namespace
}  // namespace pakwash
