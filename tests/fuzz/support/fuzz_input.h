// A small reader over the fuzzer's bytes: choices and lengths are taken from the front, the
// rest is the data a peer sends. Running dry yields zeros and empty pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace rk::fuzz {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : bytes_(data, size) {}

  bool empty() const { return pos_ >= bytes_.size(); }
  uint8_t byte() { return empty() ? 0 : bytes_[pos_++]; }
  // Up to n bytes (fewer at the end).
  std::span<const uint8_t> take(size_t n) {
    const size_t k = n < bytes_.size() - pos_ ? n : bytes_.size() - pos_;
    auto s = bytes_.subspan(pos_, k);
    pos_ += k;
    return s;
  }
  std::span<const uint8_t> rest() { return take(bytes_.size() - pos_); }
  // Text up to the next '\0' separator (consumed) or the end.
  std::string piece() {
    std::string s;
    while (!empty()) {
      const uint8_t c = bytes_[pos_++];
      if (c == 0) break;
      s.push_back(static_cast<char>(c));
    }
    return s;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

inline std::string_view text_of(std::span<const uint8_t> s) {
  return {reinterpret_cast<const char*>(s.data()), s.size()};
}

}  // namespace rk::fuzz
