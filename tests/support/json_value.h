// A small, strict JSON reader for the tests of paktool's --json output: one
// value per text, RFC 8259 syntax (no trailing commas, no comments, no
// control characters in strings, escapes checked, UTF-8 decoded as it
// stands), so that output a JSON library would refuse fails here too.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pakwash::testing {

struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;                          // String: decoded, as UTF-8
  std::vector<JsonValue> items;              // Array
  std::map<std::string, JsonValue> members;  // Object (a repeated key is refused)

  bool has(const std::string& key) const { return kind == Kind::Object && members.count(key) != 0; }
  // The member, or a Null value when there is none.
  const JsonValue& operator[](const std::string& key) const;
  std::uint64_t u64() const { return static_cast<std::uint64_t>(number); }
};

// The value of the whole text, or nothing (with the reason) when it is not
// exactly one JSON value.
std::optional<JsonValue> parse_json(const std::string& text, std::string* error = nullptr);

}  // namespace pakwash::testing
