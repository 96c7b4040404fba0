// Trials of one test run side by side: for the trials that spend their time
// waiting (paced runs, runs killed at a moment, handlers being ended), so
// that the test takes the time of its longest trial rather than of all.
#pragma once

#include <cstddef>
#include <thread>
#include <vector>

namespace pakwash::testing {

// Calls trial(0) .. trial(count - 1), each on a thread of its own, all at
// once, and returns when all have returned. Each trial works in a
// directory of its own and reports through GoogleTest's assertions, which
// are safe on any thread; an ASSERT ends its own trial only, and
// SCOPED_TRACE names the trial in what it reports.
// The files the trials start from are made before, on the calling thread: a
// file that one thread writes while another starts a program stays open in
// that program, and a script held open for writing can't be run (ETXTBSY).
template <class Trial>
void run_trials_side_by_side(std::size_t count, const Trial& trial) {
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (std::size_t i = 0; i < count; ++i) threads.emplace_back([&trial, i] { trial(i); });
  for (std::thread& thread : threads) thread.join();
}

}  // namespace pakwash::testing
