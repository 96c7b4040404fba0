// Which vector instructions this processor offers: the copy's scanners pick
// their widest loop by it when they are made.
#pragma once

namespace pakwash {

#if defined(__x86_64__) || defined(__i386__)
// The answers lie in the compiler's run-time library, found once at start-up
// (__builtin_cpu_init does nothing when they are there, and makes them sound
// when a static's constructor asks first): asking is a load and a test, with
// no cache of its own.
inline bool processor_has_ssse3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
}

inline bool processor_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#else
inline bool processor_has_ssse3() { return false; }
inline bool processor_has_avx2() { return false; }
#endif

}  // namespace pakwash
