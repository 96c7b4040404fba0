// The byte layout of a networks.dat record, shared by the record reader and
// the name list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "support/netmisc.h"

namespace pakwash::detail {

inline constexpr std::size_t kNameOffset = 1;
inline constexpr std::size_t kNameField = 16;
inline constexpr std::size_t kDirOffset = 17;
inline constexpr std::size_t kDirField = 69;
inline constexpr std::size_t kSysnumOffset = 86;

// The text of a NUL-terminated field of `width` bytes at `offset`: up to its
// first NUL, and never past the field or past the end of `bytes`. A field
// without a NUL gives all of its bytes.
std::string field_text(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t width);

// A record from its bytes (fewer than a record's width leave the missing
// fields empty).
net_networks_rec parse_network_record(std::span<const std::uint8_t> bytes);

}  // namespace pakwash::detail
