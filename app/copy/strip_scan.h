// The stripper's walk over the bytes that no rule removes: it finds the next
// byte that a rule of the mask must look at, and translates the high bytes it
// passes over when HIASCII is in force. Most of a body is such bytes, so this
// is where the stripper spends its time: it takes 16 bytes at a step, and
// 32 where the processor has AVX2 once the stops are seen to lie far apart.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pakwash {

class StripScan {
 public:
  explicit StripScan(std::uint16_t mask);

  // The first position from `from` on whose byte a rule must look at, or
  // length. Where the bytes after it show that the byte can start no change
  // (ESC without "[", a path line without PATH, a tag line's Ctrl-D without
  // TAG, ANSI or ANSITAG, a W or w that is not the start of "WWIV" to be
  // written anew), it is passed over; a position it stops at may still be
  // one that its rule leaves alone. With HIASCII the bytes from 0x80 up
  // before that position are translated in place, as their rule says, and
  // are never stopped at.
  std::size_t advance(std::uint8_t* body, std::size_t from, std::size_t length) const;
  // The same, and adds to `translated` how many high bytes it translated.
  std::size_t advance(std::uint8_t* body, std::size_t from, std::size_t length, std::size_t& translated) const;
  // Whether the stripper would surely find nothing to do in the body: no byte
  // that can start a change under the mask. Always false with HIASCII, whose
  // bytes are translated on the way. It reads the body only.
  bool finds_nothing(const std::uint8_t* body, std::size_t length) const;
  // Without HIASCII, the first position that can start a change, or length;
  // the body is only read. With HIASCII 0.
  std::size_t first_stop(const std::uint8_t* body, std::size_t length) const;
  bool translates() const { return high_; }
  // Takes a control byte out of the search once its rule has nothing more to
  // do in this body.
  void forget(std::uint8_t control);

 private:
  using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
  static constexpr int kControls = 5;

  bool stops_at(std::uint8_t c) const { return (bits_[c >> 6] >> (c & 63)) & 1u; }
  void place_controls();
  // One control byte to find and nothing to translate: the C library's
  // search, from stop to stop.
  std::size_t find_one(const std::uint8_t* body, std::size_t from, std::size_t length) const;
  // One 16-byte step at i, with 17 bytes there: the offset of its first
  // stop, or 16; with HIASCII the high bytes before it are translated.
  std::size_t step_narrow(std::uint8_t* body, std::size_t i, std::size_t length, std::size_t& translated) const;
  // Whether the byte at k, one the search finds, can start a change: the
  // bytes after it decide for ESC (only ESC "[" starts a sequence), for
  // Ctrl-D (a path line or a tag line, by the kinds in force) and for W
  // (only the rest of "WWIV" in any case, not "WWIV" as it stands). A stop
  // anywhere else would only pass the byte on.
  bool starts_change(const std::uint8_t* body, std::size_t k, std::size_t length) const;
  // The offset of the first of the candidates (bit k: the byte at at + k)
  // that starts a change, or 32.
  std::size_t first_change(const std::uint8_t* body, std::size_t at, std::uint32_t candidates,
                           std::size_t length) const;
  // 32 bytes at a step from i while 33 remain: true with i at the stop when
  // it found one, false with i where the narrower steps go on.
  // advance, counting the high bytes translated only when kCount: the walk
  // that needs no count pays nothing for it.
  template <bool kCount>
  std::size_t walk(std::uint8_t* body, std::size_t from, std::size_t length, std::size_t* translated_out) const;
  bool advance_wide(std::uint8_t* body, std::size_t& i, std::size_t length, std::size_t& translated) const;

  std::uint64_t bits_[4] = {};             // the bytes stopped at, for the last few bytes
  std::uint8_t controls_[kControls] = {};  // the control bytes in the search
  int control_count_ = 0;
  bool path_ = false;     // Ctrl-D "0" starts a change: PATH
  bool other_d_ = false;  // another Ctrl-D does: TAG, or the tag start of ANSI or ANSITAG
  bool fixwwiv_ = false;
  bool high_ = false;
  bool wide_ = false;  // the processor has AVX2
  // The search as vectors. Unused control slots repeat one in use; with none
  // in use, controls_on_ masks their hits away.
  Bytes16 control_[kControls] = {};
  Bytes16 controls_on_ = {};
  Bytes16 fold_or_ = {};
  Bytes16 fold_eq_ = {};
  // The control bytes in use for the 32-byte step, which looks them up by
  // nibble: control_low_[n] has bit h set when byte 0xhn is one (every control
  // byte lies below 0x20, so h is 0 or 1).
  alignas(16) std::uint8_t control_low_[16] = {};
};

}  // namespace pakwash
