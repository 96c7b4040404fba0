// XXH3 as the duplicate filter calls it: the machine's xxHash library,
// through the library's own choice, made once at run time, of the widest
// vector unit the processor has (AVX2, AVX-512) where the build found that
// the library offers it (PAKWASH_XXH3_DISPATCH, x86-64); its SSE2 code
// otherwise. XXH3 gives the same value whichever code computes it, so the
// identities and the history's checksum never depend on the machine.
#pragma once

#if defined(PAKWASH_XXH3_DISPATCH) && PAKWASH_XXH3_DISPATCH
// Replaces XXH3_64bits, XXH3_64bits_withSeed and XXH3_64bits_update by the
// dispatching versions; the rest is xxhash.h as it is.
#include <xxh_x86dispatch.h>
#else
#include <xxhash.h>
#endif
