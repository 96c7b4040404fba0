#include "support/ini_text.h"

#include <algorithm>

#include "platform/ascii_case.h"

namespace pakwash::ini {

namespace {

// The profile has always read its lines 255 characters at a time, the line
// end counting as one; a longer line arrives in several pieces.
constexpr std::size_t kPiece = 255;
// A look-up key is at most this many characters of its argument.
constexpr std::size_t kLookupKeyMax = 99;

bool begins_with(std::string_view text, char c) { return !text.empty() && text.front() == c; }

}  // namespace

std::vector<TextLine> split_lines(std::string_view content) {
  std::vector<TextLine> lines;
  std::size_t pos = 0;
  while (pos < content.size()) {
    const std::size_t lf = content.find('\n', pos);
    if (lf == std::string_view::npos) {
      lines.push_back({content.substr(pos), {}, pos});
      break;
    }
    std::size_t text_end = lf;
    if (text_end > pos && content[text_end - 1] == '\r') --text_end;
    lines.push_back({content.substr(pos, text_end - pos), content.substr(text_end, lf + 1 - text_end), pos});
    pos = lf + 1;
  }
  return lines;
}

std::vector<Piece> split_pieces(const TextLine& line) {
  std::vector<Piece> pieces;
  const bool has_end = !line.end.empty();
  std::size_t pos = 0;
  for (;;) {
    const std::size_t rest = line.text.size() - pos;
    if (rest < kPiece) {
      pieces.push_back({line.text.substr(pos), has_end});
      break;
    }
    // A full piece leaves the line end, if any, for the next one: a line of
    // exactly 255 characters is followed by an empty piece holding its end.
    pieces.push_back({line.text.substr(pos, kPiece), false});
    pos += kPiece;
    if (pos == line.text.size() && !has_end) break;
  }
  return pieces;
}

std::string_view line_end_style(std::string_view content) {
  const std::size_t lf = content.find('\n');
  if (lf == std::string_view::npos) return "\r\n";
  if (lf > 0 && content[lf - 1] == '\r') return "\r\n";
  return "\n";
}

namespace {

bool is_header(std::string_view text, std::string_view section) {
  return text.size() == section.size() + 2 && text.front() == '[' && text.back() == ']' &&
         ascii::equal_ignoring_case(text.substr(1, section.size()), section);
}

}  // namespace

std::size_t find_header(const std::vector<TextLine>& lines, std::string_view section) {
  // Only a whole line counts; a header that is the file's last line and lacks
  // its line end is still the header. Were it passed over, every run would
  // append the same section once more.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (is_header(lines[i].text, section)) return i;
  }
  return lines.size();
}

namespace {

// What a line of the section is to the profile, the same for Load and for
// Close: a line that begins with ";" is a comment as a whole, however long,
// and of any other line each piece is a line of its own, unless it is too
// short (under two characters with its line end) or begins with ";".
bool is_comment_line(const TextLine& line) { return begins_with(line.text, ';'); }
bool piece_is_loaded(const Piece& piece) {
  return piece.text.size() + (piece.has_end ? 1 : 0) >= 2 && !begins_with(piece.text, ';');
}

}  // namespace

void load_section(const std::vector<TextLine>& lines, std::size_t first, std::size_t max_lines,
                  std::vector<std::string>& loaded) {
  if (loaded.size() >= max_lines) return;
  for (std::size_t i = first; i < lines.size(); ++i) {
    const TextLine& line = lines[i];
    // The section ends at a line the user began with "[", not at a piece of
    // a long line that happens to begin so: Close judges by whole lines too.
    if (begins_with(line.text, '[')) break;
    // A long comment stays a comment as a whole; its later pieces must not
    // turn into settings.
    if (is_comment_line(line)) continue;
    for (const Piece& piece : split_pieces(line)) {
      if (!piece_is_loaded(piece)) continue;
      loaded.emplace_back(piece.text);
      if (loaded.size() == max_lines) return;
    }
  }
}

std::string_view key_of(std::string_view argument, std::size_t max) {
  std::string_view key = argument.substr(0, std::min(max, argument.size()));
  key = key.substr(0, std::min(key.find('='), key.size()));
  while (key.size() > 1 && key.back() == ' ') key.remove_suffix(1);
  return key;
}

bool line_has_key(std::string_view line, std::string_view key) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos || line.size() < key.size()) return false;
  if (!ascii::equal_ignoring_case(line.substr(0, key.size()), key)) return false;
  // The key cannot hold "=", so the line's first "=" lies at or after it.
  for (std::size_t i = key.size(); i < equals; ++i) {
    if (line[i] != ' ' && line[i] != '\t') return false;
  }
  return true;
}

