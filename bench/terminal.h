// The pass on a real terminal: the measuring child runs in a detached tmux
// session of 80 x 25 (a server of the bench's own, on a socket in the
// scratch directory), and the bench waits for it with tmux wait-for.
#pragma once

#include <string>

#include "bench/measure.h"

namespace pakwash::bench {

bool tmux_available();

// Measures `command` with the program's output on the pane. scratch is where
// the socket, the configuration and the result file go.
Measurement measure_in_tmux(const std::string& self, const Command& command, const std::string& scratch);

}  // namespace pakwash::bench
