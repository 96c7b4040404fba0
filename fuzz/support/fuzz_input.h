// Reading a fuzz input in the targets' simple layouts: fixed little-endian
// fields at the start, then texts separated by line feeds (the last text
// takes the rest, line feeds included).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pakwash::fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint16_t word() {
    const std::uint16_t low = byte();
    return static_cast<std::uint16_t>(low | byte() << 8);
  }
  std::uint32_t dword() {
    const std::uint32_t low = word();
    return low | static_cast<std::uint32_t>(word()) << 16;
  }
  // The text up to the next line feed (which is passed over).
  std::string_view line() {
    const std::string_view rest = peek_rest();
    const std::size_t lf = rest.find('\n');
    if (lf == std::string_view::npos) {
      pos_ = size_;
      return rest;
    }
    pos_ += lf + 1;
    return rest.substr(0, lf);
  }
  std::string_view remaining() {
    const std::string_view rest = peek_rest();
    pos_ = size_;
    return rest;
  }

 private:
  std::string_view peek_rest() const {
    return std::string_view(reinterpret_cast<const char*>(data_) + pos_, size_ - pos_);
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace pakwash::fuzz
