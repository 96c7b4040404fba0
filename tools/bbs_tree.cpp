/*
 * Builds sample bulletin board data: packet records, the binary and JSON forms of the
 * configuration and network list, and whole directory trees holding them. Message bodies are put
 * together from fixed phrase tables by a small seeded generator, or spelled out in full for the
 * WWIV 5 samples. text_body() and text_record() turn the pieces into records, the encode functions
 * turn settings into file contents, and the tree writers create the directories and store
 * everything with write_file(). Each random draw moves the generator's state, so adding, dropping
 * or moving one changes all that is generated after it.
 */
#include "tools/bbs_tree.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace pakwash::tools {

namespace fs = std::filesystem;

// The title and a prefix each end in a NUL, and the sender line ends in CR LF. With prefix "CHAT",
// title "Hi", sender "Joe #1 @20" and text "x" the body is CHAT, NUL, Hi, NUL, Joe #1 @20, CR LF,
// x. An empty prefix leaves out its NUL as well, otherwise the title would become the second
// field.
std::string text_body(const std::string& prefix, const std::string& title, const std::string& sender_line,
                      const std::string& text) {
  std::string body;
  if (!prefix.empty()) {
    body += prefix;
    body += '\0';
  }
  body += title;
  body += '\0';
  body += sender_line;
  body += "\r\n";
  body += text;
  return body;
}

// Addresses the record to system 1, and to user 1 only for main type 2; callers that want another
// user overwrite the header afterwards. The list of destination systems is also left to the
// caller. The time stamp is a constant, so the record depends on the arguments alone.
PacketRecord text_record(std::uint16_t main_type, std::uint16_t minor_type, std::uint16_t from_user,
                         std::uint16_t from_system, const std::string& body) {
  PacketRecord r;
  r.header.to_system = 1;
  r.header.to_user = main_type == 2 ? 1 : 0;
  r.header.from_system = from_system;
  r.header.from_user = from_user;
  r.header.main_type = main_type;
  r.header.minor_type = minor_type;
  r.header.time_stamp = 0x63A1B2C3;
  r.body = body;
  return r;
}

namespace {

// Copies at most field - 1 bytes and writes no terminator, so the buffer must be zero-filled
// beforehand for the text to end in a NUL. A field of 16 holds 15 characters and longer text is
// cut. Nothing checks that at + field lies within out.
void put_text(std::vector<std::uint8_t>& out, std::size_t at, std::size_t field, const std::string& text) {
  for (std::size_t i = 0; i < text.size() && i + 1 < field; ++i) out[at + i] = static_cast<std::uint8_t>(text[i]);
}

// A small deterministic generator, so that a seed always gives the same packet.
struct Lcg {
  std::uint32_t state;
  // The multiplication wraps at 32 bits, which is the generator's modulus. The low eight bits are
  // dropped because they repeat after short cycles in such a generator, which leaves a value below
  // 2^24. From state 0 the new state is 12345 and the result is 12345 >> 8 = 48.
  std::uint32_t next() {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  }
  // n must not be 0. Continuing from state 0, below(5) gives 48 % 5 = 3.
  std::uint32_t below(std::uint32_t n) { return next() % n; }
};

const char* const kNames[] = {"DORN WEXLEY",    "Sysop",     "The Wanderer", "Mary Quill",
                              "Theodore Banks", "ROB STONE", "Ann Marsh",    "Joe"};
const char* const kTitles[] = {"Re: Modem settings", "For sale: 2400 baud modem", "Net news",
                               "Meeting on friday",  "Help with WWIV setup",      "ANSI art contest"};
const char* const kLines[] = {
    "I finally got my wwiv system running on the new drive.", "Does anybody know how to set up the network callout?",
    "The meeting is at 7pm, bring your own disks.",           "Thanks for all the replies, it works now.",
    "Selling my old modem, works fine, $20 or best offer.",   "Check out the new file area, lots of utilities.",
};

// Gives a line such as "Joe #12 @2370", followed by " [SysOp]" about one time in four.
std::string sender(Lcg& rng, std::uint16_t user, std::uint16_t system) {
  std::string line = kNames[rng.below(std::size(kNames))];
  line += " #" + std::to_string(user) + " @" + std::to_string(system);
  if (rng.below(4) == 0) line += " [SysOp]";
  return line;
}

// Writes 2 to 13 stock lines, then a special line chosen by kind, then perhaps a tag line and a
// route line. The kind uses up no random draw, so it changes the text without disturbing the
// sequence.
std::string message_text(Lcg& rng, unsigned kind) {
  std::string text;
  const unsigned lines = 2 + rng.below(12);
  for (unsigned i = 0; i < lines; ++i) {
    text += kLines[rng.below(std::size(kLines))];
    text += "\r\n";
  }
  // Remainders 4 and 5 add nothing, so those messages consist of ordinary lines before the tag and
  // route.
  switch (kind % 6) {
    case 0:
      // The literal is split after \x03 because a hex escape takes in all the hex digits that
      // follow: "\x035" would be one character instead of a control byte and the digit 5. The
      // other split literals here need it for the same reason.
      text +=
          "\x1b[1;33mHello\x1b[0m from the \x03"
          "5colour\x03"
          "0 corner\r\n";
      break;
    case 1:
      text += "Ring! \a\a Wwiv rules\r\n";
      break;
    case 2:
      text += "Caf\x82 cr\x8Ame \xC4\xC4\xC4 \xB2\xB1\xB0\r\n";
      break;
    case 3:
      // The first control byte is followed by a letter where the good codes have a digit.
      text +=
          "\x03"
          "a bad colour\x03"
          "1 good colour\r\n";
      break;
    default:
      break;
  }
  if (rng.below(2) == 0)
    text +=
        "\x04"
        "1Sent from The Pit BBS - 555-1234\r\n";
  if (rng.below(2) == 0)
    text +=
        "\x04"
        "0R1234 2345 3456\r\n";
  return text;
}

}  // namespace

