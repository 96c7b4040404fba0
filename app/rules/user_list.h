// A list of address patterns held for a whole run (gooduser): split once,
// each entry parsed the first time the list is consulted. UserInUserList
// consults every entry whenever it is called, so that is the moment at which
// reading the list afresh would first parse them, and unknown network names
// join the name list in the same order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/rules/straddr.h"

namespace pakwash {

class Explanation;

class UserList {
 public:
  UserList() = default;
  explicit UserList(std::string_view list);

  bool has_entries() const { return !entries_.empty(); }
  // What UserInUserList answers for the list's text; the sender's name has no
  // leading blanks. The entry that decides is reported to `explanation`.
  int match(NetNamesList& names, std::uint16_t user, std::uint16_t system, std::uint16_t network, std::string_view name,
            Explanation& explanation);

 private:
  std::vector<std::string> entries_;
  std::vector<UserAddressRec> addresses_;  // filled at the first match
};

}  // namespace pakwash
