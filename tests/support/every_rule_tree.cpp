/*
 * Builds a matching pair of test inputs, a profile text and a binary packet, so that a run over
 * one meets the rules in the other. The profile is two sections made from one shared rule table,
 * with the stripping, title and word rules added to the first alone. The packet starts as a list
 * of records in a fixed order, which are then adjusted by position, stamped and encoded, and ends
 * in a truncated record. Rules and records depend on each other: a changed address, type or name
 * in one table needs its counterpart changed too.
 */
#include "tests/support/every_rule_tree.h"

namespace pakwash::testing {

namespace {

using tools::PacketRecord;
using tools::text_body;
using tools::text_record;

// Both sections get these lines, so an edit here changes both modes. Order counts within a line
// and between lines: user 2 at system 1 matches *@1 and then !2@1, so gooduser does not protect
// that record from allusers=5. The two postto lines for HANDLED put the declining handler first,
// so that the second one gets its turn.
const char* const kRules[] = {
    "logfile=pakwash.log",
    "outfile=check.net",
    // address lines: a number, a quoted name, a prefix name, a wildcard
    // system, a gateway name on a network of its own
    "10@200=2",
    "\"Mary Quill\"@*=3 !3/12750",
    "\"Spam\"*@*=3",
    "*@4567=26/SPAMSUB",
    "\"Jim Smith\"@*.Internet=2",
    "allusers=5 3/2370.WWIVnet 65535",
    "gooduser=1@1 *@1 !2@1",
    "mailto.\"Sysop\"=takeit",
    "postto.\"HANDLED\"=declines",
    "postto.\"HANDLED\"=takeit",
    "mailto.\"Nobody\"=declines",
};

// The no-strip lists are paired with records that hold more than the spared item. The type 7
// record from 56@416 has both a 0R line and a tag line, while nostrippath=7 spares only the path.
const char* const kCopying[] = {
    "strip=ansi tag bell path hicolor usertitle hiascii ansitag",
    "fixwwiv=yes",
    "goodcolors=09AZ",
    "nostrip=4 3/12750",
    "nostripansi=26/ANSIART",
    "nostriptag=2",
    "nostrippath=7",
    "usertitles.good=SYSOP",
    "usertitles.evil=WAREZ;LAMER",
    "TEXT.\"darn\"=ALL",
    "TEXT.\"spam\":d=3 26",
};

std::string section(const std::string& name, bool copying) {
  std::string text = "[" + name + "]\r\nversion=2.14\r\n";
  // Written out as empty and "no", so this section states its settings instead of relying on
  // defaults.
  if (!copying) text += "strip=\r\nfixwwiv=no\r\n";
  for (const char* line : kRules) text += std::string(line) + "\r\n";
  if (copying) {
    for (const char* line : kCopying) text += std::string(line) + "\r\n";
  }
  return text;
}

// The prefix carries the subtype or addressee name that rules such as 26/SPAMSUB and mailto match;
// it is empty where no such name is needed. Records without a title and sender call text_record
// directly.
PacketRecord message(std::uint16_t main, std::uint16_t minor, std::uint16_t user, std::uint16_t system,
                     const std::string& prefix, const std::string& sender, const std::string& text) {
  return text_record(main, minor, user, system, text_body(prefix, "Title", sender, text));
}

}  // namespace

std::string every_rule_ini() { return section("pakwash", true) + "\r\n" + section("pakwash-2", false); }

// Order matters, since later steps pick records by index. Literals are split after \x03 and \x04
// because a hex escape takes in every hex digit that follows: "\x03a" would be one character.
std::vector<PacketRecord> every_rule_records() {
  std::vector<PacketRecord> records = {
      message(2, 0, 10, 200, "", "Joe #10 @200", "deleted by its address line\r\n"),
      message(3, 0, 10, 200, "", "Joe #10 @200", "its address line does not list 3\r\n"),
      message(3, 0, 20, 999, "", "Mary Quill #20 @999", "deleted by name\r\n"),
      message(3, 12750, 20, 999, "", "Mary Quill #20 @999", "the exception keeps it\r\n"),
      message(3, 0, 21, 998, "", "Spammer Joe #21 @998", "deleted by a name prefix\r\n"),
      message(5, 0, 30, 300, "", "Ann #30 @300", "deleted by allusers\r\n"),
      message(5, 0, 1, 1, "", "Sysop #1 @1", "gooduser protects it\r\n"),
      message(5, 0, 2, 1, "", "Co #2 @1", "the last gooduser entry that matches has !\r\n"),
      message(3, 2370, 31, 301, "", "Bob #31 @301", "allusers on this network\r\n"),
      message(26, 0, 40, 4567, "SPAMSUB", "Sub Joe #40 @4567", "deleted by subtype name\r\n"),
      message(7, 0, 41, 401, "Sysop", "Mail Joe #41 @401", "taken by a handler\r\n"),
      message(26, 0, 42, 402, "HANDLED", "Post Joe #42 @402", "the second handler takes it\r\n"),
      message(7, 0, 43, 403, "Nobody", "Mail Ann #43 @403", "declined, then stripped\a\r\n"),
      message(3, 0, 44, 404, "", "Word Joe #44 @404", "darn it, DARN it\r\n"),
      message(3, 0, 45, 405, "", "Word Ann #45 @405", "buy spam now\r\n"),
      message(3, 0, 46, 406, "", "Kid #46 @406 [WAREZ Kid]", "evil title\r\n"),
      message(3, 0, 47, 407, "", "Ann #47 @407 [Co-Sysop]", "good title\r\n"),
      message(3, 0, 48, 408, "", "Bob #48 @408 [Elite]", "title removed\r\n"),
      message(3, 0, 49, 409, "", "Strip Joe #49 @409",
              "\x1b[1;33mHello\x1b[0m \x03"
              "a bad \x03"
              "1 good\a wWiV caf\x82\r\n"
              "\x04"
              "0R1234 2345\r\n"
              "\x04"
              "1Sent from The Pit\r\n"),
      message(3, 0, 50, 410, "", "Tag Joe #50 @410",
              "text\r\n\x04"
              "1tag \x1b[1mansi\x1b[0m\r\nmore\r\n"),
      text_record(4, 0, 51, 411,
                  std::string("\x1b[1mbinary\a\x04"
                              "1",
                              10)),
      message(2, 0, 52, 412, "", "Coded #52 @412", "\x1b[1mencoded\a\r\n"),
      text_record(15, 0, 53, 413, "Read by Sysop\a\x1b[1m\r\n"),
      message(2, 0, 0, 414, "", "``Jim Smith`` Internet #0 AT 0", "through a gateway\r\n"),
      message(26, 0, 55, 415, "ANSIART", "Art Joe #55 @415",
              "\x1b[1;31mart\x1b[0m\r\n\x04"
              "1tag\r\n"),
      message(7, 0, 56, 416, "Somebody", "Path Joe #56 @416",
              "text\r\n\x04"
              "0R1 2 3\r\n\x04"
              "1tag\r\n"),
      message(2, 0, 57, 417, "", "Mail Joe #57 @417",
              "text\r\n\x04"
              "0R1 2\r\n\x04"
              "1tag\r\n"),
      message(2, 0, 61, 421, "", "Ansi Tag #61 @421",
              "text\r\n\x04"
              "1tag \x1b[1mansi\x1b[0m\r\nmore\r\n"),
  };
  // Index 21 is the record from 52@412. Inserting or removing a record above it means changing
  // this number.
  records[21].header.encoding = 1;
  PacketRecord marked = message(3, 0, 58, 418, "", "Gone Joe #58 @418", "deleted earlier\r\n");
  // Set after building, so the body is that of an ordinary type 3 message and only the header
  // carries the mark.
  marked.header.main_type = 0xFFFF;
  records.push_back(marked);
  records.push_back(message(3, 0, 59, 419, "", "Plain Joe #59 @419", "kept as it is\r\n"));
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Runs after the last push_back, so the marked and plain records are stamped too: 1000 to 1029
    // for the 30 records, no two alike.
    records[i].header.time_stamp = static_cast<std::uint32_t>(1000 + i);
    // Every third record gets a system list, from {1, 7} at index 0 to {28, 7} at index 27, so the
    // packet mixes records with and without one.
    if (i % 3 == 0) records[i].systems = {static_cast<std::uint16_t>(i + 1), 7};
  }
  return records;
}

std::vector<std::uint8_t> every_rule_packet() {
  std::vector<std::uint8_t> packet = tools::encode_packet(every_rule_records());
  std::vector<std::uint8_t> cut = tools::encode_record(message(3, 0, 60, 420, "", "Cut Joe #60 @420", "cut short\r\n"));
  // The header was encoded for the full text, so it promises five bytes more than follow. This
  // record has to stay last, as anything appended would fill the gap.
  cut.resize(cut.size() - 5);
  packet.insert(packet.end(), cut.begin(), cut.end());
  return packet;
}

}  // namespace pakwash::testing