// Each record holds a zero byte, the name at 1 (up to 15 characters), the directory at 17 (up to
// 68) and the system number at 86, low byte first. System 7457 is 0x1D21, so byte 86 is 0x21 and
// byte 87 is 0x1D. The rest of the record stays zero, and record_size must be at least 88. The
// directory here is dir, while the JSON form writes real_dir().
std::vector<std::uint8_t> encode_networks_dat(const std::vector<NetworkEntry>& networks, std::size_t record_size) {
  std::vector<std::uint8_t> out(networks.size() * record_size, 0);
  for (std::size_t i = 0; i < networks.size(); ++i) {
    const std::size_t base = i * record_size;
    out[base] = 0;
    put_text(out, base + 1, 16, networks[i].name);
    put_text(out, base + 17, 69, networks[i].dir);
    out[base + 86] = static_cast<std::uint8_t>(networks[i].sysnum);
    out[base + 87] = static_cast<std::uint8_t>(networks[i].sysnum >> 8);
  }
  return out;
}

// A JSON string: the text with its quotes and backslashes escaped, and
// control characters as \u escapes.
static std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += escape;
    } else {
      // Bytes from 0x80 up are copied unchanged, so the result is valid JSON only if the text is
      // UTF-8.
      out += c;
    }
  }
  return out + "\"";
}

// Entries keep the order of the vector, because readers find a network by its index. The comma
// goes before each entry except the first, since JSON allows none after the last; an empty list
// still gives a valid empty array.
std::string encode_networks_json(const std::vector<NetworkEntry>& networks) {
  std::string out = "{\n  \"networks\": [";
  for (std::size_t i = 0; i < networks.size(); ++i) {
    out += i == 0 ? "\n" : ",\n";
    out += "    {\"type\": \"wwivnet\", \"name\": " + json_string(networks[i].name) +
           ", \"dir\": " + json_string(networks[i].real_dir()) + ", \"sysnum\": " + std::to_string(networks[i].sysnum) +
           "}";
  }
  return out + "\n  ]\n}\n";
}

