// Base64 of RFC 4648 (standard alphabet, "=" padding, no line breaks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rk {

// Encoded length of n bytes (without terminator).
constexpr size_t base64_encoded_size(size_t n) { return (n + 2) / 3 * 4; }

std::string base64_encode(std::span<const uint8_t> data);
inline std::string base64_encode(std::string_view text) {
  return base64_encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}
// nullopt on any character outside the alphabet, wrong padding or a length that is not a
// multiple of four (whitespace is not accepted).
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);

}  // namespace rk

// The system's names. Both write a NUL-terminated result into out (out_size bytes with the
// terminator) and return its length, or -1 when an argument is null, the output does not
// fit or (decode) the input is not valid Base64. out is left untouched on failure.
int rk_base64_encode(const unsigned char* in, int in_len, char* out, int out_size);
int rk_base64_decode(const char* in, unsigned char* out, int out_size);
