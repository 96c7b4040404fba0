#include "app/pass/command_line.h"

#include <cctype>
#include <climits>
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

CommandLine read_command_line(int argc, const char* const* argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] == '.') {
      ActiveNetwork = atoi16(arg + 1);
    } else if (arg[0] == '-' || arg[0] == '/') {
      const char option = static_cast<char>(std::tolower(static_cast<unsigned char>(arg[1])));
      if (option == '?') {
        line.usage = true;
        return line;
      }
      if (option == 'f') {
        line.packet_name = arg + 2;
      } else if (option == 'p') {
        pass = atoi16(arg + 2);
      } else if (option == 's') {
        speed = atoi16(arg + 2);
      } else {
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