// The data directory sits one object down, inside "config", and not at the top level.
std::string encode_config_json(const std::string& data_dir) {
  return "{\n  \"config\": {\n    \"systemname\": \"The Sample BBS\",\n    \"datadir\": " + json_string(data_dir) +
         "\n  }\n}\n";
}

// Everything but the directory is zero. It starts at offset 204 in a field of 81 bytes, so at most
// 80 characters fit and block_size must be at least 204 + 81 = 285.
std::vector<std::uint8_t> encode_config_dat(const std::string& data_dir, std::size_t block_size) {
  std::vector<std::uint8_t> out(block_size, 0);
  put_text(out, 204, 81, data_dir);
  return out;
}

// The record type follows i % 10 and the special line in the text follows i % 6, so the pairing of
// the two repeats after 30 records. Of every ten records, two are main type 2, four are built as
// type 3, and types 26, 7, 15 and 1 get one each. The same seed and a larger count give the same
// records first and then more.
std::vector<PacketRecord> sample_records(std::size_t count, std::uint32_t seed) {
  Lcg rng{seed};
  std::vector<PacketRecord> records;
  records.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint16_t user = static_cast<std::uint16_t>(1 + rng.below(200));
    const std::uint16_t system = static_cast<std::uint16_t>(1000 + rng.below(9000));
    const unsigned kind = static_cast<unsigned>(i % 10);
    const std::string title = kTitles[rng.below(std::size(kTitles))];
    // The text is drawn for every record, even for kinds 6 and 7, which don't use it. Moving this
    // into the cases would shift the draws of all later records.
    const std::string text = message_text(rng, static_cast<unsigned>(i));
    PacketRecord r;
    switch (kind) {
      case 0:
      case 5:
        r = text_record(2, 0, user, system, text_body("", title, sender(rng, user, system), text));
        break;
      case 1:
      case 4:
      case 8:
        r = text_record(3, 2370, user, system, text_body("", title, sender(rng, user, system), text));
        // The count is drawn once, in the loop's initialiser; a draw in the condition would pick a
        // new limit on each pass. It gives 1 to 5 systems, and a number may occur twice.
        for (unsigned s = 0, n = 1 + rng.below(5); s < n; ++s)
          r.systems.push_back(static_cast<std::uint16_t>(1 + rng.below(9999)));
        break;
      case 2:
        r = text_record(26, 0, user, system,
                        text_body(rng.below(2) ? "ANSIART" : "GENCHAT", title, sender(rng, user, system), text));
        r.systems = {1, 2};
        break;
      case 3:
        r = text_record(7, 0, user, system, text_body("SYSOP", title, sender(rng, user, system), text));
        break;
      case 6:
        r = text_record(15, 0, user, system, "Your message was read by Sysop\r\n");
        break;
      case 7: {
        // The body starts empty and is filled with 40 to 239 random bytes, zeros included, which a
        // std::string holds like others.
        r = text_record(1, 0, 0, system, "");
        for (unsigned b = 0, n = 40 + rng.below(200); b < n; ++b) r.body += static_cast<char>(rng.below(256));
        break;
      }
      default:
        r = text_record(3, 12750, user, system, text_body("", title, sender(rng, user, system), text));
        if (rng.below(3) == 0) r.header.main_type = 0xFFFF;  // deleted earlier
        break;
    }
    records.push_back(std::move(r));
  }
  return records;
}

