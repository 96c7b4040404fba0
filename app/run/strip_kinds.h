// The strip kinds: one bit of a strip mask per kind, and the table of strip
// words that names them, in bit order, up to its null entry.
#pragma once

#include <cstdint>

namespace pakwash {

inline constexpr std::uint16_t kStripAnsi = 0x001;
inline constexpr std::uint16_t kStripTag = 0x002;
inline constexpr std::uint16_t kStripFixWwiv = 0x004;
inline constexpr std::uint16_t kStripPath = 0x008;
inline constexpr std::uint16_t kStripBell = 0x010;
inline constexpr std::uint16_t kStripHiColor = 0x020;
inline constexpr std::uint16_t kStripUserTitle = 0x040;
inline constexpr std::uint16_t kStripHiAscii = 0x080;
inline constexpr std::uint16_t kStripAnsiTag = 0x100;

// Entry i names bit i; the walk ends at the null entry.
inline constexpr const char* strip_words[] = {
    "ANSI", "TAG", "FIXWWIV", "PATH", "BELL", "HICOLOR", "USERTITLE", "HIASCII", "ANSITAG", nullptr,
};

}  // namespace pakwash
