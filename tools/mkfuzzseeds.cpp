// mkfuzzseeds: writes the seed corpora of the fuzz targets, one directory per
// target under the given directory (the repository keeps them in
// fuzz/corpus). Each seed is small and starts the target's fuzzing at a
// place worth mutating: packets of the sample mix and packets aimed at the
// lines of the fuzz profile, profiles of several shapes.
//
//   mkfuzzseeds DIRECTORY
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/bbs_tree.h"

namespace {

using pakwash::tools::PacketRecord;
using pakwash::tools::text_body;
using pakwash::tools::text_record;
using Bytes = std::vector<std::uint8_t>;

// Set once by main before the generators run; both seed overloads build their paths from it, so a
// generator called earlier would write relative to the current directory.
std::filesystem::path root;

// Creates the target's directory on demand, the given root included, and accepts one that already
// exists, so the generators need no setup. A name must be unique within its target, because two
// seeds with the same name would go to the same path. A failure throws through the generator to
// main, and the seeds written before it stay on disk.
void seed(const std::string& target, const std::string& name, const Bytes& bytes) {
  std::filesystem::create_directories(root / target);
  pakwash::tools::write_file((root / target / name).string(), bytes);
}

// Copies by iterator rather than as a C string, so NUL bytes inside the text, such as a zero mode
// byte at the front, reach the file.
void seed(const std::string& target, const std::string& name, const std::string& text) {
  seed(target, name, Bytes(text.begin(), text.end()));
}

// Puts a target's control bytes in front of the data. The pass target takes two, so {0x21, 0x00}
// followed by a packet has its first record at offset 2.
Bytes with_prefix(std::initializer_list<std::uint8_t> prefix, const Bytes& rest) {
  Bytes out(prefix);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// --- pass: mode byte, room byte, LOCAL.NET ------------------------------------

// Records aimed at the fuzz profile's lines: its senders, types, words,
// titles and handler lines.
std::vector<PacketRecord> aimed_records() {
  // In the records with a "#user @system" sender line, the numbers repeat the from_user and
  // from_system passed to text_record, as with 20 and 3000 below. Keep the two in step, so that
  // rules on the header and rules on the sender line meet the same sender.
  std::vector<PacketRecord> r;
  r.push_back(text_record(3, 0, 20, 3000, text_body("", "Buy now", "Spammer Joe #20 @3000", "cheap stuff\r\n")));
  r.push_back(text_record(3, 4, 7, 1234, text_body("", "Hi", "Seven #7 @1234", "from user seven\r\n")));
  r.push_back(text_record(2, 5, 9, 13, text_body("", "Mail", "Nine #9 @13", "excepted minor type\r\n")));
  r.push_back(text_record(26, 0, 4, 4000, text_body("JUNK", "junk", "Four #4 @4000", "alpha subtype junk\r\n")));
  r.push_back(text_record(7, 0, 5, 5000, text_body("SYSOP", "To you", "Five #5 @5000", "email by name\r\n")));
  r.push_back(text_record(7, 0, 6, 5000, text_body("newsman", "News", "Six #6 @5000", "for the refuser\r\n")));
  r.push_back(text_record(26, 0, 8, 6000, text_body("FILES", "Files", "Eight #8 @6000", "file list\r\n")));
  r.push_back(text_record(26, 0, 8, 6001, text_body("GONE", "Gone", "Eight #8 @6001", "no such handler\r\n")));
  r.push_back(
      text_record(3, 2, 10, 7000, text_body("", "Words", "Ten #10 @7000", "such spam, SPAM and \"quoted\" words\r\n")));
  r.push_back(text_record(5, 0, 11, 7000, text_body("", "Money", "Eleven #11 @7000", "Make Money Fast today\r\n")));
  // This record and the next share sender, title and the word "viagra", and differ in the minor
  // type, 3 against 1, so an exception by type can be told from a match on the word.
  r.push_back(text_record(3, 3, 12, 7000, text_body("", "Pills", "Twelve #12 @7000", "viagra here\r\n")));
  r.push_back(text_record(3, 1, 12, 7000, text_body("", "Pills", "Twelve #12 @7000", "viagra excepted\r\n")));
  r.push_back(text_record(2, 0, 14, 7100, text_body("", "Title", "Fourteen #14 @7100 [SPAM KING]", "evil title\r\n")));
  r.push_back(text_record(2, 0, 15, 7100, text_body("", "Title", "Fifteen #15 @7100 [Co-Sysop]", "good title\r\n")));
  r.push_back(text_record(2, 0, 16, 7100, text_body("", "Title", "Sixteen #16 @7100 [Poet]", "plain title\r\n")));
  // The literals are split after \x04 because a hex escape takes in every hex digit that follows:
  // "\x041tag" would begin with the single byte 0x41, the letter A, not byte 4 and the digit 1.
  r.push_back(text_record(3, 0, 17, 7200,
                          text_body("", "Tagged", "Seventeen #17 @7200",
                                    "text\r\n\x04"
                                    "1tag line \x1b[1mbold\x1b[0m\r\n\x04"
                                    "0R1 2 3\r\n")));
  r.push_back(text_record(3, 100, 18, 7200, text_body("", "Art", "Eighteen #18 @7200", "\x1b[31mred\x1b[0m\a\r\n")));
  // The body is passed raw, without text_body, so it has no title, NUL or sender line. The splits
  // after \x03 keep the "a" and the "5" out of the escape.
  r.push_back(text_record(15, 0, 19, 7300,
                          "SSM: wWiV read your \x03"
                          "amail\x03"
                          "5\r\n"));
  // User 0 makes the header useless for naming the writer: the sender line gives user 3 at 4000 on
  // OtherNet, while the header's system, 7400, is where the message was gated.
  r.push_back(text_record(2, 0, 0, 7400,
                          text_body("", "Gated", "``Mail Person``  OtherNet #3 AT 4000", "through a gateway\r\n")));
  r.push_back(text_record(27, 0, 1, 1, text_body("", "Good user", "Sysop #1 @1", "allusers type, good user\r\n")));
  // Gives the record just added a list of three destination systems. It relies on back(), so it
  // must directly follow that push_back.
  r.back().systems = {1, 2, 3};
  return r;
}

void pass_seeds() {
  using pakwash::tools::encode_packet;
  using pakwash::tools::sample_records;
  // The sample mix is deterministic for its count and seed, so a new run gives the same corpus.
  // Both packets are encoded once and reused below under different control bytes.
  const Bytes sample = encode_packet(sample_records(12, 1));
  const Bytes aimed = encode_packet(aimed_records());
  // In this group the names follow the mode byte: "marking" seeds have bit 0x02 set (0x02, 0x03,
  // 0x12, 0x82) and "copy" seeds have it clear, while "os2" seeds have 0x01 set. Keep names and
  // bytes together when adding a seed.
  seed("pass", "copy-dos-sample", with_prefix({0x00, 0x00}, sample));
  seed("pass", "copy-os2-sample", with_prefix({0x01, 0x00}, encode_packet(sample_records(10, 2))));
  seed("pass", "marking-dos-sample", with_prefix({0x02, 0x00}, encode_packet(sample_records(10, 3))));
  seed("pass", "marking-os2-aimed", with_prefix({0x03, 0x00}, aimed));
  seed("pass", "copy-dos-aimed", with_prefix({0x00, 0x00}, aimed));
  seed("pass", "copy-os2-aimed-frames", with_prefix({0x21, 0x00}, aimed));
  seed("pass", "copy-left-shift-held", with_prefix({0x04, 0x00}, aimed));
  seed("pass", "copy-right-shift-held", with_prefix({0x08, 0x00}, aimed));
  seed("pass", "marking-ctrl-backup", with_prefix({0x12, 0x00}, sample));
  // The room byte, zero in the other pass seeds, is non-zero in the three full-disk ones.
  seed("pass", "copy-full-disk-new-packet", with_prefix({0x40, 0x08}, aimed));
  seed("pass", "copy-full-disk-check-file", with_prefix({0x80, 0x10}, aimed));
  seed("pass", "marking-full-disk-check-file", with_prefix({0x82, 0x04}, aimed));

  Bytes fragment = with_prefix({0x00, 0x00}, sample);
  // Five bytes after the last complete record are too few for another header, so the packet ends
  // in a fragment.
  fragment.insert(fragment.end(), {0x01, 0x00, 0x02, 0x00, 0x03});
  seed("pass", "copy-fragment-tail", fragment);
  Bytes cut = with_prefix({0x02, 0x00}, aimed);
  // Takes seven bytes off the last record. Its text is 26 bytes long, so the loss stays within the
  // text and the header promises more than the packet holds.
  cut.resize(cut.size() - 7);
  seed("pass", "marking-cut-short-tail", cut);
  // Built by hand instead of with encode_packet. Only four bytes follow the mode and room bytes,
  // the first two reading as 0xFFFE, low byte first.
  seed("pass", "compressed", Bytes{0x00, 0x00, 0xFE, 0xFF, 0x00, 0x00});
}

// --- inifile: mode byte, wwiv.ini ----------------------------------------------

void inifile_seeds() {
  const std::string sample =
      "; WWIV.INI of the sample BBS\r\n\r\n[WWIV]\r\nSYSTEMNAME=The Sample BBS\r\n\r\n"
      "[pakwash]\r\nversion=2.14\r\nstrip=tag bell ansi path\r\n; a comment\r\n\r\nlogfile=pakwash.log\r\n"
      "GOODUSER=1@1 1@2\r\n\r\n[OTHERPROGRAM]\r\nCOLOR=YES\r\n";
  // The mode byte is made with std::string(1, c) because a literal "\x00" would convert to an
  // empty string and the target would take the file's first character as its mode.
  seed("inifile", "sample-put-version", std::string(1, '\x00') + sample);
  seed("inifile", "sample-put-new-key", std::string(1, '\x04') + sample);
  seed("inifile", "sample-put-strip-upper-section", std::string(1, '\x0A') + sample);
  seed("inifile", "sample-missing-section-defaults", std::string(1, '\x15') + sample);
  seed("inifile", "lf-lines-no-final-end", std::string(1, '\x04') + "[pakwash]\nstrip = x\n\n[other]\nkey=1");
  seed("inifile", "last-section-no-final-end", std::string(1, '\x0C') + "[x]\r\na=1\r\n[pakwash]\r\nlogfile=a");
  // A line of more than 255 characters is held as pieces.
  const std::string long_line = "logfile=" + std::string(247, 'x') + "[other]" + std::string(40, 'y');
  // "logfile=" and 247 x's make exactly 255 characters, so the second piece begins with "[other]"
  // and looks like a section line although it belongs to the value. The strip line after it shows
  // which section the reader thinks it is in.
  seed("inifile", "long-line-in-pieces", std::string(1, '\x0C') + "[pakwash]\r\n" + long_line + "\r\nstrip=1\r\n");
  // The mode byte alone, which leaves an ini file of zero length.
  seed("inifile", "empty-file-defaults-parent", std::string(1, '\x30'));
}

// --- the text functions: fixed fields, then texts separated by line feeds ----

Bytes le16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }

// Joins the parts in the order given and adds no separators or lengths, so the order at each call
// must be the field order in the comment above that generator.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes text(const std::string& t) { return Bytes(t.begin(), t.end()); }

// Sets no length from the body that the callers append, so the body's extent is not recorded in
// these header bytes.
Bytes header_of(std::uint16_t main_type, std::uint16_t minor_type, std::uint16_t from_user, std::uint16_t from_system) {
  pakwash::net_header_rec h;
  h.main_type = main_type;
  h.minor_type = minor_type;
  h.from_user = from_user;
  h.from_system = from_system;
  h.to_system = 1;
  const auto bytes = pakwash::encode_header(h);
  return Bytes(bytes.begin(), bytes.end());
}

// user, system, network, flags; pattern LF name LF list
void addresses_seeds() {
  // The fixed fields take seven bytes: three 16-bit values, low byte first, and the flags. The
  // pattern starts at offset 7.
  auto one = [](const std::string& name, std::uint16_t user, std::uint16_t system, std::uint16_t network,
                std::uint8_t flags, const std::string& texts) {
    seed("addresses", name, cat({le16(user), le16(system), le16(network), Bytes{flags}, text(texts)}));
  };
  one("number-at-system", 1, 2000, 0, 0, "1@2000\nSysop\n1@2000 !1@2000 *@2000");
  one("quoted-prefix-name", 9, 1, 0, 0, "\"The\"*@*.FooBarNet\nTheodore\n\"The\"* \"Dorn Wexley\"@12345.WWIVNet");
  one("negated-network-name", 3, 4000, 1, 1, "!3@4000.OtherNet\n  Mary Quill\n@4000 !3@4000.othernet");
  one("escapes-and-blanks", 5, 7, 0, 0, "\" Joe\\_Bloggs\"@7\n Joe Bloggs\n\"Joe Bloggs\"@7\t*@*");
  // The fields hold the largest 16-bit value and the pattern's numbers exceed it. Cut to 16 bits,
  // 70000, 99999 and 123456 would become 4464, 34463 and 57920. The name between the two line
  // feeds is empty.
  one("wrapping-numbers", 65535, 65535, 65535, 0, "70000@99999.123456:ignored\n\n*@*.* 1@1");
}

// header, flags, network; subtype LF list
void type_list_seeds() {
  // The text up to the first line feed is the subtype, so texts that begin with a line feed have
  // none and go straight to the list.
  auto one = [](const std::string& name, const Bytes& header, std::uint8_t flags, std::uint16_t network,
                const std::string& texts) {
    seed("type_list", name, cat({header, Bytes{flags}, le16(network), text(texts)}));
  };
  one("main-minor-network", header_of(3, 2370, 1, 1), 0, 0, "\n26/ANSIART 2 3/2370.WWIVnet");
  one("alpha-subtype", header_of(26, 0, 1, 1), 1, 0, "ANSIART\n26/ansiart !26/ANSIART.0");
  // The header's type, 3/12750, meets both the plain "3" and its exception, and the list mixes
  // blanks, a comma and a tab as separators.
  one("all-and-exceptions", header_of(3, 12750, 1, 1), 0, 1, "\n3 !3/12750 ALL,!ALL\t5");
  one("all-at-start-os2", header_of(2, 5, 1, 1), 1, 0, "\nALL !2/5 2/5.OtherNet");
}

// user, system, flags; line
void gated_addr_seeds() {
  auto one = [](const std::string& name, std::uint16_t user, std::uint16_t system, const std::string& line) {
    seed("gated_addr", name, cat({le16(user), le16(system), Bytes{0}, text(line)}));
  };
  one("usual-form", 0, 7400, "``Mail Person``  OtherNet #3 AT 4000");
  one("unknown-network", 0, 1, "``Someone``  FarAwayNet #12 AT 345");
  one("unclosed-name", 0, 1, "``No end to this name");
  one("back-quotes-after-name", 0, 1, "``x`` `` ` Net #1 AT");
}

// header, flags, network; systems and body
void sender_line_seeds() {
  auto one = [](const std::string& name, const Bytes& header, const std::string& body) {
    seed("sender_line", name, cat({header, Bytes{0}, le16(0), text(body)}));
  };
  using pakwash::tools::text_body;
  one("name-number-system", header_of(3, 0, 12, 3456), text_body("", "Title", "DORN WEXLEY #12 @3456", "text\r\n"));
  one("alpha-subtype", header_of(26, 0, 1, 1), text_body("ANSIART", "Art", "Joe @1 [SysOp]", "x\r\n"));
  // The colour codes are split from the text because "5C" and "1ed" are hex digits and would be
  // drawn into the \x03 escape.
  one("email-by-name", header_of(7, 0, 1, 1),
      text_body("SYSOP", "Hi",
                "\x03"
                "5Colour\x03"
                "1ed #1 @1",
                "x"));
  one("gateway", header_of(2, 0, 0, 7400), text_body("", "Gated", "``Mail Person``  OtherNet #3 AT 4000", ""));
  one("no-at-trailing-blanks", header_of(5, 0, 2, 2), text_body("", "", "Name without at   ", "\r\n"));
}

// header, mask, flags; words (LF each), empty line, body
void stripping_seeds() {
  // Each word carries its own line feed, so the one added here forms the empty line that ends the
  // list. A last word without one would use it up, and the body's first lines would then be read
  // as words.
  auto one = [](const std::string& name, const Bytes& header, std::uint16_t mask, std::uint8_t flags,
                const std::string& words, const std::string& body) {
    seed("stripping", name, cat({header, le16(mask), Bytes{flags}, text(words + "\n" + body)}));
  };
  using pakwash::tools::text_body;
  const std::string sample = text_body("", "Title", "Joe #5 @1234 [SysOp]",
                                       "\x1b[1;33mHello\x1b[0m \a wWiV \x82\xDC\x03"
                                       "a\x03"
                                       "5\r\n"
                                       "\x04"
                                       "1tag \x1b[1m\r\n\x04"
                                       "0R1234\r\nspam and more SPAM\r\n");
  one("everything", header_of(3, 0, 5, 1234), 0x1FF, 0, "spam\n", sample);
  one("ansitag-cut", header_of(3, 0, 5, 1234), 0x101, 1, "\x01make money fast\n",
      text_body("", "T", "Joe @1",
                "text\r\n\x04"
                "1tag line\r\n\x1b[1mafter\r\n"));
  one("evil-title", header_of(2, 0, 5, 1234), 0x040, 0, "", text_body("", "T", "Joe #5 @1234 [SPAM KING]", "x\r\n"));
  one("words-with-shift", header_of(26, 0, 5, 1234), 0x000, 6, "\x01spam\n\x02free\nre\\qe\n",
      text_body("FILES", "free spam", "Joe @1", "free \"quote\" spam\r\n"));
  one("path-and-bells", header_of(15, 0, 5, 1234), 0x018, 0, "",
      "\a\aSSM\x04"
      "0R1 2 3");
  // WWIV 5's control lines, which PATH keeps, beside route lines and near
  // misses, the last one at the body's end.
  one("wwiv5-control-lines", header_of(3, 0, 5, 1234), 0x009, 0, "",
      text_body("", "T", "Joe @1",
                "text\r\n\x04"
                "0MSGID: 1.2\r\n\x04"
                "0REPLY: 3.4\r\n\x04"
                "0R1234 5\r\n\x04"
                "0MSG1D: x\r\n\x04"
                "0PID \x1b[1mx\r\n\x04"
                "0\r\n\x04"
                "0FidoAddr:"));
}

// flags, network; profile lines (LF each), empty line, packet
void deletion_rules_seeds() {
  // Rules chosen to meet aimed_records: the mail from 9@13 has type 2/5, which "@13=2 5 !2/5" both
  // names and excepts. The final double line feed is the empty line that separates the profile
  // from the packet.
  const std::string lines =
      "\"Spammer\"*@*.WWIVnet=ALL\n7@*=3 26/ADS !3/9\n@13=2 5 !2/5\n*@*.OtherNet=ALL\n!3@4000=ALL\n"
      "\"Dorn Wexley\"@12345=3 5 26\n\"The\"*@*.FooBarNet=ALL\n1@2000.FarNet=2\n"
      "allusers=27 26/JUNK 3/666.WWIVnet 1/3.0\ngooduser=1@1 \"Sysop\"@* 7@7 !1@*\n\n";
  using pakwash::tools::encode_packet;
  using pakwash::tools::sample_records;
  // Flags and network are one byte each here, unlike the 16-bit network of the addresses and
  // type_list seeds.
  seed("deletion_rules", "aimed-dos", cat({Bytes{0, 0}, text(lines), encode_packet(aimed_records())}));
  seed("deletion_rules", "aimed-os2-othernet", cat({Bytes{1, 1}, text(lines), encode_packet(aimed_records())}));
  seed("deletion_rules", "sample-unknown-network",
       cat({Bytes{0, 2}, text(lines), encode_packet(sample_records(12, 5))}));
  // The profile has a line but no deletion rule, so the packet is read with nothing to match
  // against.
  seed("deletion_rules", "no-rules", cat({Bytes{0, 0}, text("strip=tag\n\n"), encode_packet(sample_records(6, 6))}));
}

}  // namespace

// Exits with 2 for a wrong argument count, 1 when a seed cannot be written and 0 when all are.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mkfuzzseeds DIRECTORY\n");
    return 2;
  }
  try {
    // Must come before the generators, which find the directory through this global. Their own
    // order is free, since each writes to a different target directory.
    root = argv[1];
    pass_seeds();
    inifile_seeds();
    addresses_seeds();
    type_list_seeds();
    gated_addr_seeds();
    sender_line_seeds();
    stripping_seeds();
    deletion_rules_seeds();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mkfuzzseeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
