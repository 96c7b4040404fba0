#pragma once
// Decimal numbers in text, read by one of three rules for a number too large
// for its place, each named at its call: saturate at a bound (a count that
// stops at its largest), wrap at 16 bits (what scanf's "%hu" and a 16-bit
// field have always done), or refuse (a value outside its range is no value).
// Only ASCII digits count, whatever the locale.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

namespace pakwash::decimal {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// How many digits text holds from `from` on.
constexpr std::size_t digits_at(std::string_view text, std::size_t from = 0) {
  std::size_t end = from;
  while (end < text.size() && is_digit(text[end])) ++end;
  return end - from;
}

constexpr bool all_digits(std::string_view text) { return !text.empty() && digits_at(text) == text.size(); }

// The value of a run of digits, or `most` when it is larger: no run is too
// long. Nothing but digits is expected; the run "" is 0.
inline std::uint64_t saturating(std::string_view digits, std::uint64_t most) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error == std::errc::result_out_of_range) return most;
  (void)end;
  return value < most ? value : most;
}

// The value of a run of digits modulo 65536, as a 16-bit field takes it.
constexpr std::uint16_t wrapping16(std::string_view digits) {
  std::uint16_t value = 0;
  for (const char c : digits) value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(c - '0'));
  return value;
}

// The value of text that is digits only and at most `most`; anything else
// (no digits, a sign, a blank, a larger value) is refused.
inline std::optional<std::uint64_t> refusing(std::string_view text, std::uint64_t most) {
  if (!all_digits(text)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > most) return std::nullopt;
  return value;
}

}  // namespace pakwash::decimal
