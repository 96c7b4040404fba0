// Type lists: entries main, main/minor or 26/subtype name, each optionally
// restricted to a network (".N" or ".name"), "!" exceptions, and ALL; the
// last matching entry decides.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/packet/packet.h"
#include "app/run/run_context.h"

namespace pakwash {

class Explanation;

inline constexpr std::size_t kTypeListMax = 255;    // characters of a list that take part
inline constexpr std::size_t kSubtypeNameMax = 49;  // characters of a subtype name that take part

// 1 when the message's type is in the list, else 0. subtype is the subtype
// name of a main type 26 message, up to its first NUL (empty: the minor
// number stands in); it is ignored for other types. The list is read afresh
// on every call. The entries that set the answer are reported to
// `explanation`. An entry restricted to a network (".N", ".name") holds only
// on the network the run processes; ALL is read as the run's build reads it.
int TypeIsInTypeList(const RunContext& run, const net_header_rec& header, std::string_view list,
                     std::string_view subtype, Explanation& explanation);

// A type list split into its entries once, for lists that are tested against
// many messages. holds() answers exactly what TypeIsInTypeList answers for
// the same text, in the run's build and on the network it processes.
class TypeList {
 public:
  TypeList() = default;
  explicit TypeList(std::string_view list);

  bool holds(const RunContext& run, const net_header_rec& header, std::string_view subtype,
             Explanation& explanation) const;
  bool has_entries() const { return !entries_.empty(); }

 private:
  struct Entry {
    std::string text;  // without its "!"
    // The main type the entry begins with: its leading digits as
    // TypeIsInTypeList writes a main type (no leading zeros), or -1 when they
    // are no such number and the entry can hold no type.
    int main_type = -1;
    std::size_t main_digits = 0;
    bool negated = false;
    bool has_slash = false;
    bool all = false;          // begins with ALL: every type, in pakwash
    bool leading_all = false;  // and begins the list: every type, in pakwash2 too
  };
  std::vector<Entry> entries_;
};

}  // namespace pakwash
