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
#include <vector>

#include "app/rules/straddr.h"
#include "app/rules/type_list.h"

namespace pakwash {

class AddressLines {
 public:
  struct Line {
    std::string key;         // the text before the line's first "="
    TypeList types;          // the text after it
    UserAddressRec address;  // parsed from key once reached; its name without leading blanks
    std::string text;        // the whole line, for explain
  };

  // One line of the section; lines without "=" or whose key holds no "@"
  // are no address lines and are passed over.
  void add(std::string_view line);
  bool empty() const { return lines_.empty(); }

  // The first line whose pattern matches the sender (whose name has no
  // leading blanks), or nullptr.
  const Line* first_match(NetNamesList& names, std::uint16_t user, std::uint16_t system, std::uint16_t network,
                          std::string_view name);

 private:
  // What a parsed line needs for turning most senders away at a glance; only
  // a sender it lets through is matched in full.
  struct Probe {
    std::uint16_t user;
    std::uint16_t network;
    bool has_name;
    char first;  // the name's first byte, lower case
  };

  void parse_next(NetNamesList& names);
  inline bool matches(std::uint32_t index, std::uint16_t user, std::uint16_t system, std::uint16_t network,
                      std::string_view name) const;
  // The first line of `list` below `best` that matches, or best.
  std::uint32_t first_in(const std::vector<std::uint32_t>& list, std::uint32_t best, std::uint16_t user,
                         std::uint16_t system, std::uint16_t network, std::string_view name) const;

  std::vector<Line> lines_;
  std::size_t parsed_ = 0;     // lines_[0, parsed_) are parsed
  std::vector<Probe> probes_;  // one for each parsed line
  // The parsed lines in profile order, sorted so that a sender need only be
  // tried against a few lists: the lines of its system (a slot for each
  // system number that has lines), and of those for any system the ones
  // without a name, the ones whose name begins as the sender's, and the ones
  // whose name is a bare prefix marker.
  std::vector<std::int32_t> system_slot_;  // by system number; -1: no line names it
  std::vector<std::vector<std::uint32_t>> by_system_;
  std::vector<std::uint32_t> any_system_numbers_;
  std::vector<std::vector<std::uint32_t>> any_system_names_;  // by the name's first byte, lower case
};

}  // namespace pakwash
