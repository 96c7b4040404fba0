// paktool: looks into packets and check files (dump), says what a pass would
// do to a packet and which profile line decides each record (explain), and
// puts deleted records back into a packet (restore), reports the profile
// lines a run would pass over (check), and takes old copies out of a check
// file (prune). Built from the same
// library as pakwash; it changes nothing that pakwash does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "support/dialect.h"

namespace pakwash::paktool {

inline constexpr int kExitDone = 0;      // success
inline constexpr int kExitNothing = 1;   // nothing found: no records, no such record
inline constexpr int kExitBadInput = 2;  // bad input, or the job could not be done

int paktool_main(int argc, const char* const* argv, Platform& platform);

// The subcommands, with the arguments after their name.
int dump(const std::vector<std::string>& args, Platform& platform);
int explain(const std::vector<std::string>& args, Platform& platform);
int restore(const std::vector<std::string>& args, Platform& platform);
int check(const std::vector<std::string>& args, Platform& platform);
int prune(const std::vector<std::string>& args, Platform& platform);

// A decimal number of digits only, up to `most`; nothing for anything else.
std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t most);
// The dialect a --dialect value names, "dos" or "os2"; nothing for any other.
std::optional<Dialect> dialect_named(std::string_view name);
// Writes the usage of `subcommand` (all of them for "") to standard error
// and answers kExitBadInput, with the reason first when there is one.
int bad_usage(Platform& platform, std::string_view subcommand, std::string_view reason);

}  // namespace pakwash::paktool
