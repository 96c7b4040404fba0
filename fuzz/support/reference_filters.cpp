/*
 * Models the stripper and the word scan as two independent passes that edit the body in place.
 * reference_strip reads at one index and writes at another, dropping or translating bytes by the
 * mask; reference_word_search overwrites the words it finds or lets one decide the answer. A
 * caller compares both the returned values and the bytes left in the buffer.
 */
#include "fuzz/support/reference_filters.h"

#include <array>
#include <string>
#include <string_view>

#include "app/copy/strip_settings.h"
#include "app/copy/word_filter.h"
#include "app/rules/explanation.h"
#include "app/rules/user_titles.h"
#include "app/run/strip_kinds.h"

namespace pakwash::fuzz {

namespace {

// The high-ASCII translation, pair by pair; every other byte from 0x80 on
// becomes "+".
constexpr std::pair<std::uint8_t, char> kHighAscii[] = {
    {0xC4, '-'}, {0xCD, '='}, {0xB3, '|'}, {0xBA, '|'}, {0x80, 'C'}, {0x81, 'u'}, {0x82, 'e'}, {0x83, 'a'}, {0x84, 'a'},
    {0x85, 'a'}, {0x86, 'a'}, {0x87, 'c'}, {0x88, 'e'}, {0x89, 'e'}, {0x8A, 'e'}, {0x8B, 'i'}, {0x8C, 'i'}, {0x8D, 'i'},
    {0x8E, 'A'}, {0x8F, 'A'}, {0x90, 'E'}, {0x91, 'a'}, {0x92, 'A'}, {0x93, 'o'}, {0x94, 'o'}, {0x95, 'o'}, {0x96, 'u'},
    {0x97, 'u'}, {0x98, 'y'}, {0x99, 'o'}, {0x9A, 'u'}, {0x9B, 'c'}, {0x9C, '#'}, {0x9D, 'Y'}, {0x9E, 'P'}, {0x9F, 'S'},
    {0xA0, 'a'}, {0xA1, 'i'}, {0xA2, 'o'}, {0xA3, 'u'}, {0xA4, 'n'}, {0xA5, 'N'}, {0xA6, 'a'}, {0xA7, 'o'}, {0xA8, '?'},
    {0xAD, '!'}, {0xAE, '<'}, {0xAF, '>'}, {0xB0, '*'}, {0xB1, '@'}, {0xB2, '#'}, {0xDB, '#'}, {0xE0, 'a'}, {0xE1, 'b'},
    {0xE2, 'G'}, {0xE3, 'p'}, {0xE4, 'S'}, {0xE5, 'o'}, {0xE6, 'u'}, {0xE7, 't'}, {0xE8, '0'}, {0xE9, '0'}, {0xEA, '0'},
    {0xEB, 'd'}, {0xEC, '~'}, {0xED, '~'}, {0xEE, 'E'}, {0xEF, 'n'}, {0xF0, '='}, {0xF1, '|'}, {0xF2, '}'}, {0xF3, '{'},
    {0xF4, 'f'}, {0xF5, 'J'}, {0xF6, '/'}, {0xF7, '='}, {0xF8, 'o'}, {0xF9, '.'}, {0xFA, '.'}, {0xFB, 'X'}, {0xFC, 'n'},
    {0xFD, '2'}, {0xFE, '*'}, {0xFF, ' '},
};

std::uint8_t high_ascii(std::uint8_t c) {
  for (const auto& [in, out] : kHighAscii) {
    if (in == c) return static_cast<std::uint8_t>(out);
  }
  return '+';
}

// Folds ASCII letters only; bytes from 0x80 on pass unchanged, whatever the locale.
char lower(std::uint8_t c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

bool is_letter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A Ctrl-D "0" line that PATH keeps: letters from `at`, at least one, and
// then ":".
bool keyword_follows(std::span<const std::uint8_t> b, std::size_t at) {
  // With `at` on the "M", "MSGID: 1" qualifies, while ": 1", "MSGID 1" and letters that run to the
  // end of the body do not.
  std::size_t end = at;
  while (end < b.size() && is_letter(b[end])) ++end;
  return end > at && end < b.size() && b[end] == ':';
}

}  // namespace

// The write index o never passes the read index i, so output cannot overwrite unread input. The
// mask is a copy, so the bit set at the tagline lasts for this call only.
StripResult reference_strip(const RunContext& run, std::uint16_t mask, std::span<std::uint8_t> b, StripCounts& counts) {
  UserTitles titles;  // the model's own lists, read from the same profile
  const std::size_t length = b.size();
  std::size_t i = 0;
  std::size_t o = 0;
  bool tag_seen = false;
  std::size_t tag_out = 0;
  bool cr_seen = false;
  // Drops from i through the LF, or to the end of the body if there is none: Ctrl-D, "0AB", CR, LF
  // adds 6 to the counter.
  auto remove_line = [&](std::uint32_t& counter) {
    std::size_t end = i;
    while (end < length && b[end] != '\n') ++end;
    if (end < length) ++end;  // the LF goes too
    counter += static_cast<std::uint32_t>(end - i);
    i = end;
  };

  while (i < length) {
    const std::uint8_t c = b[i];
    // Both bytes of the colour code go, and no counter records them; a Ctrl-C that is the last
    // byte is kept.
    if (c == 0x03 && (mask & kStripHiColor) && i + 1 < length && bad_color(run, b[i + 1])) {
      i += 2;
      continue;
    }
    if (c == 0x04 && i + 1 < length) {
      if (b[i + 1] == '0') {
        if ((mask & kStripPath) && !keyword_follows(b, i + 2)) {
          remove_line(counts.path);
          continue;
        }
      } else if (mask & kStripTag) {
        remove_line(counts.tag);
        // The first such line that does not open the body marks the tagline. tag_out remembers
        // where its Ctrl-D lands in the output, so a later ANSI sequence can cut back to there.
        continue;
      } else if (!tag_seen && i > 0) {
        tag_seen = true;
        tag_out = o;
        if (mask & kStripAnsiTag) mask |= kStripAnsi;
      }
    }
    if (c == 0x07 && (mask & kStripBell)) {
      ++counts.bell;
      ++i;
      continue;
    }
    // Only the first CR that the walk reaches counts; one inside a removed line is skipped and
    // does not use up this check.
    if (c == 0x0D && !cr_seen) {
      cr_seen = true;
      if (mask & kStripUserTitle) {
        // Searches back through the output, not the input, down to index 1 and no further than a
        // NUL. For "Al @12 SPAM" the "@" is at 3, the digits end at 6, and " SPAM" is judged;
        // removal leaves "Al @12".
        std::size_t at = o;
        bool found = false;
        while (at > 1) {
          --at;
          if (b[at] == 0) break;
          if (b[at] == '@') {
            found = true;
            break;
          }
        }
        if (found) {
          std::size_t title = at + 1;
          while (title < o && b[title] >= '0' && b[title] <= '9') ++title;
          if (title != o) {
            const std::string_view text(reinterpret_cast<const char*>(b.data()) + title, o - title);
            Explanation none;  // the model reports to no one
            const int verdict = titles.CheckBadUserTitle(run.ini, text, none);
            // A condemned body reports its full original length, though bytes before this point
            // may already have been moved.
            if (verdict == kTitleCondemns) return StripResult{0, length, {}, false};
            if (verdict == kTitleRemove) o = title;
          }
        }
      }
    }
    // Before the tagline, ESC "[1;31m" is dropped whole: 7 bytes go and 6 are counted. Without a
    // final letter, everything to the end of the body goes.
    if (c == 0x1B && (mask & kStripAnsi) && i + 1 < length && b[i + 1] == '[') {
      if (!tag_seen) {
        std::size_t end = i + 2;
        while (end < length && !is_letter(b[end])) ++end;
        const bool letter = end < length;
        counts.ansi += static_cast<std::uint32_t>(end - i);  // the final letter is not counted
        i = letter ? end + 1 : end;
        continue;
      }
      if (mask & kStripAnsiTag) {
        // Mixes input length with output position: length 100 and tag_out 80 add 19. As tag_out is
        // below length, the subtraction cannot wrap.
        counts.tag += static_cast<std::uint32_t>(length - tag_out - 1);
        o = tag_out;
        break;
      }
    }
    std::uint8_t out = c;
    // The three bytes ahead are rewritten before they are read, then copied by the following
    // rounds; the second "W" is followed by "I", so it does not match again.
    if ((c == 'W' || c == 'w') && (mask & kStripFixWwiv) && i + 3 < length && lower(b[i + 1]) == 'w' &&
        lower(b[i + 2]) == 'i' && lower(b[i + 3]) == 'v') {
      b[i + 1] = 'W';
      b[i + 2] = 'I';
      b[i + 3] = 'V';
      out = 'W';
    }
    if (c >= 0x80 && (mask & kStripHiAscii)) out = high_ascii(c);
    b[o++] = out;
    ++i;
  }
  // Only a different length counts as changed, so translated bytes or a corrected "WWIV" alone do
  // not.
  return StripResult{1, o, {}, o != length};
}

int reference_word_search(const std::array<SwearWord, kSwearWordMax>& aswWords, std::span<std::uint8_t> body,
                          bool dos_build, bool left_shift, bool right_shift) {
  // The DOS limit applies to where a word may start; a match may run past it.
  const std::size_t positions = dos_build ? std::min<std::size_t>(body.size(), 32768) : body.size();
  int highest = -1;
  for (int k = 0; k < kSwearWordMax; ++k) {
    if (aswWords[static_cast<std::size_t>(k)].word && aswWords[static_cast<std::size_t>(k)].active) highest = k;
  }
  for (std::size_t p = 0; p < positions; ++p) {
    for (int k = 0; k <= highest; ++k) {
      const SwearWord& record = aswWords[static_cast<std::size_t>(k)];
      if (!record.word || !record.active) continue;
      const std::string& word = *record.word;
      if (word.empty() || word.size() > body.size() - p) continue;
      bool match = true;
      // Only the body is folded, so a table word containing a capital letter can never match.
      for (std::size_t j = 0; j < word.size() && match; ++j) match = lower(body[p + j]) == word[j];
      if (!match) continue;
      // Ends the scan at once, leaving earlier replacements in the body; with left Shift the
      // message stays.
      if (record.deletes) return left_shift ? 1 : 0;
      if (right_shift) continue;
      // The symbols repeat after eight, so a 10-letter word ends with the first two again. Later
      // words tried at this position see the replaced bytes.
      for (std::size_t j = 0; j < word.size(); ++j) body[p + j] = static_cast<std::uint8_t>(ReplacementSymbols[j % 8]);
    }
  }
  return 1;
}

}  // namespace pakwash::fuzz
