// The sender of a message.
//
// Sizes: the sender line is looked for in the first 500 bytes of the body and
// kept to 100 characters; the name taken from it to 41. A gateway line's name
// is cut to 41 characters like any sender's name, and the network it names to
// 19 (network names have at most 15), so an overlong name joins the name list
// cut, the same way each time it comes.
#include "app/rules/sender.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "app/rules/straddr.h"
#include "platform/decimal.h"
#include "support/netmisc.h"

namespace pakwash {

namespace {

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The offset after the NUL that ends the field at `from`, or the end of the
// bytes when they hold no NUL.
std::size_t after_field(std::span<const std::uint8_t> bytes, std::size_t from) {
  if (from >= bytes.size()) return bytes.size();
  const void* nul = std::memchr(bytes.data() + from, 0, bytes.size() - from);
  if (nul == nullptr) return bytes.size();
  return static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - bytes.data()) + 1;
}

// scanf's "%hu": blanks, an optional sign, at least one digit; the value
// wraps around at 65536 as the conversion to 16 bits does.
bool scan_unsigned16(std::string_view text, std::size_t& i, std::uint16_t& out) {
  std::size_t p = i;
  while (p < text.size() && is_space(text[p])) ++p;
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
  const std::size_t digits = decimal::digits_at(text, p);
  if (digits == 0) return false;
  const std::uint16_t value = decimal::wrapping16(text.substr(p, digits));
  p += digits;
  out = negative ? static_cast<std::uint16_t>(0u - value) : value;
  i = p;
  return true;
}

// The characters of line[from, end) other than blanks, at most `most` of them.
std::string without_blanks(std::string_view line, std::size_t from, std::size_t end, std::size_t most) {
  std::string out;
  for (std::size_t k = from; k < end; ++k) {
    if (line[k] != ' ' && out.size() < most) out += line[k];
  }
  return out;
}

// "%hu AT %hu" on the text after a gateway line's "#". A number that can't be
// read leaves the value it had.
void scan_user_at_system(std::string_view text, std::uint16_t& user, std::uint16_t& system) {
  std::size_t i = 0;
  if (!scan_unsigned16(text, i, user)) return;
  while (i < text.size() && is_space(text[i])) ++i;
  if (text.substr(i, 2) != "AT") return;
  i += 2;
  (void)scan_unsigned16(text, i, system);
}

// A name that ended at "@": the "#number" WWIV writes after the name goes,
// with the blanks before it; otherwise trailing blanks go. The first
// character always stays.
void tidy_name(std::string& name) {
  std::size_t j = name.size() - 1;
  while (j > 0 && (decimal::is_digit(name[j]) || name[j] == ' ')) --j;
  if (j > 0 && name[j] == '#') name.resize(j);
  while (name.size() > 1 && name.back() == ' ') name.pop_back();
}

}  // namespace

namespace {

// The sender line as it stands in the body when it holds no colour code,
// otherwise in `scratch` with the codes removed.
std::string_view sender_line(const net_header_rec& header, std::span<const std::uint8_t> body, std::string& scratch) {
  if (!MsgIsTextType(header.main_type)) return {};
  const auto bytes = body.first(std::min(body.size(), kSenderLineRead));
  std::size_t pos = 0;
  if (header.main_type == 26 || header.main_type == 7) pos = after_field(bytes, pos);  // subtype or addressee
  pos = after_field(bytes, pos);                                                       // title
  const std::size_t limit = std::min(bytes.size(), pos + kSenderLineMax);
  std::size_t end = pos;
  while (end < limit && bytes[end] != '\r' && bytes[end] != '\n' && bytes[end] != 0) ++end;
  const std::string_view line(reinterpret_cast<const char*>(bytes.data()) + pos, end - pos);
  if (line.find('\x03') == std::string_view::npos) return line;
  RemoveColor(line, scratch);
  return scratch;
}

}  // namespace

void GetUserNameLine(const net_header_rec& header, std::span<const std::uint8_t> body, std::string& out) {
  std::string scratch;
  out.assign(sender_line(header, body, scratch));
}

int ParseGatedAddr(NetNamesList& names, std::string_view line, std::uint16_t& user, std::uint16_t& system,
                   std::uint16_t& network, std::string& name) {
  network = kAnyAddress;
  name.clear();
  if (line.empty()) return 0;
  enum class State { Before, Name, After };
  State state = State::Before;
  auto pair_at = [&](std::size_t i) { return i + 1 < line.size() && line[i] == '`' && line[i + 1] == '`'; };

  std::size_t i = 0;
  while (i < line.size()) {
    switch (state) {
      case State::Before:
        if (pair_at(i)) {
          state = State::Name;
          i += 2;
        } else {
          ++i;
        }
        break;
      case State::Name:
        if (pair_at(i)) {
          state = State::After;
          i += 2;
        } else {
          if (name.size() < kSenderNameMax) name += line[i];
          ++i;
        }
        break;
      case State::After: {
        if (pair_at(i)) ++i;  // the second back-quote of the pair is read as any other character
        if (line[i] == '#') {
          scan_user_at_system(line.substr(i + 1), user, system);
          return 1;
        }
        // The network name: the non-blank characters up to the one directly
        // before the next "#" (in the usual form the blank in front of it).
        const std::size_t hash = line.find('#', i);
        const std::size_t end = hash == std::string_view::npos ? line.size() : hash - 1;
        const std::string network_name = without_blanks(line, i, end, kGatedNetworkNameMax);
        if (network == kAnyAddress && !network_name.empty()) {
          network = static_cast<std::uint16_t>(names.GetNum(network_name.c_str(), 1));
        }
        if (hash == std::string_view::npos) return 1;
        i = hash;
        break;
      }
    }
  }
  return 1;
}

int GetUserAddr(RunContext& run, const MessageRecord& record, Sender& sender) {
  const net_header_rec& h = record.header;
  sender.user = h.from_user;
  sender.system = h.from_system;
  sender.network = static_cast<std::uint16_t>(run.ActiveNetwork);
  sender.name.clear();

  const std::string_view line = sender_line(h, record.body(), sender.uncoloured_line);
  if (line.empty()) return 1;

  if (h.from_user == 0 && line.front() == '`') {
    ParseGatedAddr(run.net_names, line, sender.user, sender.system, sender.network, sender.name);
    return 1;
  }
  // The name runs to the first "@" or CR, at most 41 characters. (The line
  // holds no CR: it ended before the first.)
  const std::string_view head = line.substr(0, kSenderNameMax);
  const std::size_t at = head.find('@');
  sender.name.assign(head.substr(0, at));
  if (at != std::string_view::npos && !sender.name.empty()) tidy_name(sender.name);
  return 1;
}

}  // namespace pakwash
