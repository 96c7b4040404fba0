/*
 * Parses one JSON text into a tree of JsonValue by recursive descent. parse_json puts a Reader on
 * the text; its document reads one value and then insists on the end of the text. The first
 * character of a value decides which method reads it, and objects and arrays call back into value
 * for their contents. The methods share one position that only moves forward and one error text. A
 * false result is passed straight up, so a failed parse gives no partial tree to the caller.
 */
#include "tests/support/json_value.h"

#include <cmath>
#include <cstdlib>

namespace pakwash::testing {

namespace {

// Good for one document, since neither the position nor the error is reset. It keeps a reference
// to the text, which must outlive it.
class Reader {
 public:
  explicit Reader(const std::string& text) : s_(text) {}

  // Blanks may surround the value, but nothing else may: "1 2" fails with "text after the value at
  // 2".
  bool document(JsonValue& out) {
    skip_blanks();
    if (!value(out, 0)) return false;
    skip_blanks();
    return at_end() || fail("text after the value");
  }
  const std::string& error() const { return error_; }

 private:
  // The outermost value has depth 0, so 65 nested arrays still pass and a 66th is refused. The
  // limit bounds the recursion and with it the stack.
  static constexpr int kDepthMax = 64;

  bool at_end() const { return i_ >= s_.size(); }
  // The '\0' at the end matches no character the callers look for, so they need no end check of
  // their own.
  char peek() const { return at_end() ? '\0' : s_[i_]; }
  // Only the first reason is kept. It comes from the innermost method, which knows best what is
  // wrong; a broken escape in a key isn't hidden by the "expected a key" that follows it.
  // Returning false lets callers write return fail(...).
  bool fail(const std::string& why) {
    if (error_.empty()) error_ = why + " at " + std::to_string(i_);
    return false;
  }
  void skip_blanks() {
    while (!at_end() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  // Compares only the word's own length: "truex" passes here, and the leftover x fails in
  // whichever caller looks at the next character.
  bool literal(const char* word) {
    const std::string w = word;
    if (s_.compare(i_, w.size(), w) != 0) return fail("bad literal");
    i_ += w.size();
    return true;
  }

  // `out` must be a fresh JsonValue: strings, items and members are added to what it holds, and
  // the case for false relies on boolean starting as false.
  bool value(JsonValue& out, int depth) {
    if (depth > kDepthMax) return fail("too deep");
    switch (peek()) {
      case '{':
        return object(out, depth);
      case '[':
        return array(out, depth);
      case '"':
        out.kind = JsonValue::Kind::String;
        return string(out.text);
      case 't':
        out.kind = JsonValue::Kind::Bool;
        out.boolean = true;
        return literal("true");
      case 'f':
        out.kind = JsonValue::Kind::Bool;
        return literal("false");
      case 'n':
        out.kind = JsonValue::Kind::Null;
        return literal("null");
      default:
        // The end of the text lands here too, so an empty text fails with "expected a value at 0".
        return number(out);
    }
  }

  bool object(JsonValue& out, int depth) {
    out.kind = JsonValue::Kind::Object;
    ++i_;
    skip_blanks();
    // The empty object is settled before the loop, because the loop demands a key each time round.
    // That is also what refuses the trailing comma in {"a":1,}.
    if (peek() == '}') {
      ++i_;
      return true;
    }
    for (;;) {
      skip_blanks();
      std::string key;
      // string skips the opening quote without looking, so the quote must be checked first.
      if (peek() != '"' || !string(key)) return fail("expected a key");
      skip_blanks();
      if (peek() != ':') return fail("expected ':'");
      ++i_;
      skip_blanks();
      JsonValue member;
      if (!value(member, depth + 1)) return false;
      if (!out.members.emplace(key, std::move(member)).second) return fail("repeated key " + key);
      skip_blanks();
      if (peek() == ',') {
        ++i_;
        continue;
      }
      if (peek() == '}') {
        ++i_;
        return true;
      }
      return fail("expected ',' or '}'");
    }
  }

  bool array(JsonValue& out, int depth) {
    out.kind = JsonValue::Kind::Array;
    ++i_;
    skip_blanks();
    // As for objects: after a comma the loop needs another value, so [1,] fails at the bracket.
    if (peek() == ']') {
      ++i_;
      return true;
    }
    for (;;) {
      skip_blanks();
      JsonValue item;
      if (!value(item, depth + 1)) return false;
      out.items.push_back(std::move(item));
      skip_blanks();
      if (peek() == ',') {
        ++i_;
        continue;
      }
      if (peek() == ']') {
        ++i_;
        return true;
      }
      return fail("expected ',' or ']'");
    }
  }

  // Writes one code point as one to four bytes: 0x20AC takes the third branch and becomes E2 82
  // AC. The caller has already refused lone surrogates, and a pair can't exceed 0x10FFFF.
  static void put_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  bool hex4(std::uint32_t& code) {
    // Checked once for all four digits, so the loop can index without looking for the end.
    if (i_ + 4 > s_.size()) return fail("short \\u escape");
    code = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      code <<= 4;
      if (c >= '0' && c <= '9')
        code |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        code |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        code |= static_cast<std::uint32_t>(c - 'A' + 10);
      else
        return fail("bad \\u escape");
    }
    return true;
  }

  // A UTF-8 sequence as it stands; overlong forms and surrogates are refused.
  bool utf8(std::string& out) {
    const auto lead = static_cast<unsigned char>(s_[i_]);
    // The number of bytes after the lead. C0 and C1 could only begin overlong forms and F5 upwards
    // lies past 0x10FFFF, so they give -1, as does a stray continuation byte.
    const int more = lead >= 0xF0 && lead <= 0xF4  ? 3
                     : lead >= 0xE0 && lead < 0xF0 ? 2
                     : lead >= 0xC2 && lead < 0xE0 ? 1
                                                   : -1;
    if (more < 0) return fail("bad UTF-8");
    if (i_ + static_cast<std::size_t>(more) >= s_.size()) return fail("short UTF-8");
    // Keeps the lead's payload bits: the mask is 0x1F, 0x0F or 0x07 for one, two or three further
    // bytes.
    std::uint32_t code = lead & (0x3F >> more);
    for (int k = 1; k <= more; ++k) {
      const auto c = static_cast<unsigned char>(s_[i_ + static_cast<std::size_t>(k)]);
      if ((c & 0xC0) != 0x80) return fail("bad UTF-8");
      code = (code << 6) | (c & 0x3F);
    }
    // Catches what the lead alone can't show: E0 80 80 decodes to 0, which is below 0x800 and so
    // overlong.
    if ((more == 2 && code < 0x800) || (more == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return fail("bad UTF-8");
    }
    // The source bytes are copied as they are. The position moves only now, so an error in the
    // sequence is reported at its lead byte.
    out.append(s_, i_, static_cast<std::size_t>(more) + 1);
    i_ += static_cast<std::size_t>(more) + 1;
    return true;
  }

  bool string(std::string& out) {
    ++i_;  // the opening quote
    for (;;) {
      if (at_end()) return fail("unended string");
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return fail("control character in a string");
      if (c >= 0x80) {
        if (!utf8(out)) return false;
        continue;
      }
      if (c != '\\') {
        out += static_cast<char>(c);
        ++i_;
        continue;
      }
      ++i_;
      if (at_end()) return fail("unended escape");
      const char e = s_[i_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::uint32_t code = 0;
          if (!hex4(code)) return false;
          if (code >= 0xD800 && code <= 0xDBFF) {
            std::uint32_t low = 0;
            // At the end of the text compare sees an empty rest and reports a difference, so no
            // separate check is needed.
            if (s_.compare(i_, 2, "\\u") != 0) return fail("lone surrogate");
            i_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return fail("bad surrogate pair");
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xDC00 && code <= 0xDFFF) {
            return fail("lone surrogate");
          }
          put_utf8(out, code);
          break;
        }
        default:
          return fail("bad escape");
      }
    }
  }

  // Walks the grammar first and converts afterwards, because strtod alone would also take forms
  // JSON forbids, such as "0x10" or "inf".
  bool number(JsonValue& out) {
    const std::size_t start = i_;
    if (peek() == '-') ++i_;
    // A leading zero stands alone: in "01" the number ends after the 0, and document then refuses
    // the 1.
    if (peek() == '0') {
      ++i_;
    } else if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9') ++i_;
    } else {
      return fail("expected a value");
    }
    if (peek() == '.') {
      ++i_;
      if (!(peek() >= '0' && peek() <= '9')) return fail("bad fraction");
      while (peek() >= '0' && peek() <= '9') ++i_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++i_;
      if (peek() == '+' || peek() == '-') ++i_;
      if (!(peek() >= '0' && peek() <= '9')) return fail("bad exponent");
      while (peek() >= '0' && peek() <= '9') ++i_;
    }
    out.kind = JsonValue::Kind::Number;
    // The result is a double, so integers above 2^53 may be rounded.
    out.number = std::strtod(s_.substr(start, i_ - start).c_str(), nullptr);
    return true;
  }

  const std::string& s_;
  std::size_t i_ = 0;
  std::string error_;
};

}  // namespace

// A missing key gives one shared Null value, and a value that isn't an object has no members, so
// v["a"]["b"] works without checks in between. Use has() to tell a missing member from a null one.
const JsonValue& JsonValue::operator[](const std::string& key) const {
  static const JsonValue none;
  const auto found = members.find(key);
  return found == members.end() ? none : found->second;
}

// `error` may be null and is written only on failure; on success it keeps what it held.
std::optional<JsonValue> parse_json(const std::string& text, std::string* error) {
  Reader reader(text);
  JsonValue value;
  if (!reader.document(value)) {
    if (error) *error = reader.error();
    return std::nullopt;
  }
  return value;
}

}  // namespace pakwash::testing
