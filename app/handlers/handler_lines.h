// The text side of the handler dispatch: what a mailto. or postto. profile
// line says (main type, match text, command words), whether its match text
// fits the start of a message body, and the argument vector a handler gets.
// Pure functions on strings; wnetd.cpp does the files and the child process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pakwash::handlers {

// The hand-off file's name, as it lies in the network directory and as the
// handler gets it.
inline constexpr const char* kHandOffName = "P-WNETD.NET";
// Bytes of the body that a match text is held against.
inline constexpr std::size_t kBodyPeek = 45;
// Characters of a match text; a longer one is cut. Anything above kBodyPeek
// can never match.
inline constexpr std::size_t kMatchTextMax = 50;
// Command words passed on; further words are ignored.
inline constexpr std::size_t kMaxWords = 12;

enum class LineKind {
  None,
  MailTo,  // "mailto.": main type 7, email by addressee name
  PostTo,  // "postto.": main type 26, posts by alpha subtype name
};

// The key prefix of a profile line, letter case ignored; what follows it does
// not matter (this is what the start-up counts count).
LineKind line_kind(std::string_view line);

// A handler line that can start a program: the prefix, a double quote right
// after it, a '=' after the match text and at least one command word.
struct HandlerLine {
  std::uint16_t main_type = 0;     // 7 or 26
  std::string match;               // at most kMatchTextMax characters; may be empty
  std::vector<std::string> words;  // 1 to kMaxWords
};

// The line as a handler line, or nothing when it can never start a program.
std::optional<HandlerLine> parse_handler_line(std::string_view line);

// True when `match` equals the beginning of the body, letter case ignored,
// judged on the body's first kBodyPeek bytes only (a shorter body holds
// fewer). An empty match text fits every body.
bool match_fits(std::string_view match, std::span<const std::uint8_t> body);

// The handler's argument vector: the command words, the hand-off file's name,
// and the network as "." followed by its number.
std::vector<std::string> handler_argv(const HandlerLine& line, int network);

// The reason appended to "Spawn of '%s' failed: " for the errno of a start
// that failed; empty for errors that have no reason of their own.
const char* spawn_failure_reason(int error);

}  // namespace pakwash::handlers
