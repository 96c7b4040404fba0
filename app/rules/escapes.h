// The backslash escapes of profile values. Names in address patterns and the
// words of the word filter are written with them, so that a value can hold
// blanks, quotes, ESC and the other characters a wwiv.ini line can't carry.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pakwash {

// Longest text StrUnEscape takes; longer texts are cut before the escapes are
// replaced.
inline constexpr std::size_t kUnEscapeMax = 255;

// The character that a backslash followed by c stands for: 7 BEL, \ itself,
// _ blank, e ESC, n LF, q double quote, r CR, t TAB (letters in either case);
// any other character stands for itself.
char EscapedCharacter(char c);

// The text with each backslash and the character after it replaced by the one
// character they stand for. A backslash at the very end is dropped.
std::string StrUnEscape(std::string_view text);

}  // namespace pakwash
