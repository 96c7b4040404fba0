// The Linux console's shift state turned into the program's four bits.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace pakwash {

// Bits of the kernel's shift state (the keyboard's modifier bits KG_*).
inline constexpr std::uint8_t kKernelShift = 1u << 0;
inline constexpr std::uint8_t kKernelAltGr = 1u << 1;
inline constexpr std::uint8_t kKernelCtrl = 1u << 2;
inline constexpr std::uint8_t kKernelAlt = 1u << 3;
inline constexpr std::uint8_t kKernelShiftLeft = 1u << 4;
inline constexpr std::uint8_t kKernelShiftRight = 1u << 5;
inline constexpr std::uint8_t kKernelCtrlLeft = 1u << 6;
inline constexpr std::uint8_t kKernelCtrlRight = 1u << 7;

// Right Shift, left Shift, Ctrl and Alt as 0x01, 0x02, 0x04, 0x08. The usual
// keymaps give both Shift keys the plain Shift modifier; without a side bit it
// counts as left Shift.
constexpr std::uint8_t map_linux_shift_state(std::uint8_t kernel) {
  std::uint8_t bits = 0;
  if (kernel & kKernelShiftRight) bits |= kRightShift;
  if (kernel & kKernelShiftLeft) bits |= kLeftShift;
  if ((kernel & kKernelShift) && !(kernel & (kKernelShiftLeft | kKernelShiftRight))) bits |= kLeftShift;
  if (kernel & (kKernelCtrl | kKernelCtrlLeft | kKernelCtrlRight)) bits |= kCtrl;
  if (kernel & (kKernelAlt | kKernelAltGr)) bits |= kAlt;
  return bits;
}

}  // namespace pakwash
