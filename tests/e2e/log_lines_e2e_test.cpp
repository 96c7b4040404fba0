// The log describes every message that leaves the packet, end to end on both
// executables and in both modes: a Kilt line for the deletion rules, a Word
// line for a ":d" TEXT word, a Title line for a user title that condemns,
// each in the Kilt line's layout, and the message line of each on standard
// error.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/packet/packet.h"
#include "tests/e2e/bbs_fixture.h"
#include "tests/e2e/e2e_helpers.h"

namespace pakwash::testing {
namespace {

PacketRecord post(std::uint16_t user, std::uint16_t system, const std::string& sender, const std::string& text) {
  return tools::text_record(3, 0, user, system, tools::text_body("", "Hello", sender, text));
}

// The line of the log for a message that left, in the Kilt line's layout.
std::string left_line(const char* why, const PacketRecord& record) {
  const Bytes bytes = tools::encode_record(record);
  const net_header_rec h = decode_header(std::span<const std::uint8_t, kHeaderSize>(bytes.data(), kHeaderSize));
  char line[128];
  std::snprintf(line, sizeof line, "%s %5u@%-5u type %5u/%-5u len=%5ub\r\n", why, h.from_user, h.from_system,
                h.main_type, h.minor_type, h.body_length);
  return line;
}

class LogLinesE2E : public BbsTest {};

TEST_P(LogLinesE2E, EveryMessageThatLeavesHasItsLineInBothModes) {
  const std::vector<PacketRecord> records = {
      post(5, 50, "Ann #5 @50", "nothing to see\r\n"),
      post(6, 60, "Bob #6 @60  WAREZ d00d", "hello\r\n"),
      post(7, 70, "Cy #7 @70", "cheap modems for sale here\r\n"),
      post(13, 1313, "Spam #13 @1313", "spam\r\n"),
  };
  struct Case {
    const char* mode;
    const char* strip;
    bool copy;
  };
  for (const Case& c : {Case{"copy mode", "strip=usertitle", true}, Case{"marking mode", "strip=", false}}) {
    SCOPED_TRACE(c.mode);
    TreeOptions options;
    options.ini = ini_section("pakwash", {"version=2.14", c.strip, "fixwwiv=no", "usertitles.evil=WAREZ",
                                          "TEXT.\"for sale\":d=ALL", "13@1313=ALL", "logfile=pakwash.log"});
    options.records = records;
    tools::remove_tree(path("net"));
    make_tree(options);
    const CommandResult r = run({"-s0"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string log = text("net/pakwash.log");
    EXPECT_NE(log.find(left_line("Kilt", records[3])), std::string::npos) << log;
    if (c.copy) {
      EXPECT_NE(log.find(left_line("Title", records[1])), std::string::npos) << log;
      EXPECT_NE(log.find(left_line("Word", records[2])), std::string::npos) << log;
      EXPECT_NE(log.find("Deleted   3 msgs"), std::string::npos) << log;
      EXPECT_NE(r.err.find("Deleted 3/0 from 6@60: user title 'WAREZ d00d'\n"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("7@70 "), std::string::npos) << r.err;  // the word filter's own line
      EXPECT_EQ(records_of(file_in(root_, "net/check.net")).size(), 3u);
    } else {
      // Marking mode runs no copy step: titles and words delete nothing.
      EXPECT_EQ(log.find("Title "), std::string::npos) << log;
      EXPECT_EQ(log.find("Word "), std::string::npos) << log;
      EXPECT_NE(log.find("Deleted   1 msgs"), std::string::npos) << log;
      EXPECT_EQ(r.err.find("user title"), std::string::npos) << r.err;
    }
  }
}

TEST_P(LogLinesE2E, UnderQuietTheLinesStayInTheLogAndOffTheStreams) {
  TreeOptions options;
  options.ini = ini_section("pakwash", {"version=2.14", "strip=usertitle", "usertitles.evil=WAREZ",
                                        "TEXT.\"for sale\":d=ALL", "logfile=pakwash.log"});
  options.records = {post(6, 60, "Bob #6 @60 WAREZ", "hello\r\n"), post(7, 70, "Cy #7 @70", "for sale\r\n")};
  make_tree(options);
  const CommandResult r = run({"-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string log = text("net/pakwash.log");
  EXPECT_NE(log.find(left_line("Title", options.records[0])), std::string::npos) << log;
  EXPECT_NE(log.find(left_line("Word", options.records[1])), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Builds, LogLinesE2E, ::testing::ValuesIn(kBuilds), build_name);

}  // namespace
}  // namespace pakwash::testing
