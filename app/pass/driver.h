// The program driver: one run over one packet, from the command line to the
// exit status.
#pragma once

#include "platform/platform.h"
#include "support/dialect.h"

namespace pakwash {

// The run's exit statuses.
inline constexpr int kExitDone = 0;
inline constexpr int kExitCannotOpen = 1;
inline constexpr int kExitCompressed = 2;
inline constexpr int kExitMemory = 10;
inline constexpr int kExitReplaceFailed = 3;  // copy mode: the new packet could not replace the old
inline constexpr int kExitUsage = -1;
// Another run holds the network directory's lock: EX_TEMPFAIL, try again
// later. Cron and scripts can tell it from a packet that can't be opened.
inline constexpr int kExitBusy = 75;

// The usage text on standard output; the usage status.
int usage(Platform& platform);

class Explanation;

// One whole run, with a run context of its own: tests may call it again.
int pakwash_main(int argc, const char* const* argv, Dialect dialect, Platform& platform);
// The same run with an explanation that the decision modules report to
// (app/rules/explanation.h), for this run only; pakwash_main hands them the
// do-nothing one.
int pakwash_explained(int argc, const char* const* argv, Dialect dialect, Platform& platform, Explanation& explanation);

}  // namespace pakwash
