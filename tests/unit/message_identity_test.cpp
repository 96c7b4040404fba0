// The identity of a message: what makes two records one message, and what
// doesn't, by message-id line and by the fields and body.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "app/rules/message_identity.h"
#include "app/rules/xxh3.h"

namespace pakwash {
namespace {

// Pins which records count as one message, and the exact hash each gets, by three routes: pairs
// that must or must not agree, fixed hashes for bodies of chosen lengths, and random bodies held
// against plain_identity, a slow and simple second reading of the rules. The hash comes from a
// message-id line where there is a usable one, otherwise from five header fields and the body
// without its Ctrl-D lines. Bodies are passed as views that bytes_of makes without a copy, so the
// string must live as long as the view is used.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Sets the five fields that enter an identity. The defaults let a row of the table name only as
// many arguments as it needs to show its difference.
net_header_rec header(std::uint16_t main_type = 3, std::uint16_t minor_type = 1, std::uint16_t user = 5,
                      std::uint16_t system = 100, std::uint32_t date = 1000000) {
  net_header_rec h;
  h.main_type = main_type;
  h.minor_type = minor_type;
  h.from_user = user;
  h.from_system = system;
  h.time_stamp = date;
  return h;
}

// A record as the tables write it. The testing::Message used for a trace further down is
// GoogleTest's own type, not this one.
struct Message {
  net_header_rec header;
  std::string body;
};

MessageIdentity identity(const Message& m) { return message_identity(m.header, bytes_of(m.body)); }

using namespace std::string_literals;
// The s suffix keeps the length of the literal. Without it the string would end at the NUL after
// "Title" and the rest of the body would go untested.
const std::string kBody = "Title\0Joe #5 @100\r\nDate\r\nHello there.\r\n"s;
// The literal is split after \x04 because a hex escape takes in every hex digit that follows, so
// the 1 of the tag line would become part of the escape.
const std::string kTag =
    "\x04"
    "1Sent from The Pit BBS\r\n";

// Text lines with a Ctrl-D line after each, and the same text without them.
std::string interleaved(int lines, bool with_ctrl_d) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    text += "line " + std::to_string(i) + "\r\n";
    // Each Ctrl-D line cuts the text to be kept, so 40 lines leave 40 separate pieces, which must
    // hash like the same text in one stretch.
    if (with_ctrl_d)
      text +=
          "\x04"
          "0R" +
          std::to_string(i) + "\r\n";
  }
  return text;
}
const std::string kPath =
    "\x04"
    "0R1234 2345\r\n";

