#include "app/pass/command_line.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <string>

#include "app/run/shared_state.h"

namespace pakwash {

int atoi_text(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Accumulate without overflow, saturating at the int range.
  long long value = 0;
  while (*p >= '0' && *p <= '9') {
    if (value < LLONG_MAX / 100) value = value * 10 + (*p - '0');
    ++p;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

std::int16_t atoi16(const char* text) {
  const int value = atoi_text(text);
  if (value > INT16_MAX) return INT16_MAX;
  if (value < INT16_MIN) return INT16_MIN;
  return static_cast<std::int16_t>(value);
}

namespace {

char option_letter(const char* arg) { return static_cast<char>(std::tolower(static_cast<unsigned char>(arg[1]))); }

bool asks_quiet(const char* arg) {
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
      ActiveNetwork = atoi16(arg + 1);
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
        pass = atoi16(arg + 2);
      } else if (option == 's') {
        speed = atoi16(arg + 2);
      } else if (option == 'q') {
        // read above
      } else if (!line.quiet) {
        std::string report = "Unknown parameter ";
        report += arg;
        report += '\n';
        sys().write_stderr(report);
      }
    } else {
      line.packet_name = arg;
    }
  }
  return line;
}

}  // namespace pakwash
