#include "app/strip_scan.h"

#include <bit>
#include <cstring>

#include "app/strip_kinds.h"

namespace pakwash {

namespace {

// Every byte that a rule of some mask acts on, with the kinds that make it so.
struct ControlByte {
  std::uint8_t byte;
  std::uint16_t kinds;
};
// Ctrl-D also marks the tag start, which decides about the ANSI sequences
// after it.
constexpr ControlByte kControlBytes[] = {
    {0x03, kStripHiColor},
    {0x04, kStripTag | kStripPath | kStripAnsi | kStripAnsiTag},
    {0x07, kStripBell},
    {0x0D, kStripUserTitle},
    {0x1B, kStripAnsi | kStripAnsiTag},
};

template <typename V>
V splat(std::uint8_t c) {
  return V{} + c;
}

}  // namespace

StripScan::StripScan(std::uint16_t mask) {
  for (const ControlByte& control : kControlBytes) {
    if (mask & control.kinds) {
      controls_[control_count_++] = control.byte;
      bits_[control.byte >> 6] |= std::uint64_t{1} << (control.byte & 63);
    }
  }
  fixwwiv_ = (mask & kStripFixWwiv) != 0;
  if (fixwwiv_) {
    bits_['W' >> 6] |= std::uint64_t{1} << ('W' & 63);
    bits_['w' >> 6] |= std::uint64_t{1} << ('w' & 63);
  }
  high_ = (mask & kStripHiAscii) != 0;
  if (high_) bits_[2] = bits_[3] = ~std::uint64_t{0};
  place_controls();
}

void StripScan::forget(std::uint8_t control) {
  for (int k = 0; k < control_count_; ++k) {
    if (controls_[k] != control) continue;
    controls_[k] = controls_[--control_count_];
    bits_[control >> 6] &= ~(std::uint64_t{1} << (control & 63));
    place_controls();
    return;
  }
}

void StripScan::place_controls() {
  // A byte that is in the search, to fill the unused slots with.
  std::uint8_t filler = 0;
  if (control_count_ > 0) {
    filler = controls_[0];
  } else if (fixwwiv_) {
    filler = 'w';
  } else if (high_) {
    filler = 0x80;
  }
  for (int k = 0; k < kControls; ++k) control_[k] = splat<Bytes16>(k < control_count_ ? controls_[k] : filler);
  // W and w differ only in bit 0x20.
  fold_or_ = splat<Bytes16>(fixwwiv_ ? 0x20 : 0);
  fold_eq_ = splat<Bytes16>(fixwwiv_ ? 'w' : filler);
  high_bit_ = splat<Bytes16>(high_ ? 0x80 : 0);
}

std::size_t StripScan::next(const std::uint8_t* body, std::size_t from, std::size_t length) const {
  if (control_count_ == 0 && !fixwwiv_ && !high_) return length;
  std::size_t i = from;
  const Bytes16 none = {};
  // 17 bytes: each of the 16 is tested together with the one after it.
  for (; i + 17 <= length; i += 16) {
    Bytes16 v;
    Bytes16 after;
    std::memcpy(&v, body + i, 16);
    std::memcpy(&after, body + i + 1, 16);
    const auto hit = (v == control_[0]) | (v == control_[1]) | (v == control_[2]) | (v == control_[3]) |
                     (v == control_[4]) | (((v | fold_or_) == fold_eq_) & ((after | fold_or_) == fold_eq_)) |
                     ((v & high_bit_) != none);
    std::uint64_t halves[2];
    std::memcpy(halves, &hit, 16);
    if ((halves[0] | halves[1]) == 0) continue;
    if constexpr (std::endian::native == std::endian::little) {
      return halves[0] != 0 ? i + std::countr_zero(halves[0]) / 8 : i + 8 + std::countr_zero(halves[1]) / 8;
    }
    break;
  }
  while (i < length && !acts_on(body[i])) ++i;
  return i;
}

}  // namespace pakwash