TEST(MessageIdentity, WhatMakesTwoRecordsOneMessage) {
  // Changes fields that plain_identity leaves out of the hash, such as the addressee and the list
  // count, so the row that uses it must still match a plain header().
  net_header_rec routed = header();
  routed.to_system = 77;
  routed.to_user = 9;
  routed.list_count = 3;
  routed.encoding = 0;
  struct Case {
    const char* name;
    Message a;
    Message b;
    bool same;
  } cases[] = {
      {"the same record", {header(), kBody}, {header(), kBody}, true},
      {"other path lines",
       {header(), kBody + kTag + kPath},
       {header(), kBody + kTag +
                      "\x04"
                      "0R9999\r\n"},
       true},
      {"a path line only on one", {header(), kBody + kPath}, {header(), kBody}, true},
      {"other tag lines",
       {header(), kBody + kTag},
       {header(), kBody + "\x04"
                          "1Via another BBS\r\n"},
       true},
      {"a Ctrl-D line in the middle",
       {header(),
        "A\r\n\x04"
        "2x\r\nB"},
       {header(), "A\r\nB"},
       true},
      {"a Ctrl-D line first",
       {header(),
        "\x04"
        "0R1\r\nB"},
       {header(), "B"},
       true},
      {"a Ctrl-D line with a lone LF",
       {header(),
        "A\n\x04"
        "0R1\nB"},
       {header(), "A\nB"},
       true},
      {"a Ctrl-D line with a lone CR",
       {header(),
        "A\r\x04"
        "0R1\rB"},
       {header(), "A\rB"},
       true},
      {"a Ctrl-D line without an end",
       {header(),
        "A\r\n\x04"
        "0R1"},
       {header(), "A\r\n"},
       true},
      {"another route, addressee and list", {routed, kBody + kPath}, {header(), kBody}, true},
      {"the same id, other text",
       {header(),
        "\x04"
        "0MSGID: 100.abc\r\nOne"},
       {header(4, 2, 9, 9, 9),
        "Two\r\n\x04"
        "0MSGID: 100.abc\r\n"},
       true},
      {"the same id with other blanks",
       {header(),
        "\x04"
        "0MSGID:100.abc \t\r\nX"},
       {header(),
        "\x04"
        "0MSGID:  100.abc\r\nX"},
       true},
      {"another id, the same text",
       {header(),
        "\x04"
        "0MSGID: 100.abc\r\nX"},
       {header(),
        "\x04"
        "0MSGID: 100.abd\r\nX"},
       false},
      {"an id on one only",
       {header(),
        "\x04"
        "0MSGID: 100.abc\r\nX"},
       {header(), "X"},
       false},
      {"only the date differs", {header(3, 1, 5, 100, 1000000), kBody}, {header(3, 1, 5, 100, 1000001), kBody}, false},
      {"only the user differs", {header(3, 1, 5, 100), kBody}, {header(3, 1, 6, 100), kBody}, false},
      {"only the system differs", {header(3, 1, 5, 100), kBody}, {header(3, 1, 5, 101), kBody}, false},
      {"only the main type differs", {header(3, 1), kBody}, {header(2, 1), kBody}, false},
      {"only the minor type differs", {header(3, 1), kBody}, {header(3, 2), kBody}, false},
      {"one byte of text differs", {header(), kBody}, {header(), kBody.substr(0, kBody.size() - 3) + "!\r\n"}, false},
      {"a Ctrl-D inside a line counts",
       {header(),
        "A \x04"
        "0R1\r\nB"},
       {header(),
        "A \x04"
        "0R2\r\nB"},
       false},
      {"a message id inside a line is text",
       {header(),
        "A \x04"
        "0MSGID: 1\r\n"},
       {header(),
        "A \x04"
        "0MSGID: 2\r\n"},
       false},
      {"a blank id is no id",
       {header(),
        "\x04"
        "0MSGID:  \r\nX"},
       {header(), "X"},
       true},
      {"few pieces between Ctrl-D lines", {header(), interleaved(5, true)}, {header(), interleaved(5, false)}, true},
      {"many pieces between Ctrl-D lines", {header(), interleaved(40, true)}, {header(), interleaved(40, false)}, true},
      {"many pieces, one byte differs",
       {header(), interleaved(40, true) + "!"},
       {header(), interleaved(40, false)},
       false},
      {"an empty body and only Ctrl-D lines", {header(), ""}, {header(), kTag + kPath}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the equality itself with the table, so a row can demand that two hashes differ as
    // well as that they agree.
    EXPECT_EQ(identity(c.a).hash == identity(c.b).hash, c.same);
  }
}

// Text of n bytes in lines of 70, the same for the same seed.
std::string text_of(std::size_t n, std::uint32_t seed) {
  std::string t;
  t.reserve(n);
  std::uint32_t x = seed;
  while (t.size() < n) {
    // Unsigned arithmetic wraps at 32 bits by definition, so a seed gives the same text on every
    // platform. The fixed hashes below depend on that.
    x = x * 1664525u + 1013904223u;
    if (t.size() % 71 == 70) {
      t += "\r\n";
    } else {
      // The top byte modulo 95 gives characters from the blank to the tilde (32 to 126), so the
      // text never holds a Ctrl-D or a line end of its own.
      t += static_cast<char>(' ' + (x >> 24) % 95);
    }
  }
  // A CR LF can carry the text one byte past n: for n = 71 the size goes from 70 to 72, and this
  // cuts it back.
  t.resize(n);
  return t;
}

// The identities that histories on disk hold: however the hashing is done,
// a message keeps the identity that an earlier run remembered for it. The
// lengths are those at which XXH3 changes its way through the bytes (up to
// 16, 128, 240, then stripes of 64 in blocks of 1024), each body whole, with
// a path line after it, and split by a Ctrl-D line in its middle.
TEST(MessageIdentity, TheIdentitiesThatHistoriesHold) {
  struct Case {
    std::size_t length;
    const char* whole;
    const char* with_path;
    const char* split;
  } cases[] = {
      {0, "6b84b75d4ea054b6", "c9cc390dcca6bb90", "c9cc390dcca6bb90"},
      {1, "d5fdaaca046a8e17", "3d7eadb4cbedb337", "66b300b01cef5912"},
      {16, "02aaf285c7db7ca4", "f5d0613a9b68baf3", "1c2acb1021b05870"},
      {17, "58583d8f18492fb7", "619a0a9308907c07", "ee5d13a0541639dc"},
      {128, "738f00799e4f3e80", "75e185dcd3f08be4", "74d02e81c44ed1cf"},
      {129, "1b944e45dd045d11", "8504c98ba84845be", "77347b6dc233dc1f"},
      {240, "7ac001d842effa6f", "ded69588a1fa8299", "3706b6d52dd034b8"},
      {241, "dbfb685562ea053e", "ac9f0ff719583659", "15fd1fc31727c358"},
      {1023, "f74ce8a12424bf89", "3e2b96acdd3daa90", "02804b9d5b722ebd"},
      {1024, "db307531894fa4da", "1de44290c8202e82", "5dde54bec92c9288"},
      {1025, "8dbde077d02ce668", "d30470b5fdce978d", "deab720a848f5877"},
      {4103, "d2e0a11e988910f0", "44b27f7dddbc2fdc", "c7d64d27962accb4"},
      {70000, "b5fa16bd7e299fe9", "6b48598f30aa58f7", "09c239e6c9e81652"},
  };
  std::uint32_t seed = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // The seed moves on with each row, from 7 upwards, so the hashes belong to the order of the
    // table. A row put in the middle changes the body, and with it the hashes, of every row after
    // it; a new one belongs at the end.
    const std::string body = text_of(c.length, seed++);
    // The CR LF before the tag line ends the first half and stays in the hashed text; only the tag
    // line drops out. For length 0 this leaves just CR LF, as the path-line variant does, which is
    // why the first row has the same hash twice.
    const std::string split = body.substr(0, body.size() / 2) +
                              "\r\n\x04"
                              "1tag\r\n" +
                              body.substr(body.size() / 2);
    // Both ways of hashing must give the same stored values, or a history written by one would not
    // be recognised by the other. One hasher takes all three bodies, so nothing of one may leak
    // into the next.
    for (const bool one_pass : {true, false}) {
      SCOPED_TRACE(one_pass ? "in one pass" : "in turn");
      IdentityHasher hasher(one_pass);
      EXPECT_EQ(identity_text(hasher.identity(header(), bytes_of(body)).hash), c.whole);
      EXPECT_EQ(identity_text(hasher.identity(header(), bytes_of(body + "\r\n" + kPath)).hash), c.with_path);
      EXPECT_EQ(identity_text(hasher.identity(header(), bytes_of(split)).hash), c.split);
    }
  }
  // The id line stands between two lines of text and has a blank at its end. Neither the text nor
  // that blank enters the hash.
  const MessageIdentity by_id = identity({header(),
                                          "Text\r\n\x04"
                                          "0MSGID: 1234.5678 \r\nmore"});
  EXPECT_TRUE(by_id.from_msgid);
  EXPECT_EQ(identity_text(by_id.hash), "75df12ef2836b412");
}

