// The fuzz targets' invariant check: a violated invariant is a crash, with
// the invariant's text on standard error, so libFuzzer keeps the input.
#pragma once

#include <cstdio>

#define FUZZ_CHECK(condition)                                                                        \
  do {                                                                                               \
    if (!(condition)) {                                                                              \
      std::fprintf(stderr, "fuzz invariant violated: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
      __builtin_trap();                                                                              \
    }                                                                                                \
  } while (0)
