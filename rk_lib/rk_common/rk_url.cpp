/*
 * Form-encodes text into a string or a caller's fixed buffer; both paths share encode_byte(), so
 * they escape alike.
 */
#include "rk_url.h"

#include <cctype>
#include <cstring>

namespace rk {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool copied_as_is(unsigned char c) {
  return std::isalnum(c) || c == '.' || c == '-' || c == '*' || c == '_';
}

// Appends the encoding of one byte through `put`; returns its length.
template <typename Put>
void encode_byte(unsigned char c, Put&& put) {
  if (copied_as_is(c)) {
    put(static_cast<char>(c));
  } else if (c == ' ') {
    put('+');
  } else {
    put('%');
    put(kHex[c >> 4]);
    put(kHex[c & 0x0F]);
  }
}

// Must stay in step with encode_byte(): URLEncode() uses this length to check for room before it
// writes.
size_t encoded_len(unsigned char c) { return copied_as_is(c) || c == ' ' ? 1 : 3; }

}  // namespace

std::string url_encode(std::string_view in) {
  std::string out;
  out.reserve(in.size() * 3);
  for (char ch : in) encode_byte(static_cast<unsigned char>(ch), [&out](char o) { out += o; });
  return out;
}

}  // namespace rk

int URLEncode(const char* in, char* out, size_t out_size) {
  if (in == nullptr || out == nullptr || out_size == 0) return -1;
  std::memset(out, 0, out_size);
  size_t pos = 0;
  for (const char* p = in; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    // The last byte is kept for the terminator. With out_size 4, "a/" stops after "a", since 1 + 3
    // exceeds 3.
    if (pos + rk::encoded_len(c) > out_size - 1) break;
    rk::encode_byte(c, [&](char o) { out[pos++] = o; });
  }
  return static_cast<int>(pos);
}
