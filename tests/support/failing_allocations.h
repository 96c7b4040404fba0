// Allocation failures on demand, for the code that must stay sound when
// memory runs out. The test binary's operator new fails with std::bad_alloc
// for every allocation whose size lies in the chosen range while a
// FailingAllocations object lives; all other allocations work as usual.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pakwash::testing {

class FailingAllocations {
 public:
  // Allocations of `from` to `to` bytes (both included) fail.
  FailingAllocations(std::size_t from, std::size_t to);
  // Allocations of exactly `size` bytes fail.
  explicit FailingAllocations(std::size_t size) : FailingAllocations(size, size) {}
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;

  // How many allocations have failed so far.
  int failures() const;
};

}  // namespace pakwash::testing
