/*
 * Reads the program's arguments into a CommandLine, and numbers into clamped integers. One loop
 * finds quiet first, then a second takes the arguments in order, so a later value replaces an
 * earlier one. Help, version, usage and an unknown long option end the second loop at once,
 * leaving the rest unread except for quiet. Separately, profile_section turns a pass number into a
 * section name.
 */
#include "app/pass/command_line.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/ascii_case.h"
#include "platform/decimal.h"

namespace pakwash {

int atoi_text(const char* text) {
  std::string_view rest(text);
  while (!rest.empty() && (rest.front() == ' ' || (rest.front() >= '\t' && rest.front() <= '\r')))
    rest.remove_prefix(1);
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  // Saturating at the int range: the magnitude stops at that of INT_MIN.
  const std::uint64_t magnitude =
      decimal::saturating(rest.substr(0, decimal::digits_at(rest)), std::uint64_t{INT_MAX} + 1);
  // Negated in 64 bits because 2147483648 does not fit an int, while -2147483648 does.
  if (negative) return static_cast<int>(-static_cast<std::int64_t>(magnitude));
  return static_cast<int>(std::min<std::uint64_t>(magnitude, INT_MAX));
}

std::int16_t atoi16(const char* text) {
  // Clamped before narrowing: 70000 gives 32767, where a bare cast would wrap to 4464.
  const int value = atoi_text(text);
  if (value > INT16_MAX) return INT16_MAX;
  if (value < INT16_MIN) return INT16_MIN;
  return static_cast<std::int16_t>(value);
}

std::string profile_section(std::int16_t pass) {
  // Pass 1 has the plain name; any other number is appended, so 2 gives "pakwash-2".
  return pass == 1 ? std::string("pakwash") : "pakwash-" + std::to_string(pass);
}

namespace {

char option_letter(const char* arg) { return ascii::lower(arg[1]); }

bool asks_quiet(const char* arg) {
  // Only the first letter counts after a single dash, so "-Quick" is quiet too.
  return std::strcmp(arg, "--quiet") == 0 || (arg[0] == '-' && arg[1] != '-' && option_letter(arg) == 'q');
}

}  // namespace

CommandLine read_command_line(int argc, const char* const* argv) {
  CommandLine line;
  // Quiet holds for the whole line, wherever it stands, so that the warnings
  // of options before it are quiet too.
  for (int i = 1; i < argc; ++i) line.quiet = line.quiet || asks_quiet(argv[i]);
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] == '.') {
      line.network = atoi16(arg + 1);
    } else if (arg[0] == '-' && arg[1] == '-') {
      // The long forms. Any other is a usage error: "--hlep" must not wash
      // the live packet.
      if (std::strcmp(arg, "--help") == 0) {
        line.help = true;
        return line;
      }
      if (std::strcmp(arg, "--version") == 0) {
        line.version = true;
        return line;
      }
      if (std::strcmp(arg, "--quiet") == 0) continue;
      // An unknown long form stops the reading, while an unknown single-dash option only adds a
      // warning and goes on.
      line.bad_option = arg;
      return line;
    } else if (arg[0] == '-') {
      const char option = option_letter(arg);
      if (option == '?') {
        line.usage = true;
        return line;
      }
      if (option == 'h') {
        line.help = true;
        return line;
      }
      if (option == 'v') {
        line.version = true;
        return line;
      }
      if (option == 'f') {
        line.packet_name = arg + 2;
      } else if (option == 'p') {
        // Values are attached to their letter: "-p2" sets pass 2, but in "-p 2" the 2 is a
        // separate argument and becomes the packet name.
        line.pass = atoi16(arg + 2);
      } else if (option == 's') {
        line.speed = atoi16(arg + 2);
      } else if (option == 'q') {
        // read above
      } else if (!line.quiet) {
        line.warnings += "Unknown parameter ";
        line.warnings += arg;
        line.warnings += '\n';
      }
    } else {
      // Shares its field with -f, so whichever comes last on the line wins.
      line.packet_name = arg;
    }
  }
  return line;
}

}  // namespace pakwash
