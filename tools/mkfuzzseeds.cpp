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

std::filesystem::path root;

void seed(const std::string& target, const std::string& name, const Bytes& bytes) {
  std::filesystem::create_directories(root / target);
  pakwash::tools::write_file((root / target / name).string(), bytes);
}

void seed(const std::string& target, const std::string& name, const std::string& text) {
  seed(target, name, Bytes(text.begin(), text.end()));
}

Bytes with_prefix(std::initializer_list<std::uint8_t> prefix, const Bytes& rest) {
  Bytes out(prefix);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// --- pass: mode byte, room byte, LOCAL.NET ------------------------------------

// Records aimed at the fuzz profile's lines: its senders, types, words,
// titles and handler lines.
std::vector<PacketRecord> aimed_records() {
  std::vector<PacketRecord> r;
  r.push_back(text_record(3, 0, 20, 3000, text_body("", "Buy now", "Spammer Joe #20 @3000", "cheap stuff\r\n")));
  r.push_back(text_record(3, 4, 7, 1234, text_body("", "Hi", "Seven #7 @1234", "from user seven\r\n")));
  r.push_back(text_record(2, 5, 9, 13, text_body("", "Mail", "Nine #9 @13", "excepted minor type\r\n")));
  r.push_back(text_record(26, 0, 4, 4000, text_body("JUNK", "junk", "Four #4 @4000", "alpha subtype junk\r\n")));
  r.push_back(text_record(7, 0, 5, 5000, text_body("SYSOP", "To you", "Five #5 @5000", "email by name\r\n")));
  r.push_back(text_record(7, 0, 6, 5000, text_body("newsman", "News", "Six #6 @5000", "for the refuser\r\n")));
  r.push_back(text_record(26, 0, 8, 6000, text_body("FILES", "Files", "Eight #8 @6000", "file list\r\n")));
  r.push_back(text_record(26, 0, 8, 6001, text_body("GONE", "Gone", "Eight #8 @6001", "no such handler\r\n")));
  r.push_back(text_record(3, 2, 10, 7000,
                          text_body("", "Words", "Ten #10 @7000", "such spam, SPAM and \"quoted\" words\r\n")));
  r.push_back(text_record(5, 0, 11, 7000, text_body("", "Money", "Eleven #11 @7000", "Make Money Fast today\r\n")));
  r.push_back(text_record(3, 3, 12, 7000, text_body("", "Pills", "Twelve #12 @7000", "viagra here\r\n")));
  r.push_back(text_record(3, 1, 12, 7000, text_body("", "Pills", "Twelve #12 @7000", "viagra excepted\r\n")));
  r.push_back(text_record(2, 0, 14, 7100, text_body("", "Title", "Fourteen #14 @7100 [SPAM KING]", "evil title\r\n")));
  r.push_back(text_record(2, 0, 15, 7100, text_body("", "Title", "Fifteen #15 @7100 [Co-Sysop]", "good title\r\n")));
  r.push_back(text_record(2, 0, 16, 7100, text_body("", "Title", "Sixteen #16 @7100 [Poet]", "plain title\r\n")));
  r.push_back(text_record(3, 0, 17, 7200,
                          text_body("", "Tagged", "Seventeen #17 @7200",
                                    "text\r\n\x04" "1tag line \x1b[1mbold\x1b[0m\r\n\x04" "0R1 2 3\r\n")));
  r.push_back(text_record(3, 100, 18, 7200, text_body("", "Art", "Eighteen #18 @7200", "\x1b[31mred\x1b[0m\a\r\n")));
  r.push_back(text_record(15, 0, 19, 7300, "SSM: wWiV read your \x03" "amail\x03" "5\r\n"));
  r.push_back(text_record(2, 0, 0, 7400,
                          text_body("", "Gated", "``Mail Person``  OtherNet #3 AT 4000", "through a gateway\r\n")));
  r.push_back(text_record(27, 0, 1, 1, text_body("", "Good user", "Sysop #1 @1", "allusers type, good user\r\n")));
  r.back().systems = {1, 2, 3};
  return r;
}

void pass_seeds() {
  using pakwash::tools::encode_packet;
  using pakwash::tools::sample_records;
  const Bytes sample = encode_packet(sample_records(12, 1));
  const Bytes aimed = encode_packet(aimed_records());
  seed("pass", "copy-dos-sample", with_prefix({0x00, 0x00}, sample));
  seed("pass", "copy-os2-sample", with_prefix({0x01, 0x00}, encode_packet(sample_records(10, 2))));
  seed("pass", "marking-dos-sample", with_prefix({0x02, 0x00}, encode_packet(sample_records(10, 3))));
  seed("pass", "marking-os2-aimed", with_prefix({0x03, 0x00}, aimed));
  seed("pass", "copy-dos-aimed", with_prefix({0x00, 0x00}, aimed));
  seed("pass", "copy-os2-aimed-frames", with_prefix({0x21, 0x00}, aimed));
  seed("pass", "copy-left-shift-held", with_prefix({0x04, 0x00}, aimed));
  seed("pass", "copy-right-shift-held", with_prefix({0x08, 0x00}, aimed));
  seed("pass", "marking-ctrl-backup", with_prefix({0x12, 0x00}, sample));
  seed("pass", "copy-full-disk-new-packet", with_prefix({0x40, 0x08}, aimed));
  seed("pass", "copy-full-disk-check-file", with_prefix({0x80, 0x10}, aimed));
  seed("pass", "marking-full-disk-check-file", with_prefix({0x82, 0x04}, aimed));

  Bytes fragment = with_prefix({0x00, 0x00}, sample);
  fragment.insert(fragment.end(), {0x01, 0x00, 0x02, 0x00, 0x03});
  seed("pass", "copy-fragment-tail", fragment);
  Bytes cut = with_prefix({0x02, 0x00}, aimed);
  cut.resize(cut.size() - 7);
  seed("pass", "marking-cut-short-tail", cut);
  seed("pass", "compressed", Bytes{0x00, 0x00, 0xFE, 0xFF, 0x00, 0x00});
}

// --- inifile: mode byte, wwiv.ini ----------------------------------------------

void inifile_seeds() {
  const std::string sample =
      "; WWIV.INI of the sample BBS\r\n\r\n[WWIV]\r\nSYSTEMNAME=The Sample BBS\r\n\r\n"
      "[pakwash]\r\nversion=2.14\r\nstrip=tag bell ansi path\r\n; a comment\r\n\r\nlogfile=pakwash.log\r\n"
      "GOODUSER=1@1 1@2\r\n\r\n[OTHERPROGRAM]\r\nCOLOR=YES\r\n";
  seed("inifile", "sample-put-version", std::string(1, '\x00') + sample);
  seed("inifile", "sample-put-new-key", std::string(1, '\x04') + sample);
  seed("inifile", "sample-put-strip-upper-section", std::string(1, '\x0A') + sample);
  seed("inifile", "sample-missing-section-defaults", std::string(1, '\x15') + sample);
  seed("inifile", "lf-lines-no-final-end",
       std::string(1, '\x04') + "[pakwash]\nstrip = x\n\n[other]\nkey=1");
  seed("inifile", "last-section-no-final-end", std::string(1, '\x0C') + "[x]\r\na=1\r\n[pakwash]\r\nlogfile=a");
  // A line of more than 255 characters is held as pieces.
  const std::string long_line = "logfile=" + std::string(247, 'x') + "[other]" + std::string(40, 'y');
  seed("inifile", "long-line-in-pieces", std::string(1, '\x0C') + "[pakwash]\r\n" + long_line + "\r\nstrip=1\r\n");
  seed("inifile", "empty-file-defaults-parent", std::string(1, '\x30'));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mkfuzzseeds DIRECTORY\n");
    return 2;
  }
  try {
    root = argv[1];
    pass_seeds();
    inifile_seeds();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mkfuzzseeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
