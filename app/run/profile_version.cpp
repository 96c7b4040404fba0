#include "app/run/profile_version.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace pakwash {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

float profile_version(std::string_view value) {
  // The decimal number at the start, as strtof would take it: blanks,
  // a sign, digits with at most one point, and an exponent.
  std::size_t i = 0;
  while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  const std::size_t start = i;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < value.size() && digit(value[i])) ++i, ++digits;
  if (i < value.size() && value[i] == '.') {
    ++i;
    while (i < value.size() && digit(value[i])) ++i, ++digits;
  }
  // "0x5" stops at the x: the number is 0, not five.
  if (digits == 0) return 0.0f;
  if (i < value.size() && (value[i] == 'e' || value[i] == 'E')) {
    std::size_t e = i + 1;
    if (e < value.size() && (value[e] == '+' || value[e] == '-')) ++e;
    if (e < value.size() && digit(value[e])) {
      while (e < value.size() && digit(value[e])) ++e;
      i = e;
    }
  }
  const std::string number(value.substr(start, i - start));
  const float read = std::strtof(number.c_str(), nullptr);
  return std::isfinite(read) ? read : 0.0f;
}

}  // namespace pakwash