int find_key(const std::vector<std::string>& lines, std::string_view argument, const std::vector<bool>* written) {
  const std::string_view key = key_of(argument, kLookupKeyMax);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (written != nullptr && (*written)[i]) continue;
    if (line_has_key(lines[i], key)) return static_cast<int>(i);
  }
  return -1;
}

// The first line not yet written whose key is the whole key of `entry`.
int find_whole_key(const std::vector<std::string>& lines, std::string_view entry, const std::vector<bool>& written) {
  // The key proper: the blanks and tabs that may stand before "=" are not
  // part of it, or "strip<TAB>=" would not find the "strip = ..." that a Put
  // made of it, and the Put would be written after it, where it is never read.
  std::string_view key = key_of(entry, entry.size());
  while (key.size() > 1 && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!written[i] && line_has_key(lines[i], key)) return static_cast<int>(i);
  }
  return -1;
}

std::string append_section(std::string_view content, std::string_view section,
                           const std::vector<std::string_view>& body, std::string_view line_end) {
  std::string out(content);
  out.append(line_end).append("[").append(section).append("]").append(line_end);
  for (std::string_view line : body) out.append(line).append(line_end);
  return out;
}

namespace {

// One line of the section as it goes back to the file: its pieces that stand
// for lines in memory take their text from there, and those lines are marked
// written.
void rewrite_line(const TextLine& line, const std::vector<std::string>& memory, std::vector<bool>& written,
                  std::string_view line_end, std::string& out) {
  const std::vector<Piece> pieces = split_pieces(line);
  std::vector<int> replacement(pieces.size(), -1);
  bool replaced = false;
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    // Only the pieces that Load took in can stand for a line in memory.
    if (!piece_is_loaded(pieces[p]) || pieces[p].text.find('=') == std::string_view::npos) continue;
    // The file's entry is matched by its whole key. Cut to a look-up key's
    // 99 characters, a long key would match another entry that shares its
    // start (and so take that entry's place), or none at all (and be
    // written twice).
    const int found = find_whole_key(memory, pieces[p].text, written);
    if (found < 0) continue;
    written[static_cast<std::size_t>(found)] = true;
    replacement[p] = found;
    if (memory[static_cast<std::size_t>(found)] != pieces[p].text) replaced = true;
  }
  if (!replaced) {
    // A long line came into memory as pieces; unless one of them changed,
    // it goes back as the one line the user wrote.
    if (!line.text.empty()) out.append(line.text).append(line.end.empty() ? line_end : line.end);
    return;
  }
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    const std::string_view text =
        replacement[p] >= 0 ? std::string_view(memory[static_cast<std::size_t>(replacement[p])]) : pieces[p].text;
    if (text.empty()) continue;
    // A later piece goes back as a line of its own. One that begins with
    // "[" would then be a section header and end this section early,
    // moving the lines after it into another section: a blank in front
    // keeps it a line of this section.
    if (p > 0 && begins_with(text, '[')) out.append(" ");
    out.append(text).append(line_end);
  }
}

}  // namespace

std::string rewrite_section(std::string_view content, std::string_view section,
                            const std::vector<std::string>& memory) {
  const std::vector<TextLine> lines = split_lines(content);
  const std::string_view line_end = line_end_style(content);
  const std::size_t header = find_header(lines, section);

  if (header == lines.size()) {
    // Another program removed the section since Open. Our lines go into a
    // section of their own at the end, never into whatever section now
    // stands where ours was.
    std::vector<std::string_view> entries;
    for (const std::string& line : memory) {
      if (line.find('=') != std::string::npos) entries.push_back(line);
    }
    return append_section(content, section, entries, line_end);
  }

  // The header is found as Open finds it: by the whole line. Accepting any
  // line that merely begins with the header would rewrite, under a header
  // such as "[pakwash] old", a section that Open never loaded.
  const TextLine& head = lines[header];
  std::string out(content.substr(0, head.start + head.text.size() + head.end.size()));
  if (head.end.empty()) out.append(line_end);

  std::vector<bool> written(memory.size(), false);
  std::size_t i = header + 1;
  for (; i < lines.size() && !begins_with(lines[i].text, '['); ++i) {
    const TextLine& line = lines[i];
    if (is_comment_line(line)) {
      // Never in memory, so nothing of it is replaced: a later piece of a
      // long comment that reads like an entry is still the comment's.
      out.append(line.text).append(line.end.empty() ? line_end : line.end);
      continue;
    }
    rewrite_line(line, memory, written, line_end, out);
  }

  for (std::size_t m = 0; m < memory.size(); ++m) {
    if (!written[m] && memory[m].find('=') != std::string::npos) out.append(memory[m]).append(line_end);
  }

  if (i < lines.size()) {
    out.append(line_end);
    out.append(content.substr(lines[i].start));
    if (lines.back().end.empty()) out.append(line_end);
  }
  return out;
}

}  // namespace pakwash::ini
