// Address patterns: a user number or a quoted (possibly prefix) name, "@" and
// a system, "." and a network by number or name, "*" wildcards and "!". They
// are parsed into a UserAddressRec and matched against the sender of a
// message, one at a time or in blank-separated lists. Also the removal of
// WWIV colour codes from a sender line.
//
// Pure functions over text; the one state they touch is the network-name list,
// which a pattern naming an unknown network adds that name to.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/netmisc.h"

namespace pakwash {

inline constexpr std::uint16_t kAnyAddress = 65535;  // any user, system or network
inline constexpr char kPrefixMarker = '\xff';        // after a name: the name is a prefix

// The sizes texts are cut to (see straddr.cpp for why each is what it is).
inline constexpr std::size_t kPatternMax = 254;            // characters of a pattern examined
inline constexpr std::size_t kAddressNameMax = 39;         // name bytes, prefix marker included
inline constexpr std::size_t kPatternNetworkNameMax = 39;  // a network named in a pattern
inline constexpr std::size_t kUserListMax = 255;           // characters of a list of patterns
inline constexpr std::size_t kUserListEntryMax = 99;       // characters of one entry of a list
inline constexpr std::size_t kSenderNameMax = 41;          // characters of a sender's name
inline constexpr std::size_t kRemoveColorMax = 149;        // characters RemoveColor takes

// One parsed address pattern.
struct UserAddressRec {
  std::int16_t negated = 0;  // 1: the pattern had "!" in its user part
  std::uint16_t user = kAnyAddress;
  std::uint16_t system = kAnyAddress;
  std::uint16_t network = kAnyAddress;  // a number of the network-name list
  // Empty: the user is matched by number. A kPrefixMarker after the last
  // character makes the name a prefix.
  std::string name;

  bool operator==(const UserAddressRec&) const = default;
};

// Parses one pattern into result (made new first); returns 1. A network name
// the run's list of network names does not hold is added to it.
int Str2uar(NetNamesList& names, std::string_view pattern, UserAddressRec& result);

// 1: the record matches the sender; -1: it matches and is negated; 0: no
// match. Removes leading blanks from the sender's name in the caller's string
// and from the record's name.
int uarmatch(UserAddressRec& record, std::uint16_t user, std::uint16_t system, std::uint16_t network,
             std::string& name);
// uarmatch's tests on a record whose name and a sender name that have no
// leading blanks; changes neither.
int address_matches(const UserAddressRec& record, std::uint16_t user, std::uint16_t system, std::uint16_t network,
                    std::string_view name);

// Str2uar into a record of its own, then uarmatch.
int MatchAddress(NetNamesList& names, std::string_view pattern, std::uint16_t user, std::uint16_t system,
                 std::uint16_t network, std::string& name);

// The entries of a list of patterns: split at blanks and TABs outside double
// quotes (the quotes stay in the entry), empty entries skipped, each cut to
// kUserListEntryMax characters.
template <class Visit>
void for_each_user_list_entry(std::string_view list, Visit&& visit);

// The result of the last entry of the list that matched (1 or -1), or 0.
int UserInUserList(NetNamesList& names, std::string_view list, std::uint16_t user, std::uint16_t system,
                   std::uint16_t network, std::string& name);

// The text without colour codes: each Ctrl-C goes with the character after
// it; a Ctrl-C at the very end goes alone.
std::string RemoveColor(std::string_view text);
// The same into out, reusing its storage.
void RemoveColor(std::string_view text, std::string& out);

// Leading blanks off.
std::string_view without_leading_blanks(std::string_view text);
// Texts end at their first NUL, as WWIV's texts do.
std::string_view up_to_nul(std::string_view text);

// --- template ---------------------------------------------------------------

template <class Visit>
void for_each_user_list_entry(std::string_view list, Visit&& visit) {
  list = up_to_nul(list).substr(0, kUserListMax);
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && (list[i] == ' ' || list[i] == '\t')) ++i;
    if (i == list.size()) break;
    const std::size_t start = i;
    bool quoted = false;
    for (; i < list.size(); ++i) {
      if (list[i] == '"')
        quoted = !quoted;
      else if (!quoted && (list[i] == ' ' || list[i] == '\t'))
        break;
    }
    visit(list.substr(start, std::min(i - start, kUserListEntryMax)));
  }
}

}  // namespace pakwash
