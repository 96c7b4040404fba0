// The two builds of one source: pakwash (the DOS dialect) and pakwash2 (the
// OS/2 dialect). Each executable's main() sets the dialect; every difference
// between the builds is a test of this one value.
#pragma once

namespace pakwash {

enum class Dialect { Dos, Os2 };

// Which build is running.
extern Dialect dialect;

}  // namespace pakwash