namespace {

// The busy day's vocabulary: longer lines than the small sample's, as people
// type them into a full-screen editor.
const char* const kTrafficNames[] = {"DORN WEXLEY",    "Sysop",        "The Wanderer", "Mary Quill",
                                     "Theodore Banks", "ROB STONE",    "Ann Marsh",    "Joe",
                                     "Dark Avenger",   "KATHY LOWELL", "Phreak Out",   "Bill Tanner",
                                     "Lord Vader",     "susan q",      "Night Hawk",   "MIKE 'THE MODEM' RUIZ"};
const char* const kTrafficTitles[] = {"[SysOp]",     "[Co-SysOp]",  "{Elite}",          "<The Wizard>",
                                      "[Net Coord]", "(Moderator)", "[FREE WAREZ HERE]"};
const char* const kSubjects[] = {"Re: Modem settings",
                                 "For sale: 2400 baud modem",
                                 "Net news",
                                 "Meeting on friday",
                                 "Help with WWIV setup",
                                 "ANSI art contest",
                                 "Re: Re: Re: callout problems",
                                 "New file area",
                                 "Game night results",
                                 "Wanted: 14.4 modem",
                                 "Re: door games",
                                 "Network update #42"};
const char* const kTrafficLines[] = {
    "I finally got my wwiv system running on the new drive, and the callouts",
    "are working again after I fixed the network setup. Thanks to everybody",
    "who answered my questions last week, it was a big help.",
    "Does anybody know how to set up the network callout for a second net?",
    "The meeting is at 7pm at the usual place, bring your own disks and snacks.",
    "Selling my old modem, works fine, $20 or best offer. Leave me email.",
    "Check out the new file area, lots of utilities and a few new door games.",
    "I tried that already but the system keeps hanging up after the handshake.",
    "You need to raise the timeout in the callout settings, that fixed it here.",
    "Has anybody seen the new version of the BBS list? Mine is months old.",
    "The sub is moderated now, so posts may take a day or two to show up.",
    "My board will be down on saturday for the hard drive upgrade, sorry.",
    "If you want the new utilities just call my board and check the sysop area.",
    "That is exactly what I was going to say, couldn't agree more with you.",
    "Anyone up for a game of trade wars? The new season starts next monday.",
    "Please keep the language clean in this sub, there are kids reading it.",
};
// Each entry has control byte 3 followed by a character: a digit, or in the third entry also the
// letter a. The lines carry no line ending, which traffic_text() adds.
const char* const kColourLines[] = {
    "\x03"
    "5Welcome\x03"
    "0 to the \x03"
    "3colour\x03"
    "0 corner of the net",
    "\x03"
    "1This line is yellow\x03"
    "0 and this one is not",
    "\x03"
    "aA bad colour code\x03"
    "1 next to a good one",
    "\x03"
    "7-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\x03"
    "0",
};
const char* const kAnsiLines[] = {
    "\x1b[1;33mHello\x1b[0m from the \x1b[36mANSI\x1b[0m side of the board",
    "\x1b[0;1;31mR\x1b[33mA\x1b[32mI\x1b[36mN\x1b[34mB\x1b[35mO\x1b[37mW\x1b[0m",
    "\x1b[2J\x1b[H\x1b[1;37;44m Clear screen and a banner \x1b[0m",
};
// The literals are split before an e because it is a hex digit and would otherwise be read as part
// of the escape in front of it.
const char* const kHighLines[] = {
    "Caf\x82 cr\x8Ame na\x8Bve r\x82sum\x82, Stra\xE1"
    "e, Gr\x94\xE1"
    "e",
    "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB \xB2\xB1\xB0 \xDB\xDB\xDB \xB0\xB1\xB2",
    "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xBF \xB3 box \xB3 \xC0\xC4\xC4\xC4\xC4\xC4\xC4\xD9",
};
const char* const kWwivSpellings[] = {"Wwiv", "wwiv", "wWiV", "WWIV"};
// TrafficStream::next() compares the chosen entry with "ANSIART" to decide between art and text,
// so that spelling must stay the same in both places.
const char* const kSubtypes[] = {"GENCHAT", "WWIVNEWS", "SYSOPS", "TRADEWAR", "ANSIART"};

// About one sender in three gets a title after the system number, as in "Joe #12 @2370 {Elite}".
std::string traffic_sender(Lcg& rng, std::uint16_t user, std::uint16_t system) {
  std::string line = kTrafficNames[rng.below(std::size(kTrafficNames))];
  line += " #" + std::to_string(user) + " @" + std::to_string(system);
  if (rng.below(3) == 0) line += std::string(" ") + kTrafficTitles[rng.below(std::size(kTrafficTitles))];
  return line;
}

// What follows the sender line of a post or an email: the date line, a few
// quoted lines, the text with its colour, ANSI, bells and high-ASCII, then
// the tag and path lines.
std::string traffic_text(Lcg& rng, unsigned min_lines, unsigned spread) {
  std::string text = "Sat Dec 03 14:22:10 1994\r\n\r\n";
  // About one text in three quotes 2 to 7 lines. The second draw happens only when the first gives
  // 0.
  for (unsigned q = 0, n = rng.below(3) == 0 ? 2 + rng.below(6) : 0; q < n; ++q) {
    text += "DW> ";
    text += kTrafficLines[rng.below(std::size(kTrafficLines))];
    text += "\r\n";
  }
  // These three are settled once for the whole text, so colour, ANSI and high bytes gather in some
  // messages and are absent from others.
  const bool ansi = rng.below(4) == 0;
  const bool colour = rng.below(2) == 0;
  const bool high = rng.below(5) == 0;
  // The number of lines runs from min_lines to min_lines + spread - 1, so 12 and 40 give 12 to 51.
  // A spread of 0 would divide by zero.
  for (unsigned i = 0, lines = min_lines + rng.below(spread); i < lines; ++i) {
    // One draw decides the kind of line. A number whose feature is off falls through to a stock
    // line: pick 1 in a text without colour is ordinary. Pick 3 needs no switch, so the different
    // spellings can turn up in any text.
    const unsigned pick = rng.below(16);
    if (ansi && pick == 0)
      text += kAnsiLines[rng.below(std::size(kAnsiLines))];
    else if (colour && pick == 1)
      text += kColourLines[rng.below(std::size(kColourLines))];
    else if (high && pick == 2)
      text += kHighLines[rng.below(std::size(kHighLines))];
    else if (pick == 3)
      text += std::string("Running ") + kWwivSpellings[rng.below(std::size(kWwivSpellings))] + " 4.24 here";
    else
      text += kTrafficLines[rng.below(std::size(kTrafficLines))];
    // The bell goes in before the line ending, so it belongs to the line just written.
    if (rng.below(40) == 0) text += "\a";
    text += "\r\n";
  }
  // One draw settles both tag lines: 0 to 5 give the first, about six texts in ten, and 0 also
  // gives the second. The second therefore never appears alone.
  const unsigned tag = rng.below(10);
  if (tag < 6) {
    text +=
        "\x04"
        "1Sent from The Pit BBS - 555-1234 - home of the 24 hour game room\r\n";
    if (tag == 0)
      text +=
          "\x04"
          "2\x1b[1;35mThe Pit\x1b[0m - \x1b[33mWWIV 4.24\x1b[0m\r\n";  // ANSI after the tag start
  }
  if (rng.below(5) < 2)
    text +=
        "\x04"
        "0R" +
        std::to_string(1000 + rng.below(9000)) + " " + std::to_string(1000 + rng.below(9000)) + " 3456\r\n";
  return text;
}

// Makes 40 to 119 lines of 4 to 11 cells. A cell is an escape sequence with intensity, foreground
// and background, such as 1;33;44, followed by a run of 1 to 8 block characters. Each line resets
// the colours before it ends, so none carry over into the next.
std::string ansi_art(Lcg& rng) {
  std::string art = "Sat Dec 03 14:22:10 1994\r\n";
  for (unsigned i = 0, lines = 40 + rng.below(80); i < lines; ++i) {
    for (unsigned k = 0, cells = 4 + rng.below(8); k < cells; ++k) {
      art += "\x1b[" + std::to_string(rng.below(2)) + ";" + std::to_string(30 + rng.below(8)) + ";" +
             std::to_string(40 + rng.below(8)) + "m";
      // The literal is indexed directly: below(6) reaches its six bytes and never the NUL behind
      // them.
      for (unsigned b = 0, run = 1 + rng.below(8); b < run; ++b) art += "\xDB\xB2\xB1\xB0\xDC\xDF"[rng.below(6)];
    }
    art += "\x1b[0m\r\n";
  }
  return art;
}

// Gives min_bytes to min_bytes + spread - 1 bytes of any value; 2048 and 22528 make at most 24575.
// The spread must not be 0.
std::string binary(Lcg& rng, unsigned min_bytes, unsigned spread) {
  std::string bytes;
  const unsigned n = min_bytes + rng.below(spread);
  bytes.reserve(n);
  for (unsigned b = 0; b < n; ++b) bytes += static_cast<char>(rng.below(256));
  return bytes;
}

// Gives 1 to most system numbers from 1 to 9999, without sorting them or removing repeats. The
// limit must not be 0.
std::vector<std::uint16_t> destinations(Lcg& rng, unsigned most) {
  std::vector<std::uint16_t> systems;
  for (unsigned s = 0, n = 1 + rng.below(most); s < n; ++s)
    systems.push_back(static_cast<std::uint16_t>(1 + rng.below(9999)));
  return systems;
}

}  // namespace

