// Which vector instructions this processor offers, asked once each: the
// copy's scanners pick their widest loop by it.
#pragma once

namespace pakwash {

#if defined(__x86_64__) || defined(__i386__)
inline bool processor_has_ssse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}

inline bool processor_has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#else
inline bool processor_has_ssse3() { return false; }
inline bool processor_has_avx2() { return false; }
#endif

}  // namespace pakwash
