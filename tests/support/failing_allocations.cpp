#include "tests/support/failing_allocations.h"

#include <cstdlib>
#include <new>

namespace pakwash::testing {

namespace {

// One range at a time; tests run in one thread.
bool armed = false;
std::size_t fail_from = 0;
std::size_t fail_to = 0;
int failed = 0;

}  // namespace

FailingAllocations::FailingAllocations(std::size_t from, std::size_t to) {
  fail_from = from;
  fail_to = to;
  failed = 0;
  armed = true;
}

FailingAllocations::~FailingAllocations() { armed = false; }

int FailingAllocations::failures() const { return failed; }

}  // namespace pakwash::testing

// The replaceable allocation functions of the test binary. The array and
// nothrow forms of the standard library call these.
void* operator new(std::size_t size) {
  using namespace pakwash::testing;
  if (armed && size >= fail_from && size <= fail_to) {
    ++failed;
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
