/*
 * Splits a list of address patterns when built and answers from parsed records, which the first
 * match fills index for index with the entry texts.
 */
#include "app/rules/user_list.h"

#include "app/rules/explanation.h"

namespace pakwash {

UserList::UserList(std::string_view list) {
  for_each_user_list_entry(list, [&](std::string_view entry) { entries_.emplace_back(entry); });
}

int UserList::match(NetNamesList& names, std::uint16_t user, std::uint16_t system, std::uint16_t network,
                    std::string_view name, Explanation& explanation) {
  if (addresses_.size() != entries_.size()) {
    addresses_.resize(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      Str2uar(names, entries_[i], addresses_[i]);
      // address_matches strips no blanks itself, so a name's leading ones must go here.
      addresses_[i].name = std::string(without_leading_blanks(addresses_[i].name));
    }
  }
  // The last entry that matches decides: looked for from the end.
  for (std::size_t i = addresses_.size(); i-- > 0;) {
    // A negated entry gives -1, which is nonzero and so ends the search too.
    if (const int matched = address_matches(addresses_[i], user, system, network, name)) {
      explanation.user_entry_decides(entries_[i]);
      return matched;
    }
  }
  return 0;
}

}  // namespace pakwash
