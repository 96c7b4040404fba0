// The program's name and version, as the title line, the log and the profile's
// version entry give them; derived from the build's one version number.
#pragma once

#include "pakwash_version.h"

namespace pakwash {

inline constexpr const char* kVersionString = "PAKWASH " PAKWASH_VERSION_TEXT;
inline constexpr float kProgramVersion = PAKWASH_VERSION_NUMBER;

inline const char* longversion() { return kVersionString; }

}  // namespace pakwash
