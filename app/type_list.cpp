/*
 * Answers 0 for every message, whatever the list or subtype.
 */
#include "app/type_list.h"

namespace pakwash {

int TypeIsInTypeList(const net_header_rec&, std::string_view, std::string_view) { return 0; }

}  // namespace pakwash
