// The two builds of one source: pakwash (the DOS dialect) and pakwash2 (the
// OS/2 dialect). Each executable's main() names its dialect; the run carries
// it (RunContext::dialect), and the objects whose work differs between the
// builds are made with it or given it.
#pragma once

namespace pakwash {

enum class Dialect { Dos, Os2 };

}  // namespace pakwash
