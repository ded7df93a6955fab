// Helpers of the upgrade tests: CFG files built from the field offsets of the description
// (not from the program's parser) and an MD5 of RFC 1321 through the program's own door.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rk_base64.h"
#include "rk_md5.h"

namespace rk::upgrade::test {

inline std::vector<uint8_t> make_cfg(std::string_view src, std::string_view dst, uint8_t code, uint8_t mask,
                                     const std::array<uint8_t, 16>& md5 = {}) {
  std::vector<uint8_t> b(300, 0);
  const std::string s = rk::base64_encode(src), d = rk::base64_encode(dst);
  std::copy(s.begin(), s.end(), b.begin() + 48);
  std::copy(d.begin(), d.end(), b.begin() + 112);
  b[176] = code;
  b[184] = mask;
  std::copy(md5.begin(), md5.end(), b.begin() + 256);
  return b;
}

inline std::array<uint8_t, 16> md5_of(std::string_view text) {
  return rk::md5(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace rk::upgrade::test
