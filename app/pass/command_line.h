// The command line: network, profile number, packet name and delay; the
// usage, version and quiet requests; unknown options reported on standard
// error, or, for an unknown "--" option, a usage error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pakwash {

struct CommandLine {
  // ".N", "-pN" and "-sN", the last of each: the network (ActiveNetwork), the
  // profile number (pass) and the per-record delay (speed). Unset: what the
  // environment or the profile says, or the default.
  std::optional<std::int16_t> network;
  std::optional<std::int16_t> pass;
  std::optional<std::int16_t> speed;
  std::string packet_name;  // empty: the default packet
  bool usage = false;       // "-?": show the usage text and stop with the usage status
  bool help = false;        // "-h" or "--help": the usage text and the options added since, status 0
  bool version = false;     // "-V" or "--version": show the version and stop
  bool quiet = false;       // "-q" or "--quiet": nothing on the streams unless something went wrong
  std::string bad_option;   // an unknown "--" option: a usage error, nothing is opened
  std::string warnings;     // "Unknown parameter -x" lines for standard error, unless quiet
};

// Reads the arguments after the program name from left to right. Stops at the first request that
// ends the run (usage, version, an unknown "--" option). Options begin with
// "-" only: on Linux "/" begins a path, so "/bbs/net/LOCAL.NET" is a packet
// name. Unknown single-dash options get a line each in `warnings`, unless
// the line asks for quiet anywhere in it.
CommandLine read_command_line(int argc, const char* const* argv);

// The profile section of profile number `pass`: [pakwash] for 1, else
// [pakwash-N].
std::string profile_section(std::int16_t pass);

// atoi's reading: optional blanks and sign, then digits; no digits gives 0.
// Values beyond the int range saturate.
int atoi_text(const char* text);
// The same for the 16-bit settings (network, profile, delay): values beyond
// 16 bits saturate rather than wrap, so that -s99999 means the longest delay
// and not a negative one.
std::int16_t atoi16(const char* text);

}  // namespace pakwash
