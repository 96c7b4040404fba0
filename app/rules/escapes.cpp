/*
 * Turns backslash escapes in a text into the characters they stand for, in one pass from left to
 * right. What an escape yields is not scanned again, so a doubled backslash gives one plain
 * backslash.
 */
#include "app/rules/escapes.h"

namespace pakwash {

char EscapedCharacter(char c) {
  switch (c) {
    case '7':
      return '\a';
    case '_':
      return ' ';
    case 'e':
    case 'E':
      return '\x1b';
    case 'n':
    case 'N':
      return '\n';
    case 'q':
    case 'Q':
      return '"';
    case 'r':
    case 'R':
      return '\r';
    case 't':
    case 'T':
      return '\t';
    default:  // the backslash itself, and every character without a meaning of its own
      return c;
  }
}

std::string StrUnEscape(std::string_view text) {
  // The cut can split a pair: a backslash at index 254 loses its partner and is then dropped like
  // one at the very end.
  text = text.substr(0, kUnEscapeMax);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
    } else if (i + 1 < text.size()) {
      out += EscapedCharacter(text[++i]);
    }
  }
  return out;
}

}  // namespace pakwash
