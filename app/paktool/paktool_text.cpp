/*
 * Turns raw packet bytes into printable text or JSON and sends finished lines out through the
 * platform. JsonObject keeps its fields comma-joined without braces in body_; text() wraps them,
 * so nested objects and arrays are rendered first and then joined on by add_raw. Output collects
 * lines in pending_ until a block is full, flush() is called or it is destroyed. complain writes
 * past that buffer, so its message can come out before lines still pending.
 */
#include "app/paktool/paktool_text.h"

#include <cstdio>

#include "platform/terminal_renderer.h"

namespace pakwash::paktool {

namespace {

constexpr std::size_t kOutputBlock = std::size_t{64} * 1024;

void append_readable(std::string& out, std::uint8_t c, bool line_breaks) {
  if (c < 0x20) {
    out += '^';
    // Adding the code to '@' (0x40) gives the character to show: 0x1B becomes 0x5B, '['.
    out += static_cast<char>('@' + c);
    if (c == '\n' && line_breaks) out += '\n';
  } else if (c == 0x7F) {
    out += "^?";
  } else if (c >= 0x80) {
    out += cp437_to_utf8(c);
  } else {
    out += static_cast<char>(c);
  }
}

}  // namespace

std::string readable(std::span<const std::uint8_t> bytes, bool line_breaks) {
  std::string out;
  out.reserve(bytes.size());
  for (const std::uint8_t c : bytes) append_readable(out, c, line_breaks);
  return out;
}

std::string readable(std::string_view text) {
  return readable(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string quoted(std::string_view text) { return "\"" + readable(text) + "\""; }

std::string json_string(std::string_view bytes) {
  std::string out = "\"";
  for (const char ch : bytes) {
    // Where char is signed, a byte such as 0x82 would be negative and pass for a control in the
    // tests below.
    const auto c = static_cast<std::uint8_t>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        } else if (c >= 0x80) {
          out += cp437_to_utf8(c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

// The value goes in as it stands, so it must already be valid JSON; only the key is escaped.
// Repeated keys are not merged.
JsonObject& JsonObject::add_raw(std::string_view key, std::string_view json) {
  if (!body_.empty()) body_ += ',';
  body_ += json_string(key);
  body_ += ':';
  body_ += json;
  return *this;
}

JsonObject& JsonObject::add(std::string_view key, std::uint64_t value) { return add_raw(key, std::to_string(value)); }

JsonObject& JsonObject::add(std::string_view key, bool value) { return add_raw(key, value ? "true" : "false"); }

JsonObject& JsonObject::add(std::string_view key, std::string_view text) { return add_raw(key, json_string(text)); }

JsonObject& JsonObject::add(std::string_view key, const std::vector<std::string>& texts) {
  std::string array = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) array += ',';
    array += json_string(texts[i]);
  }
  array += ']';
  return add_raw(key, array);
}

JsonObject& JsonObject::add(std::string_view key, const std::vector<JsonObject>& objects) {
  std::string array = "[";
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (i > 0) array += ',';
    // Already JSON, so it is not quoted as the strings above are.
    array += objects[i].text();
  }
  array += ']';
  return add_raw(key, array);
}

void Output::line(std::string_view text) {
  pending_ += text;
  pending_ += '\n';
  // Checked after the whole line is added, so a block never splits a line and may run past
  // kOutputBlock.
  if (pending_.size() >= kOutputBlock) flush();
}

void Output::flush() {
  if (pending_.empty()) return;
  platform_.write_stdout(pending_);
  pending_.clear();
}

void complain(Platform& platform, std::string_view text) {
  std::string line = "paktool: ";
  line += text;
  line += '\n';
  platform.write_stderr(line);
}

}  // namespace pakwash::paktool