// What an identity is, said plainly: the first message-id line's id, or the
// fields and the body with its Ctrl-D lines taken out, joined and hashed in
// one call. Bodies of every shape the hashing treats apart (short, long,
// text after the Ctrl-D lines, many pieces, a message-id line before or
// after the text, lines ending in CR LF, LF or CR) must come out as it says.
std::uint64_t plain_identity(const net_header_rec& h, const std::string& body) {
  std::string kept;
  std::size_t at = 0;
  while (at < body.size()) {
    std::size_t end = at;
    while (end < body.size() && body[end] != '\r' && body[end] != '\n') ++end;
    // CR LF counts as one line end of two bytes, a lone CR or LF as one: in "A\r\nB" end moves
    // from 1 to 3. The look at the next byte is made only when there is one.
    if (end < body.size()) end += body[end] == '\r' && end + 1 < body.size() && body[end + 1] == '\n' ? 2 : 1;
    const std::string line = body.substr(at, end - at);
    // A line holds at least its line end or one byte of text, so line[0] exists. Only a Ctrl-D in
    // this first place takes a line out; one further in is text.
    if (line[0] != '\x04') {
      kept += line;
    } else if (line.rfind("\x04"
                          "0MSGID:",
                          0) == 0) {
      // Eight bytes are skipped: the Ctrl-D, the 0 and the six of "MSGID:". Blanks then go from
      // both ends, and the line end with them.
      std::string id = line.substr(8);
      while (!id.empty() && std::string(" \t\r\n").find(id.back()) != std::string::npos) id.pop_back();
      while (!id.empty() && (id[0] == ' ' || id[0] == '\t')) id.erase(0, 1);
      // An id of blanks alone doesn't count: the line is dropped like other Ctrl-D lines and the
      // search goes on to the next one.
      if (!id.empty()) {
        // The seed is the hash of an M, while the fields below begin with an F, which keeps an id
        // apart from a body of the same bytes. The header plays no part here, so one id under two
        // different headers is one message.
        const std::uint8_t m = 'M';
        return XXH3_64bits_withSeed(id.data(), id.size(), XXH3_64bits(&m, 1));
      }
    }
    at = end;
  }
  // Thirteen bytes: the F, four fields of two bytes and the date in four. They are laid down by
  // shifts, low byte first, so the result doesn't hang on the byte order of the machine. A date of
  // 1000000 (0xF4240) becomes 40 42 0F 00 in hex at places 9 to 12.
  std::uint8_t fields[13] = {'F'};
  for (int i = 0; i < 2; ++i) {
    fields[1 + i] = static_cast<std::uint8_t>(h.from_user >> (8 * i));
    fields[3 + i] = static_cast<std::uint8_t>(h.from_system >> (8 * i));
    fields[5 + i] = static_cast<std::uint8_t>(h.main_type >> (8 * i));
    fields[7 + i] = static_cast<std::uint8_t>(h.minor_type >> (8 * i));
  }
  for (int i = 0; i < 4; ++i) fields[9 + i] = static_cast<std::uint8_t>(h.time_stamp >> (8 * i));
  return XXH3_64bits_withSeed(kept.data(), kept.size(), XXH3_64bits(fields, sizeof fields));
}

