// Little-endian fields of the duplicate filter's identities and history file,
// put and got byte by byte, never through a cast.
#pragma once

#include <cstdint>

namespace pakwash::byte_fields {

inline void put16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}
inline void put32(std::uint8_t* at, std::uint32_t value) {
  put16(at, static_cast<std::uint16_t>(value));
  put16(at + 2, static_cast<std::uint16_t>(value >> 16));
}
inline void put64(std::uint8_t* at, std::uint64_t value) {
  put32(at, static_cast<std::uint32_t>(value));
  put32(at + 4, static_cast<std::uint32_t>(value >> 32));
}
inline std::uint16_t get16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | (at[1] << 8)); }
inline std::uint32_t get32(const std::uint8_t* at) {
  return get16(at) | (static_cast<std::uint32_t>(get16(at + 2)) << 16);
}
inline std::uint64_t get64(const std::uint8_t* at) {
  return get32(at) | (static_cast<std::uint64_t>(get32(at + 4)) << 32);
}

}  // namespace pakwash::byte_fields
