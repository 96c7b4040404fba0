// The profile's version entry read as a number: a decimal number, as the
// profile has always written it ("version=2.14"). Anything else, also what
// the C library would read as a number of another kind (hexadecimal "0x5",
// "nan", "inf") or a number too large for it, reads as 0, so that the entry
// is brought up to date.
#pragma once

#include <string_view>

namespace pakwash {

float profile_version(std::string_view value);

}  // namespace pakwash
