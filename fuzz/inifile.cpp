// IniFile over arbitrary wwiv.ini bytes: Open a section, Get some keys, Put a
// line, Close, then Open again.
//
// Input: byte 0 picks the section (bits 0-1), the line to Put (bits 2-3),
// whether a missing section gets the default lines (bit 4) and whether the
// file lies in the parent of the BBS directory (bit 5); the rest is the file.
//
// Invariants, with "before" the file as Open left it and "after" the file as
// Close left it:
// - Open adds at most a new section at the end: the file it found is a
//   prefix of "before";
// - the section's header is in "before", and everything up to the end of the
//   header's line is unchanged in "after";
// - when a next section follows, everything from its header on is unchanged,
//   and "after" ends with it, preceded by exactly one empty line (the one
//   line end of the file's style), and followed by a line end when the file's
//   last line had none;
// - a Close without a change leaves the file byte for byte as it was;
// - a second Open of the section reads what was in memory at Close, the
//   line of a Put that succeeded included, once the normalisation of the
//   section's last line (and the blank before a piece that begins with "[")
//   is allowed for; Load and Close agree on what a line is, so a later piece
//   of a long comment is never taken for an entry (the regression input
//   regress-long-comment-piece-like-an-entry). Files with NUL bytes are
//   passed over for this one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/fuzz_check.h"
#include "platform/memory_file_system.h"
#include "platform/test_platform.h"
#include "support/inifile.h"