// Makes one record per call and carries on from where the previous call left the generator. The
// place in a cycle of twenty fixes the type: ten posts of type 3, three of type 26, two each of
// types 2 and 15, and one each of types 7, 4 and 1. The generator is worked on as a local copy,
// which has to be stored back at the end or every call would start from the same state.
PacketRecord TrafficStream::next() {
  Lcg rng{state_};
  const std::uint16_t user = static_cast<std::uint16_t>(1 + rng.below(300));
  const std::uint16_t system = static_cast<std::uint16_t>(1000 + rng.below(9000));
  const std::string subject = kSubjects[rng.below(std::size(kSubjects))];
  static constexpr std::uint16_t kPostSubs[] = {0, 2370, 12750, 5001, 7707, 31};
  PacketRecord r;
  switch (index_ % 20) {
    case 1:
    case 11:
    case 16: {  // alpha-subtype post; one in five is ANSI art
      const std::string sub = kSubtypes[rng.below(std::size(kSubtypes))];
      // Art replaces the ordinary text only for this subtype, and it brings no tag or route line.
      const std::string text = sub == "ANSIART" ? ansi_art(rng) : traffic_text(rng, 12, 40);
      r = text_record(26, 0, user, system, text_body(sub, subject, traffic_sender(rng, user, system), text));
      r.systems = destinations(rng, 20);
      break;
    }
    case 2:
    case 8:
      r = text_record(2, 0, user, system,
                      text_body("", subject, traffic_sender(rng, user, system), traffic_text(rng, 5, 20)));
      // text_record() addressed this to user 1; the recipient is spread over 1 to 300 instead.
      r.header.to_user = static_cast<std::uint16_t>(1 + rng.below(300));
      break;
    case 4:
      r = text_record(7, 0, user, system,
                      text_body(kTrafficNames[rng.below(std::size(kTrafficNames))], subject,
                                traffic_sender(rng, user, system), traffic_text(rng, 5, 20)));
      break;
    case 5:
    case 13:
      r = text_record(15, 0, user, system,
                      std::string("\x03"
                                  "3") +
                          kTrafficNames[rng.below(std::size(kTrafficNames))] +
                          "\x03"
                          "1 read your mail on Sat Dec 03 14:22:10 1994\r\n");
      r.header.to_user = static_cast<std::uint16_t>(1 + rng.below(300));
      break;
    case 10:
      r = text_record(4, 0, user, system, binary(rng, 2048, 22528));
      break;
    case 18:
      r = text_record(1, 0, 0, system, binary(rng, 200, 1800));
      break;
    default: {  // posts; the last of every twenty was deleted earlier
      r = text_record(3, kPostSubs[rng.below(std::size(kPostSubs))], user, system,
                      text_body("", subject, traffic_sender(rng, user, system), traffic_text(rng, 12, 40)));
      r.systems = destinations(rng, 20);
      // The type is overwritten after the record is complete, so a deleted post keeps its minor
      // type, body and destinations.
      if (index_ % 20 == 19) r.header.main_type = 0xFFFF;
      break;
    }
  }
  // Advanced only after the switch, because the default case still reads the index to find the
  // last of the twenty.
  ++index_;
  state_ = rng.state;
  return r;
}

