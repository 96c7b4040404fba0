// Handler lines.
//
// A line reads  mailto."match text" = program arg arg ...  (or postto.). The
// bounds are those of the line's format: the match text ends at the next
// double quote, at the end of the line, or after 50 characters; it is held
// against the first 45 bytes of the body, so a match text of 46 or more
// characters meets the end of that window and never fits. At most 12 command
// words are passed on, which with the hand-off file's name and the network
// argument makes 14 arguments.
#include "app/handlers/handler_lines.h"

#include <algorithm>
#include <cerrno>

#include "platform/ascii_case.h"

namespace pakwash::handlers {

namespace {

constexpr std::string_view kMailTo = "mailto.";
constexpr std::string_view kPostTo = "postto.";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

LineKind line_kind(std::string_view line) {
  if (ascii::starts_ignoring_case(line, kMailTo)) return LineKind::MailTo;
  if (ascii::starts_ignoring_case(line, kPostTo)) return LineKind::PostTo;
  return LineKind::None;
}

std::optional<HandlerLine> parse_handler_line(std::string_view line) {
  const LineKind kind = line_kind(line);
  if (kind == LineKind::None) return std::nullopt;
  const std::size_t quote = kMailTo.size();  // both prefixes have 7 characters
  if (line.size() <= quote || line[quote] != '"') return std::nullopt;

  HandlerLine parsed;
  parsed.main_type = kind == LineKind::MailTo ? 7 : 26;
  const std::string_view rest = line.substr(quote + 1);
  const std::size_t match_end = std::min({rest.find('"'), rest.size(), kMatchTextMax});
  parsed.match = std::string(rest.substr(0, match_end));

  const std::size_t equals = rest.find('=', match_end);
  if (equals == std::string_view::npos) return std::nullopt;
  std::string_view command = rest.substr(equals + 1);
  while (parsed.words.size() < kMaxWords) {
    while (!command.empty() && is_blank(command.front())) command.remove_prefix(1);
    if (command.empty()) break;
    std::size_t length = 0;
    while (length < command.size() && !is_blank(command[length])) ++length;
    parsed.words.emplace_back(command.substr(0, length));
    command.remove_prefix(length);
  }
  if (parsed.words.empty()) return std::nullopt;
  return parsed;
}

bool match_fits(std::string_view match, std::span<const std::uint8_t> body) {
  const std::size_t window = std::min(body.size(), kBodyPeek);
  // Past the window the body counts as ended: no character of a match text
  // fits there.
  if (match.size() > window) return false;
  for (std::size_t i = 0; i < match.size(); ++i) {
    if (ascii::lower(match[i]) != ascii::lower(static_cast<char>(body[i]))) return false;
  }
  return true;
}

std::vector<std::string> handler_argv(const HandlerLine& line, int network) {
  std::vector<std::string> argv = line.words;
  argv.emplace_back(kHandOffName);
  argv.push_back("." + std::to_string(network));
  return argv;
}

const char* spawn_failure_reason(int error) {
  switch (error) {
    case E2BIG:
      return "Arg list too long";
    case EINVAL:
      return "Invalid argument";
    case ENOENT:
      return "Path or file name not found";
    case ENOEXEC:
      return "Exec format error";
    case ENOMEM:
      return "Not enough memory";
    default:
      return "";
  }
}

}  // namespace pakwash::handlers
