// Copy mode end to end: both executables strip a packet in a temporary BBS
// tree; the new packet, the log and the check file are compared byte for byte.
#include <gtest/gtest.h>

#include "app/packet/packet.h"
#include "app/rules/type_list.h"
#include "tests/e2e/bbs_fixture.h"

namespace pakwash::testing {
namespace {

using tools::PacketRecord;

const std::string kDirty =
    "\x1b[1;33mHello\x07 from wwiv\r\n\x04"
    "1The Pit BBS\r\n";
const std::string kClean = "Hello from WWIV\r\n";

PacketRecord message(std::uint16_t main_type, std::uint16_t minor_type, const std::string& prefix,
                     const std::string& text, const std::string& sender = "Joe #5 @1234") {
  PacketRecord r = tools::text_record(main_type, minor_type, 5, 1234, tools::text_body(prefix, "Title", sender, text));
  if (main_type != 2) r.systems = {1, 2};
  return r;
}

PacketRecord ssm(const std::string& text) {
  PacketRecord r = tools::text_record(15, 0, 5, 1234, text);
  r.systems = {1, 2};
  return r;
}

class CopyModeE2E : public BbsTest {};

TEST_P(CopyModeE2E, DefaultProfileLeavesEmailAloneAndStripsPosts) {
  // Without wwiv.ini the default section is created: strip=tag bell ansi
  // (with FIXWWIV) and nostrip=26/ANSIART 2 3/2370.WWIVnet.
  const std::vector<PacketRecord> records = {
      message(2, 0, "", kDirty),             // email
      message(3, 0, "", kDirty),             // post
      message(3, 2370, "", kDirty),          // the subtype nostrip names on this network
      message(26, 0, "ANSIART", kDirty),     // the alpha subtype nostrip names
      message(26, 0, "GENCHAT", kDirty),     // another alpha subtype
      ssm("Your message was read\x07\r\n"),  // stripped as plain text
  };
  std::vector<PacketRecord> expected = records;
  expected[1] = message(3, 0, "", kClean);
  expected[4] = message(26, 0, "GENCHAT", kClean);
  expected[5] = ssm("Your message was read\r\n");

  tools::TreeOptions options;
  options.records = records;
  make_tree(options);
  const CommandResult r = run({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(bytes("net/LOCAL.NET"), tools::encode_packet(expected));
  EXPECT_FALSE(exists("net/check.net")) << "nothing was deleted";
}

TEST_P(CopyModeE2E, ALongUnchangedStartIsCarriedIntoTheNewPacketByteForByte) {
  // Some megabytes of email, which the default profile leaves alone, before
  // the first post it strips: that start goes into the new packet as one
  // range, copied inside the system where the file system offers it.
  std::vector<PacketRecord> records;
  for (int i = 0; i < 1500; ++i)
    records.push_back(message(2, 0, "", "mail " + std::to_string(i) + " " + std::string(1800, 'a' + i % 26) + "\r\n"));
  records.push_back(message(3, 0, "", kDirty));
  records.push_back(message(2, 0, "", "last\r\n"));
  std::vector<PacketRecord> expected = records;
  expected[1500] = message(3, 0, "", kClean);

  tools::TreeOptions options;
  options.records = records;
  make_tree(options);
  const CommandResult r = run({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(bytes("net/LOCAL.NET"), tools::encode_packet(expected));
}

TEST_P(CopyModeE2E, LogNamesTheMessagesThatLostAnsiOrTagBytes) {
  const std::vector<PacketRecord> records = {
      message(3, 0, "", kDirty),
      message(3, 0, "",
              "bell\x07 and \x04"
              "0R1234\r\n"),                // only bells and a path line: no "From" line
      message(3, 0, "", "plain wwiv\r\n"),  // same length: no "From" line
  };
  tools::TreeOptions options;
  options.ini = ini_section("pakwash", {"version=2.14", "strip=tag bell ansi path", "logfile=pakwash.log"});
  options.records = records;
  make_tree(options);
  const CommandResult r = run({});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string log = text("net/pakwash.log");
  const std::string from = "From     5@1234  type     3/0     ans=6        tag=15      \r\n";
  const std::string summary = "Deleted   0 msgs (       0b)      ans=6        tag=15       path=9       \r\n\r\n";
  const std::size_t at = log.find("From ");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.substr(at), from + summary);
}

TEST_P(CopyModeE2E, EvilTitleSendsTheRecordUnstrippedToTheCheckFile) {
  const PacketRecord kept = message(3, 0, "", kDirty);
  const PacketRecord evil = message(3, 0, "", kDirty, "Joe #5 @1234 [Lamer]");
  const PacketRecord titled = message(3, 0, "", kDirty, "Ann #6 @1234 [SysOp]");
  tools::TreeOptions options;
  options.ini = ini_section("pakwash", {"version=2.14", "strip=tag bell ansi usertitle", "usertitles.evil=lamer"});
  options.records = {kept, evil, titled};
  make_tree(options);
  const CommandResult r = run({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(bytes("net/check.net"), tools::encode_record(evil));
  const std::vector<PacketRecord> expected = {message(3, 0, "", kClean), message(3, 0, "", kClean, "Ann #6 @1234")};
  EXPECT_EQ(bytes("net/LOCAL.NET"), tools::encode_packet(expected));
}

// WWIV 5 threads replies and finds duplicates by its Ctrl-D "0" control
// lines: path stripping takes the route lines and leaves those, and the
// summary's path count counts only what went.
TEST_P(CopyModeE2E, PathStrippingKeepsWwiv5ControlLinesAndTakesTheRoute) {
  const std::string route =
      "\x04"
      "0R1234 2345\r\n";  // 14 bytes
  const std::string first =
      "\x04"
      "0MSGID: 1234.5678\r\n\x04"
      "0PID: WWIV 5.7\r\n";
  const std::string reply =
      "\x04"
      "0MSGID: 2345.0001\r\n\x04"
      "0REPLY: 1234.5678\r\n";
  const std::vector<PacketRecord> records = {
      message(3, 0, "", first + "First post\r\n" + route),
      message(3, 0, "", reply + "Re: first post\r\n" + route + route),
      message(26, 0, "GENCHAT",
              "\x04"
              "0QWKFrom: joe\r\nText\r\n\x04"
              "0FidoAddr: 1:2/3"),
  };
  const std::vector<PacketRecord> expected = {
      message(3, 0, "", first + "First post\r\n"),
      message(3, 0, "", reply + "Re: first post\r\n"),
      records[2],
  };
  tools::TreeOptions options;
  options.ini = ini_section("pakwash", {"version=2.14", "strip=path", "fixwwiv=no", "logfile=pakwash.log"});
  options.records = records;
  make_tree(options);
  const CommandResult r = run({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(bytes("net/LOCAL.NET"), tools::encode_packet(expected));
  EXPECT_NE(text("net/pakwash.log").find("Deleted   0 msgs (       0b)      ans=0        tag=0        path=42      "),
            std::string::npos)
      << text("net/pakwash.log");
}

INSTANTIATE_TEST_SUITE_P(Builds, CopyModeE2E, ::testing::ValuesIn(kBuilds), build_name);

}  // namespace
}  // namespace pakwash::testing
