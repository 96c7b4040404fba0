// The command line: network, profile number, packet name and delay; the
// usage request; unknown options reported on standard error.
#pragma once

#include <cstdint>
#include <string>

namespace pakwash {

struct CommandLine {
  std::string packet_name;  // empty: the default packet
  bool usage = false;       // "-?" or "/?": show the usage text and stop
};

// Reads the arguments after the program name from left to right; sets
// ActiveNetwork, pass and speed as they say.
CommandLine read_command_line(int argc, const char* const* argv);

// atoi's reading: optional blanks and sign, then digits; no digits gives 0.
// Values beyond the int range saturate.
int atoi_text(const char* text);
// The same for the 16-bit settings (network, profile, delay): values beyond
// 16 bits saturate rather than wrap, so that -s99999 means the longest delay
// and not a negative one.
std::int16_t atoi16(const char* text);

}  // namespace pakwash
