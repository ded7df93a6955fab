/*
 * Converts between bytes and Base64 text with OpenSSL's block functions, fed in chunks because
 * they take int lengths. The C entry points wrap the C++ ones, checking arguments and room before
 * they write to the caller's buffer.
 */
#include "rk_base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace rk {

std::string base64_encode(std::span<const uint8_t> data) {
  std::string out(base64_encoded_size(data.size()), '\0');
  if (data.empty()) return out;
  // EVP_EncodeBlock takes an int length; encode in chunks that are multiples of 3.
  constexpr size_t kChunk = 3u * 1024u * 1024u;
  size_t in_pos = 0;
  size_t out_pos = 0;
  while (in_pos < data.size()) {
    size_t n = std::min(kChunk, data.size() - in_pos);
    // EVP_EncodeBlock ends its text with a NUL: the next chunk overwrites it, and after the last
    // chunk it lands on the string's own terminator.
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[out_pos]), data.data() + in_pos, static_cast<int>(n));
    in_pos += n;
    out_pos += static_cast<size_t>(written);
  }
  return out;
}

std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::vector<uint8_t>{};
  size_t pad = 0;
  // "QQ==" has pad 2, so its 3 decoded bytes are cut to 1 at the end.
  if (text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  // EVP_DecodeBlock skips surrounding whitespace by itself, so the strict alphabet is enforced
  // here; an "=" before the tail is refused as well.
  for (size_t i = 0; i < text.size() - pad; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!(std::isalnum(c) || c == '+' || c == '/')) return std::nullopt;
  }
  std::vector<uint8_t> out(text.size() / 4 * 3);
  size_t out_pos = 0;
  // A multiple of 4, so no group is split and padding can only fall in the last chunk.
  constexpr size_t kChunk = 4u * 1024u * 1024u;
  for (size_t pos = 0; pos < text.size(); pos += kChunk) {
    size_t n = std::min(kChunk, text.size() - pos);
    int got = EVP_DecodeBlock(out.data() + out_pos, reinterpret_cast<const unsigned char*>(text.data() + pos), static_cast<int>(n));
    if (got < 0) return std::nullopt;
    out_pos += static_cast<size_t>(got);
  }
  // EVP_DecodeBlock counts the padding as zero bytes.
  out.resize(out_pos - pad);
  return out;
}

}  // namespace rk

int rk_base64_encode(const unsigned char* in, int in_len, char* out, int out_size) {
  if (out == nullptr || in_len < 0 || (in == nullptr && in_len > 0) || out_size <= 0) return -1;
  const size_t need = rk::base64_encoded_size(static_cast<size_t>(in_len));
  // The extra byte is for the terminator: 3 input bytes need an out_size of at least 5.
  if (need + 1 > static_cast<size_t>(out_size)) return -1;
  std::string enc = rk::base64_encode(std::span<const uint8_t>(in, static_cast<size_t>(in_len)));
  std::memcpy(out, enc.c_str(), enc.size() + 1);
  return static_cast<int>(enc.size());
}

int rk_base64_decode(const char* in, unsigned char* out, int out_size) {
  if (in == nullptr || out == nullptr || out_size <= 0) return -1;
  auto dec = rk::base64_decode(in);
  if (!dec || dec->size() + 1 > static_cast<size_t>(out_size)) return -1;
  if (!dec->empty()) std::memcpy(out, dec->data(), dec->size());
  // The terminator is not counted in the result; decoded data may hold zero bytes, so callers
  // should rely on the returned length.
  out[dec->size()] = 0;
  return static_cast<int>(dec->size());
}
