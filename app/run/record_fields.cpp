/*
 * Keeps a copy of the latest record's fields and turns it into screen text on demand. A second
 * note() before a show() simply replaces the first, and show() draws nothing until the next
 * note(). Every text but the message number is padded to a fixed width, so that a short value
 * wipes a longer earlier one.
 */
#include "app/run/record_fields.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "support/dvideo.h"
#include "support/netmisc.h"

namespace pakwash {

namespace {

// show_name uses this constant and note() the class's own of the same name, so the two must change
// together.
constexpr std::size_t kSubtypeShown = 13;

char* put_text(char* out, const char* text) {
  while (*text != '\0') *out++ = *text++;
  return out;
}

// " %5u<sep>%-5u  ": two numbers of the header with their separator.
void show_pair(Screen& screen, unsigned row, std::uint16_t first, char separator, std::uint16_t second) {
  // 1 and 50 give a blank, "    1", the separator, "50   " and two blanks: 14 cells, as 16 bits
  // never need more than 5 digits.
  char text[32];
  char* p = text;
  *p++ = ' ';
  p = format_unsigned(p, first, 5, false);
  *p++ = separator;
  p = format_unsigned(p, second, 5, true);
  p = put_text(p, "  ");
  *p = '\0';
  screen.dputs(13, row, 0x3F, text);
}

// " %-13s" and " %-13.13s": a name of at most 13 characters, blank-padded.
void show_name(Screen& screen, const char* name) {
  char text[kSubtypeShown + 2];
  text[0] = ' ';
  const std::size_t length = strnlen(name, kSubtypeShown);
  std::memcpy(text + 1, name, length);
  std::memset(text + 1 + length, ' ', kSubtypeShown - length);
  text[kSubtypeShown + 1] = '\0';
  screen.dputs(13, 10, 0x3F, text);
}

}  // namespace

// A value wider than the field is written whole, so out must have room for it, and no terminator
// is added. 42 in width 5 has padding 3: the blanks go before or after it.
char* format_unsigned(char* out, std::uint64_t value, int width, bool left_aligned) {
  char digits[24];
  const char* const end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const int count = static_cast<int>(end - digits);
  const int padding = std::max(0, width - count);
  if (!left_aligned) out = std::fill_n(out, padding, ' ');
  out = std::copy(static_cast<const char*>(digits), end, out);
  if (left_aligned) out = std::fill_n(out, padding, ' ');
  return out;
}

void RecordFields::note(std::uint32_t message_number, const net_header_rec& header,
                        std::span<const std::uint8_t> subtype_name) {
  pending_ = true;
  number_ = message_number;
  header_ = header;
  has_subtype_ = header.main_type == 26;
  if (has_subtype_) {
    const std::size_t n = std::min(subtype_name.size(), kSubtypeShown);
    // An empty name may come without any storage behind it.
    if (n != 0) std::memcpy(subtype_, subtype_name.data(), n);
    subtype_[n] = '\0';
  }
}

void RecordFields::show(Screen& screen) {
  if (!pending_) return;
  pending_ = false;
  const net_header_rec& h = header_;

  char text[32];
  *format_unsigned(text, number_, 0, false) = '\0';
  screen.dputs(69, 10, 0x1E, text);
  show_pair(screen, 4, h.from_user, '@', h.from_system);
  show_pair(screen, 6, h.to_user, '@', h.to_system);
  show_pair(screen, 8, h.main_type, '/', h.minor_type);
  // The type's name, with a type 26's subtype name over it. desctype's names
  // are all shorter than the field.
  show_name(screen, type_names_.desctype(h.main_type, h.minor_type));
  // Both names fill the same cells, so this must come second; an empty subtype name leaves them
  // blank.
  if (has_subtype_) show_name(screen, subtype_);

  char* p = text;
  *p++ = ' ';
  p = format_unsigned(p, h.body_length, 11, false);
  p = put_text(p, "  ");
  *p = '\0';
  screen.dputs(13, 12, 0x3F, text);
}

}  // namespace pakwash