TEST(MessageIdentity, AsAPlainReadingSaysForBodiesOfEveryShape) {
  // A fixed seed makes each run try the same 3000 bodies, so a round that fails can be found again
  // by its number.
  std::mt19937 random(2027);
  const char* ends[] = {"\r\n", "\n", "\r"};
  IdentityHasher hasher;                       // one for all, as the filter has it
  IdentityHasher in_turn(/*one_pass=*/false);  // as on a processor without AVX2
  for (int round = 0; round < 3000; ++round) {
    std::string body;
    const int lines = static_cast<int>(random() % 40);
    const bool msgid = random() % 8 == 0;
    // From this line on two lines in three begin with a Ctrl-D, before it one in ten. The + 1
    // allows a body without such a tail and avoids a division by zero when there are no lines.
    const int tail_from = static_cast<int>(random() % (lines + 1));
    for (int i = 0; i < lines; ++i) {
      const std::size_t length = random() % 6 == 0 ? random() % 400 : random() % 80;
      std::string line;
      const bool ctrl_d = i >= tail_from ? random() % 3 != 0 : random() % 10 == 0;
      if (ctrl_d)
        line = msgid && random() % 3 == 0 ? "\x04"
                                            "0MSGID: "
                                          : "\x04"
                                            "0R";
      for (std::size_t k = 0; k < length; ++k) {
        const std::uint32_t r = random() % 100;
        // About one byte in a hundred is a Ctrl-D, wherever it falls. At the start of an ordinary
        // line it turns that line into one to be left out, which both readings must see alike.
        line += r == 0 ? '\x04' : static_cast<char>(' ' + r % 90);
      }
      body += line + ends[random() % 3];
    }
    // Takes off the last byte in about a quarter of the bodies: a final CR LF becomes a lone CR,
    // and a final single CR or LF leaves a line without an end.
    if (random() % 4 == 0 && !body.empty()) body.pop_back();
    // The round goes into the minor type and the date, so the seed made from the fields changes
    // each time too.
    const net_header_rec h = header(3, static_cast<std::uint16_t>(round), 5, 100, 1000000 + round);
    SCOPED_TRACE(testing::Message() << "round " << round << ", " << body.size() << " bytes");
    ASSERT_EQ(hasher.identity(h, bytes_of(body)).hash, plain_identity(h, body));
    ASSERT_EQ(in_turn.identity(h, bytes_of(body)).hash, plain_identity(h, body));
    ASSERT_EQ(message_identity(h, bytes_of(body)).hash, plain_identity(h, body));
  }
}

