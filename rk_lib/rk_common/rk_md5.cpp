/*
 * Computes MD5 over an OpenSSL digest context and formats bytes as hex. The order is init, any
 * number of updates, then final; init overwrites the context pointer, so finish a running digest
 * before starting another in the same struct.
 */
#include "rk_md5.h"

#include <openssl/evp.h>

int rk_md5_init(RkMd5* md5) {
  if (md5 == nullptr) return -1;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return -1;
  if (EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    return -1;
  }
  // Stored only once set up, so a failed init leaves the struct as it was.
  md5->ctx = ctx;
  return 0;
}

int rk_md5_update(RkMd5* md5, const void* data, size_t len) {
  if (md5 == nullptr || md5->ctx == nullptr || (data == nullptr && len > 0)) return -1;
  return EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(md5->ctx), data, len) == 1 ? 0 : -1;
}

int rk_md5_final(RkMd5* md5, unsigned char digest[16]) {
  if (md5 == nullptr || md5->ctx == nullptr || digest == nullptr) return -1;
  auto* ctx = static_cast<EVP_MD_CTX*>(md5->ctx);
  unsigned int n = 0;
  int ok = EVP_DigestFinal_ex(ctx, digest, &n);
  EVP_MD_CTX_free(ctx);
  // Cleared so that a later update or final returns -1 instead of using the freed context.
  md5->ctx = nullptr;
  return ok == 1 && n == 16 ? 0 : -1;
}

namespace rk {

std::array<uint8_t, 16> md5(std::span<const uint8_t> data) {
  std::array<uint8_t, 16> out{};
  RkMd5 ctx;
  if (rk_md5_init(&ctx) == 0) {
    rk_md5_update(&ctx, data.data(), data.size());
    rk_md5_final(&ctx, out.data());
  }
  return out;
}

std::string to_hex(std::span<const uint8_t> data, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (uint8_t b : data) {
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}

}  // namespace rk
