// The text side of the profile: how wwiv.ini is cut into lines, how a section
// header and a key are recognised, and how a changed section is written back
// into the file's current content. Pure functions on strings; IniFile does the
// file access.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pakwash::ini {

// One line of the file: its text without the line end, and the line end as it
// stands in the file ("\r\n", "\n", or empty for a last line that lacks one).
// `start` is the offset of the line's first byte in the content.
struct TextLine {
  std::string_view text;
  std::string_view end;
  std::size_t start = 0;
};

// A piece of a line as the profile reads it: at most 255 characters counting
// the line end as one, so a longer line comes in several pieces. Only the last
// piece of a line carries the line's end.
struct Piece {
  std::string_view text;
  bool has_end = false;
};

// CR LF and LF both end a line; a CR directly before the LF belongs to the end.
std::vector<TextLine> split_lines(std::string_view content);
std::vector<Piece> split_pieces(const TextLine& line);

// The line end a rewrite of this content uses: that of its first line, and
// CR LF, the DOS text-file convention, when it has no line end at all.
std::string_view line_end_style(std::string_view content);

// The index of the first line that is exactly "[" + section + "]", letter case
// ignored, or lines.size().
std::size_t find_header(const std::vector<TextLine>& lines, std::string_view section);

// Adds the lines of a section, read from lines[first] on, to `loaded` until it
// holds max_lines. They go in one by one, so when memory runs out
// (std::bad_alloc) the lines added before stay.
void load_section(const std::vector<TextLine>& lines, std::size_t first, std::size_t max_lines,
                  std::vector<std::string>& loaded);

// The key of a look-up argument: at most max characters, cut at the first "=",
// trailing spaces removed but never the first character.
std::string_view key_of(std::string_view argument, std::size_t max);
// True when line is an entry whose key is `key`.
bool line_has_key(std::string_view line, std::string_view key);
// The index of the first line in `lines` whose key matches the argument's, or
// -1. When written is given, lines marked in it are passed over.
int find_key(const std::vector<std::string>& lines, std::string_view argument,
             const std::vector<bool>* written = nullptr);

// The content plus a new section at its end: a line end, the header, and the
// given lines, each ending with `line_end`.
std::string append_section(std::string_view content, std::string_view section,
                           const std::vector<std::string_view>& body, std::string_view line_end);

// The file's content with the section rewritten from the lines in memory.
std::string rewrite_section(std::string_view content, std::string_view section, const std::vector<std::string>& memory);

}  // namespace pakwash::ini
