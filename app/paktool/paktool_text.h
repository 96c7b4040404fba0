// paktool's output: the bytes of a packet made readable, JSON lines, and
// the writer that buffers what goes to standard output.
//
// Readable text shows a control character as "^" and its letter (^C for a
// colour code, ^D for a tag or path line, ^[ for ESC, ^@ for NUL, ^? for DEL)
// and a byte from 0x80 as its code page 437 character in UTF-8, so every
// byte of a body can be seen and none moves the terminal. A JSON string
// carries the bytes themselves: controls as \u00XX escapes, bytes from 0x80
// as their code page 437 characters in UTF-8 (a one-to-one mapping).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace pakwash::paktool {

// With line_breaks, a real line break follows each LF shown (as ^J), so a
// body reads line by line.
std::string readable(std::span<const std::uint8_t> bytes, bool line_breaks = false);
std::string readable(std::string_view text);
// readable(text) in double quotes.
std::string quoted(std::string_view text);

// A JSON string literal, quotes included.
std::string json_string(std::string_view bytes);

// One JSON object built field by field, in the order given.
class JsonObject {
 public:
  JsonObject& add(std::string_view key, std::uint64_t value);
  JsonObject& add(std::string_view key, bool value);
  JsonObject& add(std::string_view key, std::string_view text);
  JsonObject& add(std::string_view key, const char* text) { return add(key, std::string_view(text)); }
  JsonObject& add(std::string_view key, const JsonObject& object) { return add_raw(key, object.text()); }
  // An array of strings, or of objects.
  JsonObject& add(std::string_view key, const std::vector<std::string>& texts);
  JsonObject& add(std::string_view key, const std::vector<JsonObject>& objects);
  JsonObject& add_raw(std::string_view key, std::string_view json);
  bool empty() const { return body_.empty(); }
  std::string text() const { return "{" + body_ + "}"; }

 private:
  std::string body_;
};

// Standard output through the platform, in blocks.
class Output {
 public:
  explicit Output(Platform& platform) : platform_(platform) {}
  ~Output() { flush(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void line(std::string_view text);
  void flush();

 private:
  Platform& platform_;
  std::string pending_;
};

// "paktool: " and the text, on standard error.
void complain(Platform& platform, std::string_view text);

}  // namespace pakwash::paktool
