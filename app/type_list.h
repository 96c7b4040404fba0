// Type lists: entries main, main/minor or 26/subtype name, each optionally
// restricted to a network (".N" or ".name"), "!" exceptions, and ALL; the
// last matching entry decides.
#pragma once

#include <string_view>

#include "app/packet.h"

namespace pakwash {

// 1 when the message's type is in the list, else 0. subtype is the subtype
// name of a main type 26 message (empty: the minor number stands in); it is
// ignored for other types.
int TypeIsInTypeList(const net_header_rec& header, std::string_view list, std::string_view subtype);

}  // namespace pakwash
