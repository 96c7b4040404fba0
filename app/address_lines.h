// The address lines of a profile section, held for a whole run: the first
// line whose pattern matches a sender, found without reading the section or
// parsing a pattern again for every message.
//
// Parsing a pattern can add a network name to the name list, so the numbers
// that unknown networks get depend on when each pattern is first parsed.
// Patterns are therefore parsed lazily, in profile order, the first time the
// walk over the lines reaches them: the same moments at which reading the
// section afresh for every message would parse them for the first time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/straddr.h"
#include "app/type_list.h"

namespace pakwash {

class AddressLines {
 public:
  struct Line {
    std::string key;         // the text before the line's first "="
    TypeList types;          // the text after it
    UserAddressRec address;  // parsed from key once reached; its name without leading blanks
  };

  // One line of the section; lines without "=" or whose key holds no "@"
  // are no address lines and are passed over.
  void add(std::string_view line);
  bool empty() const { return lines_.empty(); }

  // The first line whose pattern matches the sender (whose name has no
  // leading blanks), or nullptr.
  const Line* first_match(std::uint16_t user, std::uint16_t system, std::uint16_t network, std::string_view name);

 private:
  void parse_next();
  static bool matches(const Line& line, std::uint16_t user, std::uint16_t system, std::uint16_t network,
                      std::string_view name) {
    return address_matches(line.address, user, system, network, name) != 0;
  }

  std::vector<Line> lines_;
  std::size_t parsed_ = 0;  // lines_[0, parsed_) are parsed
  // The parsed lines by the system they name, and those for any system, in
  // profile order: a sender need only be tried against these.
  std::unordered_map<std::uint16_t, std::vector<std::uint32_t>> by_system_;
  std::vector<std::uint32_t> any_system_;
};

}  // namespace pakwash
