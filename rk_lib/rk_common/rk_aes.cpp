/*
 * Runs AES-128-CBC through OpenSSL's EVP interface, in one call or as a stream. The one-shot
 * encrypt and decrypt share run(), which constructs an AesCbcStream, updates it, finishes it and
 * tests ok() once at the end, because a failure at any step clears the flag for good. The
 * block-wise decrypt drives its own context, since it needs padding switched off.
 */
#include "rk_aes.h"

#include <openssl/evp.h>

#include <string_view>

namespace rk {

AesCbcStream::AesCbcStream(const AesKey& key, const AesIv& iv, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ctx_ = ctx;
  // After a failed setup update() and finish() return nothing, so callers may test ok() just once,
  // at the end.
  ok_ = ctx != nullptr && EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) == 1;
}

AesCbcStream::~AesCbcStream() { EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx_)); }

std::vector<uint8_t> AesCbcStream::update(std::span<const uint8_t> chunk) {
  std::vector<uint8_t> out;
  if (!ok_) return out;
  // One spare block covers bytes held back by earlier calls: with 10 bytes pending, a 22-byte
  // chunk yields 32.
  out.resize(chunk.size() + 16);
  int n = 0;
  if (EVP_CipherUpdate(static_cast<EVP_CIPHER_CTX*>(ctx_), out.data(), &n, chunk.data(), static_cast<int>(chunk.size())) != 1) {
    ok_ = false;
    n = 0;
  }
  out.resize(static_cast<size_t>(n));
  return out;
}

std::vector<uint8_t> AesCbcStream::finish() {
  std::vector<uint8_t> out(32);
  int n = 0;
  if (!ok_ || EVP_CipherFinal_ex(static_cast<EVP_CIPHER_CTX*>(ctx_), out.data(), &n) != 1) {
    ok_ = false;
    n = 0;
  }
  out.resize(static_cast<size_t>(n));
  return out;
}

namespace {
std::optional<std::vector<uint8_t>> run(std::span<const uint8_t> in, const AesKey& key, const AesIv& iv, bool encrypt) {
  AesCbcStream s(key, iv, encrypt);
  std::vector<uint8_t> out = s.update(in);
  std::vector<uint8_t> tail = s.finish();
  // Output from update() is dropped too, because bad padding only shows up in finish().
  if (!s.ok()) return std::nullopt;
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}
}  // namespace

std::optional<std::vector<uint8_t>> aes128_cbc_encrypt(std::span<const uint8_t> plain, const AesKey& key, const AesIv& iv) {
  return run(plain, key, iv, true);
}

std::optional<std::vector<uint8_t>> aes128_cbc_decrypt(std::span<const uint8_t> cipher, const AesKey& key, const AesIv& iv) {
  if (cipher.empty() || cipher.size() % 16 != 0) return std::nullopt;
  return run(cipher, key, iv, false);
}

std::optional<std::vector<uint8_t>> aes128_cbc_decrypt_blocks(std::span<const uint8_t> cipher, const AesKey& key, const AesIv& iv) {
  // 40 bytes give 32 here; fewer than 16 give 0 and an empty result rather than nullopt.
  const size_t whole = cipher.size() / 16 * 16;
  std::vector<uint8_t> out(whole);
  if (whole == 0) return out;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return std::nullopt;
  int n = 0, tail = 0;
  // Padding must be off before the data goes in; otherwise OpenSSL would hold back the last block
  // and check its padding.
  const bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                  EVP_DecryptUpdate(ctx, out.data(), &n, cipher.data(), static_cast<int>(whole)) == 1 &&
                  EVP_DecryptFinal_ex(ctx, out.data() + n, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

std::optional<std::array<uint8_t, 16>> parse_hex16(std::string_view hex) {
  if (hex.size() != 32) return std::nullopt;
  std::array<uint8_t, 16> out{};
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < 16; ++i) {
    int hi = nibble(hex[2 * i]);
    int lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "3F" gives 3 << 4 | 15 = 63.
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

}  // namespace rk
