// What bounds the duplicate filter's cost over a marking pass, measured in
// this process over the bench's packet (from the page cache): the walk that
// every pass makes (the packet read in 1 MB blocks, every header looked at),
// then the same walk with what the filter adds to it, one part at a time. A
// text body that marking mode never reads must be read once to be hashed.
#pragma once

#include <cstdint>
#include <string>

namespace pakwash::bench {

// Prints the table (median of `runs` of each step, the steps taken in turn
// within each run) for a ring of `dupes`.
void print_dupes_bounds(const std::string& packet_path, int runs, std::uint32_t dupes);

}  // namespace pakwash::bench
