// The sender of a message: the sender line, the name taken from it, and
// gateway sender lines.
#include <gtest/gtest.h>

#include <string>

#include "app/rules/sender.h"
#include "app/rules/straddr.h"
#include "app/run/run_context.h"
#include "platform/test_platform.h"
#include "tests/unit/deletion_test_records.h"

namespace pakwash {
namespace {

using testing::bytes_of;
using testing::message;
using testing::TestRecord;

class SenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run.net_names.GetNum("WWIVnet", 1);
    run.net_names.GetNum("WWIVLink", 1);
  }

  Sender sender_of(const tools::PacketRecord& r) {
    TestRecord record(r);
    Sender s;
    s.name = "left over";
    EXPECT_EQ(GetUserAddr(run, *record, s), 1);
    return s;
  }

  TestPlatform platform;
  RunContext run{platform, Dialect::Dos};  // the network processed, and the list of network names
};

net_header_rec of_type(std::uint16_t main_type) {
  net_header_rec h;
  h.main_type = main_type;
  return h;
}

std::string line_of(std::uint16_t main_type, const std::string& body) {
  std::string line = "left over";
  GetUserNameLine(of_type(main_type), bytes_of(body), line);
  return line;
}

TEST_F(SenderTest, SenderLineOfEachKindOfBody) {
  using namespace std::string_literals;
  const struct {
    const char* what;
    std::uint16_t main_type;
    std::string body;
    std::string expected;
  } cases[] = {
      {"email", 2, "Title\0Joe #1 @2\r\ntext"s, "Joe #1 @2"},
      {"post", 3, "Title\0Joe #1 @2\r\n"s, "Joe #1 @2"},
      {"pre-post", 5, "Title\0Joe\r\n"s, "Joe"},
      {"email by name: the addressee first", 7, "SYSOP\0Title\0Joe #1 @2\r\n"s, "Joe #1 @2"},
      {"alpha subtype: the subtype first", 26, "ANSIART\0Title\0Joe #1 @2\r\n"s, "Joe #1 @2"},
      {"ends at LF", 3, "T\0Joe\ntext"s, "Joe"},
      {"ends at NUL", 3, "T\0Joe\0text"s, "Joe"},
      {"ends with the body", 3, "T\0Joe"s, "Joe"},
      {"colour codes go", 3,
       "T\0\x03"
       "5J\x03"
       "1oe #1 @2\r\n"s,
       "Joe #1 @2"},
      {"no NUL after the title", 3, "Title only"s, ""},
      {"type 26 without its title", 26, "ANSIART\0Title"s, ""},
      {"file", 4, "T\0Joe\r\n"s, ""},
      {"SSM", 15, "T\0Joe\r\n"s, ""},
      {"net info", 1, "T\0Joe\r\n"s, ""},
      {"deleted", 65535, "T\0Joe\r\n"s, ""},
      {"empty body", 3, ""s, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(line_of(c.main_type, c.body), c.expected);
  }
}

TEST_F(SenderTest, SenderLineIsLookedForInTheFirst500BytesAndKept100Characters) {
  const std::string title(480, 't');
  // 480 + NUL + 19 characters reach byte 500.
  EXPECT_EQ(line_of(3, title + std::string(1, '\0') + std::string(19, 'a') + "bcd\r\n"), std::string(19, 'a'));
  EXPECT_EQ(line_of(3, std::string(500, 't') + std::string(1, '\0') + "Joe\r\n"), "");
  EXPECT_EQ(line_of(3, std::string("T\0", 2) + std::string(120, 'x') + "\r\n"), std::string(100, 'x'));
}

TEST_F(SenderTest, NameFromTheSenderLine) {
  const struct {
    std::string line;
    std::string expected;
  } cases[] = {
      {"DORN WEXLEY #12 @3456", "DORN WEXLEY"},
      {"DORN WEXLEY #12 @3456 [SysOp]", "DORN WEXLEY"},
      {"Joe @3456", "Joe"},
      {"Joe@3456", "Joe"},
      {"Joe  #  12  @1", "Joe"},
      {"Joe#12@1", "Joe"},
      {"Joe 42 @1", "Joe 42"},  // digits without "#" stay; trailing blanks go
      {"#12 @1", "#12"},        // the first character always stays
      {"  #12 @1", " "},
      {"Joe #12", "Joe #12"},  // without "@" the whole line, untidied
      {"Joe #12   ", "Joe #12   "},
      {"@1", ""},
      {"\x03"
       "1Jo\x03"
       "2e #5 @1",
       "Joe"},
      {"  Joe #5 @1", "  Joe"},  // leading blanks are for matching to take off
      {std::string(45, 'n') + " @1", std::string(41, 'n')},
      // Ended at the 41-character limit: no tidying, though "@" follows.
      {std::string(38, 'n') + " #1@1", std::string(38, 'n') + " #1"},
      {std::string(37, 'n') + " #1@1", std::string(37, 'n')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(sender_of(message(3, 0, 5, 6, c.line)).name, c.expected);
  }
}

TEST_F(SenderTest, NumbersComeFromTheHeaderAndTheNetworkBeingProcessed) {
  run.ActiveNetwork = 1;
  const Sender s = sender_of(message(2, 0, 12, 3456, "DORN WEXLEY #99 @1"));
  EXPECT_EQ(s.user, 12);
  EXPECT_EQ(s.system, 3456);
  EXPECT_EQ(s.network, 1);
  // A type without a text has no name; the header's numbers stand.
  tools::PacketRecord file = message(4, 0, 7, 8, "Joe #7 @8");
  const Sender f = sender_of(file);
  EXPECT_EQ(f.name, "");
  EXPECT_EQ(f.user, 7);
  EXPECT_EQ(f.system, 8);
}

TEST_F(SenderTest, GatewaySenderLines) {
  const struct {
    std::string line;
    int result;
    std::uint16_t user, system, network;
    std::string name;
  } cases[] = {
      {"``Ann Marsh`` WWIVLink #17 AT 4000", 1, 17, 4000, 1, "Ann Marsh"},
      {"``Ann Marsh``   wwivlink #17 AT 4000", 1, 17, 4000, 1, "Ann Marsh"},
      {"``Ann Marsh`` #17 AT 4000", 1, 17, 4000, kAnyAddress, "Ann Marsh"},  // no network named
      {"``Ann``#17 AT 4000", 1, 17, 4000, kAnyAddress, "Ann"},
      {"``Ann`` WWIVLink #17", 1, 17, 9, 1, "Ann"},       // no system: the caller's stays
      {"``Ann`` WWIVLink #x AT 5", 1, 8, 9, 1, "Ann"},    // no number at all
      {"``Ann`` WWIVLink #17 at 5", 1, 17, 9, 1, "Ann"},  // AT in capitals only
      {"``Ann`` WWIVLink #17AT5", 1, 17, 5, 1, "Ann"},
      {"``Ann`` WWIVLink # 70000 AT -1", 1, 4464, 65535, 1, "Ann"},
      {"``Ann`` WWIVLink", 1, 8, 9, 1, "Ann"},           // no "#": the name runs to the end
      {"``Ann`` WWIV Link #1 AT 2", 1, 1, 2, 1, "Ann"},  // blanks inside the name are dropped
      {"`x``Ann``WWIVLink #1 AT 2", 1, 1, 2, 1, "Ann"},  // before the opening pair: ignored
      {"``Ann", 1, 8, 9, kAnyAddress, "Ann"},            // a name never closed runs to the end
      {"`Ann`", 1, 8, 9, kAnyAddress, ""},
      {"", 0, 8, 9, kAnyAddress, ""},
      {"``" + std::string(50, 'n') + "`` WWIVLink #1 AT 2", 1, 1, 2, 1, std::string(41, 'n')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::uint16_t user = 8, system = 9, network = 3;
    std::string name;
    EXPECT_EQ(ParseGatedAddr(run.net_names, c.line, user, system, network, name), c.result);
    EXPECT_EQ(user, c.user);
    EXPECT_EQ(system, c.system);
    EXPECT_EQ(network, c.network);
    EXPECT_EQ(name, c.name);
  }
}

TEST_F(SenderTest, GatewayLineOnlyFromUserZero) {
  const Sender gated = sender_of(message(2, 0, 0, 4000, "``Ann Marsh`` WWIVLink #17 AT 4001"));
  EXPECT_EQ(gated.name, "Ann Marsh");
  EXPECT_EQ(gated.user, 17);
  EXPECT_EQ(gated.system, 4001);
  EXPECT_EQ(gated.network, 1);
  const Sender local = sender_of(message(2, 0, 3, 4000, "``Ann Marsh`` WWIVLink #17 AT 4001"));
  EXPECT_EQ(local.name, "``Ann Marsh`` WWIVLink #17 AT 4001");
  EXPECT_EQ(local.network, 0);
}

TEST_F(SenderTest, UnknownGatewayNetworkIsMatchedByAPatternNamingIt) {
  // The pattern comes first: its network joins the list, and the gateway
  // line naming it later gets the same number.
  UserAddressRec pattern;
  Str2uar(run.net_names, "*@*.Internet", pattern);
  Sender s = sender_of(message(2, 0, 0, 1, "``Ann`` Internet #0 AT 5"));
  EXPECT_EQ(s.network, pattern.network);
  EXPECT_EQ(uarmatch(pattern, s.user, s.system, s.network, s.name), 1);
  // The other way round: the gateway line names it first.
  s = sender_of(message(2, 0, 0, 1, "``Bob`` FidoNet #3 AT 7"));
  const std::uint16_t fido = s.network;
  EXPECT_STREQ(run.net_names.Get(fido), "FidoNet");
  EXPECT_EQ(MatchAddress(run.net_names, "\"bob\"@7.fidonet", s.user, s.system, s.network, s.name), 1);
  EXPECT_EQ(MatchAddress(run.net_names, "\"bob\"@7.WWIVnet", s.user, s.system, s.network, s.name), 0);
}

TEST_F(SenderTest, OverlongGatewayNetworkNameIsCut) {
  std::uint16_t user = 0, system = 0, network = 0;
  std::string name;
  ParseGatedAddr(run.net_names, "``Ann`` " + std::string(30, 'g') + " #1 AT 2", user, system, network, name);
  EXPECT_STREQ(run.net_names.Get(network), std::string(19, 'g').c_str());
}

}  // namespace
}  // namespace pakwash
