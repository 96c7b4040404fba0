// Address patterns and their matching.
//
// The sizes a text is held in are those WWIV's tools have always used; a text
// that does not fit is cut, never written past its field. Where the cut
// decides a match, the choice is the one that can't delete more mail than the
// sysop wrote down:
//
// - A pattern is read up to its 254th character; the rest is not looked at.
// - A quoted name keeps 39 bytes, the prefix marker included (the 40-byte name
//   field less its NUL). Names are cut after their escapes are replaced, so a
//   name written with escapes keeps every character that fits. A name cut
//   this way can still only match senders whose names begin with the bytes
//   kept: an exact name of more than 39 characters matches nobody, since a
//   sender's name is compared in full.
// - A network named in a pattern keeps 39 characters. Real network names have
//   at most 15, so a longer one names no network of networks.dat; cut, it
//   joins the name list as an unknown network like any other.
// - A list of patterns keeps 255 characters and each entry 99. What is cut
//   off an entry is dropped; it never becomes an entry of its own.
// - RemoveColor takes 149 characters, the sender line (100) with room to spare.
#include "app/rules/straddr.h"

#include "app/rules/escapes.h"
#include "platform/ascii_case.h"
#include "platform/decimal.h"
#include "support/netmisc.h"

namespace pakwash {

namespace {

// A run of decimal digits from text[i]; the value wraps around at 65536.
std::uint16_t read_number(std::string_view text, std::size_t& i) {
  const std::size_t digits = decimal::digits_at(text, i);
  if (digits == 0) return 0;
  const std::uint16_t value = decimal::wrapping16(text.substr(i, digits));
  i += digits;
  return value;
}

bool ends_network_name(char c) { return c == '@' || c == '.' || c == '!' || c == ':'; }

// The name after its escapes are replaced, in the bytes its field holds.
std::string fitted_name(std::string_view raw) {
  std::string name = StrUnEscape(raw);
  if (name.size() > kAddressNameMax) {
    const bool prefix = name.back() == kPrefixMarker;
    name.resize(prefix ? kAddressNameMax - 1 : kAddressNameMax);
    if (prefix) name += kPrefixMarker;
  }
  return name;
}

void remove_leading_blanks(std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  text.erase(0, first == std::string::npos ? text.size() : first);
}

// The name test: equal apart from the case of ASCII letters and of the same
// length, or equal up to the prefix marker. At most 40 characters are
// compared; the comparison ends with the sender's name.
bool names_match(std::string_view pattern, std::string_view sender) {
  constexpr std::size_t kCompared = 40;
  std::size_t i = 0;
  for (; i < sender.size() && i < kCompared; ++i) {
    const char p = i < pattern.size() ? pattern[i] : '\0';
    if (p == kPrefixMarker) return true;
    if (ascii::lower(p) != ascii::lower(sender[i])) return false;
  }
  return pattern.size() == sender.size();
}

// One step through the user field from pattern[i]: a number, "*", or a
// quoted name (with "*" after it, a prefix), which goes to raw_name.
void read_user(std::string_view pattern, std::size_t& i, UserAddressRec& result, std::string& raw_name) {
  const char c = pattern[i];
  if (decimal::is_digit(c)) {
    result.user = read_number(pattern, i);
  } else if (c == '*') {
    result.user = kAnyAddress;
    ++i;
  } else if (c == '"') {
    const std::size_t close = pattern.find('"', i + 1);
    const std::size_t end = close == std::string_view::npos ? pattern.size() : close;
    raw_name.assign(pattern.substr(i + 1, end - (i + 1)));
    i = close == std::string_view::npos ? pattern.size() : close + 1;
    if (i < pattern.size() && pattern[i] == '*') {
      raw_name += kPrefixMarker;
      ++i;
    }
  } else {
    ++i;
  }
}

// One step through the network field from pattern[i]: a number, "*", a
// blank, or a name, which takes the number the list of network names gives
// it.
void read_network(NetNamesList& names, std::string_view pattern, std::size_t& i, UserAddressRec& result) {
  const char c = pattern[i];
  if (decimal::is_digit(c)) {
    result.network = read_number(pattern, i);
  } else if (c == '*' || c == ' ') {
    if (c == '*') result.network = kAnyAddress;
    ++i;
  } else {
    const std::size_t start = i;
    while (i < pattern.size() && !ends_network_name(pattern[i])) ++i;
    const std::string name(pattern.substr(start, std::min(i - start, kPatternNetworkNameMax)));
    result.network = static_cast<std::uint16_t>(names.GetNum(name.c_str(), 1));
  }
}

}  // namespace

std::string_view up_to_nul(std::string_view text) { return text.substr(0, text.find('\0')); }

std::string_view without_leading_blanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

int Str2uar(NetNamesList& names, std::string_view pattern, UserAddressRec& result) {
  result = UserAddressRec{};
  pattern = up_to_nul(pattern).substr(0, kPatternMax);

  enum class Field { User, System, Network, Ignored };
  Field field = Field::User;
  std::string raw_name;
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '@' || c == '.' || c == ':') {
      field = c == '@' ? Field::System : c == '.' ? Field::Network : Field::Ignored;
      ++i;
      continue;
    }
    if (c == '!') {
      if (field == Field::User) result.negated = 1;
      ++i;
      continue;
    }
    switch (field) {
      case Field::User:
        read_user(pattern, i, result, raw_name);
        break;
      case Field::System:
        if (decimal::is_digit(c)) {
          result.system = read_number(pattern, i);
        } else {
          if (c == '*') result.system = kAnyAddress;
          ++i;
        }
        break;
      case Field::Network:
        read_network(names, pattern, i, result);
        break;
      case Field::Ignored:
        ++i;
        break;
    }
  }
  result.name = fitted_name(raw_name);
  return 1;
}

int address_matches(const UserAddressRec& record, std::uint16_t user, std::uint16_t system, std::uint16_t network,
                    std::string_view name) {
  if (record.system != kAnyAddress && record.system != system) return 0;
  if (record.network != kAnyAddress && record.network != network) return 0;
  if (!record.name.empty()) {
    // The user number plays no part in a name test.
    if (!names_match(record.name, name)) return 0;
  } else if (record.user != kAnyAddress && record.user != user) {
    return 0;
  }
  return record.negated ? -1 : 1;
}

int uarmatch(UserAddressRec& record, std::uint16_t user, std::uint16_t system, std::uint16_t network,
             std::string& name) {
  remove_leading_blanks(name);
  remove_leading_blanks(record.name);
  return address_matches(record, user, system, network, name);
}

int MatchAddress(NetNamesList& names, std::string_view pattern, std::uint16_t user, std::uint16_t system,
                 std::uint16_t network, std::string& name) {
  UserAddressRec record;
  Str2uar(names, pattern, record);
  return uarmatch(record, user, system, network, name);
}

int UserInUserList(NetNamesList& names, std::string_view list, std::uint16_t user, std::uint16_t system,
                   std::uint16_t network, std::string& name) {
  int result = 0;
  for_each_user_list_entry(list, [&](std::string_view entry) {
    if (const int matched = MatchAddress(names, entry, user, system, network, name)) result = matched;
  });
  return result;
}

void RemoveColor(std::string_view text, std::string& out) {
  text = up_to_nul(text).substr(0, kRemoveColorMax);
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x03') {
      ++i;  // the code's character goes with it
      continue;
    }
    out += text[i];
  }
}

std::string RemoveColor(std::string_view text) {
  std::string out;
  RemoveColor(text, out);
  return out;
}

}  // namespace pakwash