TEST(MessageIdentity, TheMessageIdLineDecidesWhenThereIsOne) {
  // The rows settle which line counts: the first with an id that isn't blank, with the digit 0 and
  // capital letters. A blank first id gives way to the second, while "1MSGID:" and "0msgid:" are
  // no id lines.
  struct Case {
    std::string body;
    std::string id;
    bool from_msgid;
  } cases[] = {
      {"\x04"
       "0MSGID: 1234.5678\r\nText",
       "1234.5678", true},
      {"Text\r\n\x04"
       "0MSGID:\tx y \r\n",
       "x y", true},
      {"Text\r\n\x04"
       "0MSGID: last",
       "last", true},
      {"\x04"
       "0MSGID:\r\n\x04"
       "0MSGID: second\r\n",
       "second", true},
      {"\x04"
       "0MSGID: first\r\n\x04"
       "0MSGID: second\r\n",
       "first", true},
      {"\x04"
       "1MSGID: tag\r\n",
       "", false},
      {"\x04"
       "0msgid: lower\r\n",
       "", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(message_id_of(bytes_of(c.body)), c.id);
    EXPECT_EQ(identity({header(), c.body}).from_msgid, c.from_msgid);
  }
}

TEST(MessageIdentity, TheTextTypes) {
  // Tries every 16-bit type. The counter is an int because a std::uint16_t would wrap to 0 after
  // 65535 and the loop would not end.
  for (int type = 0; type < 65536; ++type) {
    const bool text = type == 2 || type == 3 || type == 5 || type == 7 || type == 26;
    ASSERT_EQ(has_identity(static_cast<std::uint16_t>(type)), text) << type;
  }
}

TEST(MessageIdentity, ShownAsSixteenHexDigits) {
  // Leading zeros are kept and letters are lower case, the form in which the table of fixed hashes
  // is written.
  EXPECT_EQ(identity_text(0), "0000000000000000");
  EXPECT_EQ(identity_text(0x0123456789ABCDEFull), "0123456789abcdef");
}

}  // namespace
}  // namespace pakwash