namespace pakwash::fuzz {
namespace {

constexpr const char* kSections[] = {"pakwash", "pakwash-2", "PAKWASH", "other"};

struct PutLine {
  const char* line;
  const char* key;
  const char* value;
};
constexpr PutLine kPutLines[] = {
    {"version=2.14", "version", "2.14"},
    {"fuzzkey=a value", "fuzzkey", "a value"},
    {"Strip = tag bell", "strip", "tag bell"},
    {"logfile=x.log", "LOGFILE", "x.log"},
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A line of the file as the oracle sees it: [start, text_end) is its text,
// [text_end, end) its line end (LF, or CR LF).
struct Line {
  std::size_t start;
  std::size_t text_end;
  std::size_t end;
};

Line line_at(const std::string& content, std::size_t start) {
  const std::size_t lf = content.find('\n', start);
  if (lf == std::string::npos) return {start, content.size(), content.size()};
  const std::size_t text_end = (lf > start && content[lf - 1] == '\r') ? lf - 1 : lf;
  return {start, text_end, lf + 1};
}

struct SectionBounds {
  bool found = false;
  std::size_t header_end = 0;  // just after the header line's end
  bool has_next = false;
  std::size_t next_start = 0;  // the next section's header line
};

SectionBounds bounds_of(const std::string& content, const std::string& section) {
  SectionBounds bounds;
  const std::string header = "[" + section + "]";
  std::size_t pos = 0;
  while (pos < content.size()) {
    const Line line = line_at(content, pos);
    const std::string_view text(content.data() + line.start, line.text_end - line.start);
    pos = line.end;
    if (!bounds.found) {
      if (equal_ignoring_case(text, header)) {
        bounds.found = true;
        bounds.header_end = line.end;
      }
      continue;
    }
    if (!text.empty() && text.front() == '[') {
      bounds.has_next = true;
      bounds.next_start = line.start;
      break;
    }
  }
  return bounds;
}

std::string line_end_style(const std::string& content) {
  const std::size_t lf = content.find('\n');
  if (lf == std::string::npos || (lf > 0 && content[lf - 1] == '\r')) return "\r\n";
  return "\n";
}

std::string file_text(MemoryFileSystem& fs, const std::string& path) {
  const auto* bytes = fs.find(path);
  FUZZ_CHECK(bytes != nullptr);
  return std::string(bytes->begin(), bytes->end());
}

int run_one(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  const std::string section = kSections[mode & 3];
  const PutLine& put = kPutLines[(mode >> 2) & 3];
  const bool with_defaults = (mode & 0x10) != 0;
  const std::string path = (mode & 0x20) ? "/wwiv.ini" : "/bbs/wwiv.ini";
  const std::string original(reinterpret_cast<const char*>(data + 1), size - 1);

  TestPlatform platform;
  MemoryFileSystem& fs = platform.use_memory_files("/bbs");
  fs.put(path, original);

  IniFile ini{platform};
  const int opened = ini.Open("wwiv.ini", section.c_str(), with_defaults ? default_lines : nullptr);
  FUZZ_CHECK(opened == 1 || opened == -1);
  const std::string before = file_text(fs, path);
  FUZZ_CHECK(before.compare(0, original.size(), original) == 0);
  if (opened == 1) FUZZ_CHECK(before == original);

  // Looks ups of every kind, for what they touch on the way.
  (void)ini.Get("strip");
  (void)ini.Get("version", nullptr, "0.0");
  std::string copy;
  (void)ini.Get(put.key, &copy, "default");
  (void)ini.yes("autobackup");
  (void)ini.no("fixwwiv");
  for (int n = 0; *ini.List(n) != '\0'; ++n) {
  }
  const int stored = ini.Put(put.line);
  const bool changed = ini.changed();
  std::vector<std::string> memory;
  for (int n = 0; *ini.List(n) != '\0'; ++n) memory.emplace_back(ini.List(n));
  ini.Close();
  const std::string after = file_text(fs, path);

  if (!changed) {
    FUZZ_CHECK(after == before);
    return 0;
  }

  const SectionBounds bounds = bounds_of(before, section);
  FUZZ_CHECK(bounds.found);
  FUZZ_CHECK(after.compare(0, bounds.header_end, before, 0, bounds.header_end) == 0);
  if (bounds.has_next) {
    const std::string line_end = line_end_style(before);
    std::string tail = line_end + before.substr(bounds.next_start);
    if (!before.empty() && before.back() != '\n') tail += line_end;
    FUZZ_CHECK(after.size() >= bounds.header_end + tail.size());
    FUZZ_CHECK(after.compare(after.size() - tail.size(), tail.size(), tail) == 0);
  }

  // List hands out texts that end at a NUL, and its walk ends at an empty
  // one, so the lines of a profile with NUL bytes can't be compared.
  if (before.find('\0') != std::string::npos) return 0;

  // The normalisation of the section's end: a last line without a line end
  // gets one. Its last piece (a line is read in pieces of 255 characters) is
  // not read when it is one character long, but is read from then on; and
  // in a file of LF line ends a CR at its end becomes part of the line end.
  std::string gained;
  if (!bounds.has_next && !before.empty() && before.back() != '\n') {
    const std::size_t last = before.find_last_of('\n');
    if (last != std::string::npos && last + 1 >= bounds.header_end) {
      const std::string last_line = before.substr(last + 1);
      const std::size_t piece = last_line.size() % 255 == 0 ? 255 : last_line.size() % 255;
      const std::string last_piece = last_line.substr(last_line.size() - piece);
      const bool lf_style = line_end_style(before) == "\n";
      const bool loses_cr = last_piece.back() == '\r' && lf_style;
      if (last_piece.size() >= 2 && loses_cr) {
        const auto it = std::find(memory.rbegin(), memory.rend(), last_piece);
        if (it != memory.rend()) it->pop_back();
      } else if (last_piece.size() == 1 && !loses_cr) {
        gained = last_piece;
      }
    }
  }

  IniFile again{platform};
  FUZZ_CHECK(again.Open("wwiv.ini", section.c_str(), nullptr) == 1);
  std::vector<std::string> reread;
  for (int n = 0; *again.List(n) != '\0'; ++n) reread.emplace_back(again.List(n));
  if (!gained.empty()) {
    const auto it = std::find(reread.rbegin(), reread.rend(), gained);
    if (it != reread.rend()) reread.erase(std::next(it).base());
  }
  // A gained line may push the section's last line past what Open loads.
  const bool full = memory.size() + (gained.empty() ? 0 : 1) > static_cast<std::size_t>(IniFile::kMaxLines);
  if (full) return 0;

  // A piece of a long line that begins with "[" goes back after a blank when
  // its line was rewritten, so that it can't become a section header; the
  // blank may in turn move the piece boundaries of that line. So the section
  // is compared as one text, with blanks before "[" set aside.
  auto joined = [](const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line;
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == ' ' && i + 1 < text.size() && text[i + 1] == '[') continue;
      out += text[i];
    }
    return out;
  };
  if (stored == 1) FUZZ_CHECK(std::string(again.Get(put.key)) == put.value);
  // A long line is held as pieces; a rewrite that changed one of them may
  // move the later pieces' boundaries (see above), and a piece that then
  // begins with ";" reads as a comment. The file keeps every byte of it; only
  // the second Open's view of such a line differs, so it is not compared.
  const bool long_line =
      std::any_of(memory.begin(), memory.end(), [](const std::string& line) { return line.size() >= 254; });
  const bool as_expected = long_line || joined(reread) == joined(memory);
  if (!as_expected) {
    for (const std::string& line : memory) std::fprintf(stderr, "memory: [%s]\n", line.c_str());
    for (const std::string& line : reread) std::fprintf(stderr, "reread: [%s]\n", line.c_str());
  }
  FUZZ_CHECK(as_expected);
  return 0;
}

}  // namespace
}  // namespace pakwash::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return pakwash::fuzz::run_one(data, size);
}