// Replaces a file that already exists. The directory has to be there already, since opening the
// file doesn't create it.
void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a full disk may show only now. The check therefore comes after
  // it, and it also catches a failed open, which leaves the stream in a failed state.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

// The bytes go out unchanged, so line endings and NULs in the text are kept.
void write_file(const std::string& path, const std::string& text) {
  write_file(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Binary mode keeps CR LF and other bytes as stored. An empty file gives an empty vector, while
// one that can't be opened throws.
std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string read_text(const std::string& path) {
  const auto bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

// An unset or empty TMPDIR falls back to /tmp. mkdtemp() overwrites the six X's in place, so it
// needs a writable buffer that ends in them, and the string returned afterwards is the real name.
// The caller has to delete the directory, for which remove_tree() serves.
std::string make_temp_dir(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create " + pattern);
  return pattern;
}

// Deletes everything below path. Errors are dropped, so cleaning up can't hide the result of the
// work before it, and a path that doesn't exist is no error.
void remove_tree(const std::string& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

namespace {

// Callers wrap this in std::string before adding to it, because two character pointers can't be
// joined with +.
constexpr const char* kControl0 =
    "\x04"
    "0";

// A post of WWIV 5: the date line, the message id (and, for a reply, the id
// of the message replied to), the text, a tag line and the route.
std::string wwiv5_post_text(const std::string& date, const std::string& id, const std::string& reply_to,
                            const std::string& text) {
  std::string body = date + "\r\n";
  body += std::string(kControl0) + "MSGID: " + id + "\r\n";
  // An empty reply_to marks the start of a thread, and the whole line is then left out.
  if (!reply_to.empty()) body += std::string(kControl0) + "REPLY: " + reply_to + "\r\n";
  body += text;
  body +=
      "\x04"
      "1The Pit BBS - telnet pit.example.org\r\n";
  body += std::string(kControl0) + "R1 7457 2370\r\n";
  return body;
}

}  // namespace

std::vector<PacketRecord> wwiv5_wwivnet_records() {
  const std::string first = wwiv5_post_text("Sat Jan 02 03:00:00 2027", "166@7457.WWIVnet 5ff0a1b2", "",
                                            "Is anyone else running wwiv 5 on the new Linux box?\a\r\n"
                                            "\x1b[1;33mNetwork2 runs pakwash from epreproc.net here.\x1b[0m\r\n");
  std::vector<PacketRecord> records = {
      text_record(26, 0, 166, 7457, text_body("GENCHAT", "WWIV 5 on Linux", "DORN WEXLEY #166 @7457", first)),
      text_record(
          26, 0, 12, 2370,
          text_body("GENCHAT", "Re: WWIV 5 on Linux", "Ann Other #12 @2370 [SysOp]",
                    wwiv5_post_text("Sat Jan 02 03:10:00 2027", "12@2370.WWIVnet 5ff0a3de", "166@7457.WWIVnet 5ff0a1b2",
                                    "Yes, since last week: it washes before every toss.\r\n"))),
  };
  // Filled in by hand because text_record() would set to_user to 0 for main type 15, and this note
  // goes to user 1. Its body has no line ending.
  PacketRecord ssm;
  ssm.header.main_type = 15;
  ssm.header.from_user = 7;
  ssm.header.from_system = 4321;
  ssm.header.to_user = 1;
  ssm.header.to_system = 1;
  ssm.header.time_stamp = 0x63A1B2C3;
  ssm.body = "Your message was read.";
  records.push_back(ssm);
  records.push_back(text_record(
      26, 0, 9, 200,
      text_body("ADVERTS", "Cheap modems", "Modem Man #9 @200",
                wwiv5_post_text("Sat Jan 02 03:20:00 2027", "9@200.WWIVnet 5ff0a5f0", "", "Modems, nearly new.\r\n"))));
  records.push_back(text_record(3, 0, 3, 300,
                                text_body("", "Chain letter", "Bob #3 @300",
                                          wwiv5_post_text("Sat Jan 02 03:25:00 2027", "3@300.WWIVnet 5ff0a71c", "",
                                                          "Make money fast: send one dollar to each name.\r\n"))));
  records.push_back(text_record(
      7, 0, 1, 10,
      text_body("Newsletter", "Issue 12", "Editor #1 @10", "Sat Jan 02 03:30:00 2027\r\nThe news of the week.\r\n")));
  records.push_back(text_record(
      2, 0, 5, 20,
      text_body("", "Your call", "User #5 @20", "Sat Jan 02 03:35:00 2027\r\n\x1b[31mcall me\x1b[0m\a\r\n")));
  // The first post again, as a second feed brings it.
  records.push_back(records[0]);
  return records;
}

// Two posts by the same sender that differ in subtype, title, time and text. They carry a date
// line but no message id, tag or route.
std::vector<PacketRecord> wwiv5_foobarnet_records() {
  return {
      text_record(26, 0, 2, 20,
                  text_body("SPAM", "Win now", "Theodore #2 @20", "Sat Jan 02 03:40:00 2027\r\nyou have won\r\n")),
      text_record(26, 0, 2, 20,
                  text_body("CHAT", "Hello", "Theodore #2 @20", "Sat Jan 02 03:41:00 2027\r\nhello all\r\n")),
  };
}

// Writes a tree with config.json and no config.dat. Both network lists come from the same vector,
// so index and name agree between them. The directories created below repeat the paths given in
// that vector and have to be changed with them, and each must exist before write_file() puts a
// packet into it.
void write_wwiv5_tree(const std::string& root) {
  const std::vector<NetworkEntry> networks = {{"WWIVnet", "net/wwivnet/", 7457}, {"FooBarNet", "net/foobar/", 12}};
  fs::create_directories(root + "/data");
  write_file(root + "/config.json", encode_config_json("data/"));
  write_file(root + "/data/networks.dat", encode_networks_dat(networks, 100));
  write_file(root + "/data/networks.json", encode_networks_json(networks));
  fs::create_directories(root + "/net/wwivnet");
  fs::create_directories(root + "/net/foobar");
  write_file(root + "/net/wwivnet/local.net", encode_packet(wwiv5_wwivnet_records()));
  write_file(root + "/net/foobar/local.net", encode_packet(wwiv5_foobarnet_records()));
}

static std::string native(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

// Lays out a tree as the options ask. The data directory and networks.dat are always written,
// while config.dat, the JSON files, the packet and wwiv.ini are optional. The OS/2 form differs
// only in its sizes: 104 instead of 100 bytes for a network record and 5672 instead of 5660 for
// config.dat.
void write_tree(const std::string& root, const TreeOptions& options) {
  const std::size_t record_size = options.os2_records ? 104 : 100;
  const std::size_t block_size = options.os2_records ? 5672 : 5660;
  fs::create_directories(root + "/data");
  if (options.with_config_dat) write_file(root + "/config.dat", encode_config_dat("data", block_size));
  if (options.with_config_json) write_file(root + "/config.json", encode_config_json("data/"));
  write_file(root + "/data/networks.dat", encode_networks_dat(options.networks, record_size));
  if (options.with_networks_json) write_file(root + "/data/networks.json", encode_networks_json(options.networks));
  // A directory may be absolute (a whole path in networks.json).
  auto in_tree = [&](const std::string& dir) { return dir.front() == '/' ? native(dir) : root + "/" + native(dir); };
  // An empty directory is passed over, and in_tree() must not be given one, because it looks at
  // the first character.
  for (const auto& net : options.networks) {
    if (!net.real_dir().empty()) fs::create_directories(in_tree(net.real_dir()));
  }
  // The packet goes to the first network's directory, or to the root if there is no network or its
  // directory is empty. The file name is appended without a separator, so a directory has to end
  // in a slash or backslash: "net/a/" and "local.net" make "net/a/local.net", while "net/a" would
  // make "net/alocal.net".
  if (options.with_packet) {
    const std::string dir = options.networks.empty() ? std::string() : options.networks[0].real_dir();
    write_file((dir.empty() ? root + "/" : in_tree(dir)) + options.packet_name, encode_packet(options.records));
  }
  if (!options.ini.empty()) write_file(root + "/wwiv.ini", options.ini);
}

}  // namespace pakwash::tools
