// Finds, for the stripper, the next byte of a body that one of the mask's
// rules acts on. The bytes in between are copied as they are, so this search
// is where the stripper spends its time: it tests 16 bytes at a step.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pakwash {

class StripScan {
 public:
  explicit StripScan(std::uint16_t mask);

  // The first position from `from` on whose byte a rule acts on, or length.
  // A W or w counts only when a W or w follows it, since FIXWWIV has nothing
  // to do elsewhere.
  std::size_t next(const std::uint8_t* body, std::size_t from, std::size_t length) const;
  // Takes a byte out of the search once its rule has nothing more to do in
  // this body (a control byte; not W, w or the high bytes).
  void forget(std::uint8_t control);

 private:
  using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
  static constexpr int kControls = 5;

  bool acts_on(std::uint8_t c) const { return (bits_[c >> 6] >> (c & 63)) & 1u; }
  void place_controls();

  std::uint64_t bits_[4] = {};
  std::uint8_t controls_[kControls] = {};  // the control bytes in the search
  int control_count_ = 0;
  bool fixwwiv_ = false;
  bool high_ = false;
  // The search as vectors: unused control slots repeat a byte that is in
  // the search, so that every hit is a real one.
  Bytes16 control_[kControls] = {};
  Bytes16 fold_or_ = {};
  Bytes16 fold_eq_ = {};
  Bytes16 high_bit_ = {};
};

}  // namespace pakwash
