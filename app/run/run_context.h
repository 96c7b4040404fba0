// The run context: what one run shares, made by the driver (or paktool) for
// that run and passed down to the steps that need it. Its members keep the
// names the system has always used (run.counters.msgdel, run.pass). A second
// run in one process is a second context; nothing of it outlives its run.
#pragma once

#include <cstdint>

namespace pakwash {

// What the run has taken out so far, as the screen and the log's last line
// report it.
struct Counters {
  std::int32_t msgdel = 0;     // deleted records (32 bits: a big packet must not wrap the count)
  std::uint32_t bytesdel = 0;  // bytes of deleted records
};

struct RunContext {
  std::int16_t pass = 1;      // the profile number: section [pakwash] or [pakwash-N]
  std::int16_t speed = -1;    // per-record delay in ms; -1 until the command line or profile sets it
  std::int16_t sblastdr = 0;  // progress-bar cells filled so far
  Counters counters;
};

}  // namespace pakwash
