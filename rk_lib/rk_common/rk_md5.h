// MD5 (RFC 1321) with the system's incremental interface, over OpenSSL.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

struct RkMd5 {
  void* ctx = nullptr;  // the library's digest context
};

// 0 on success, -1 on failure (null context, library failure). rk_md5_final frees the
// library context; a context that is abandoned must be finished to free it.
int rk_md5_init(RkMd5* md5);
int rk_md5_update(RkMd5* md5, const void* data, size_t len);
int rk_md5_final(RkMd5* md5, unsigned char digest[16]);

namespace rk {
std::array<uint8_t, 16> md5(std::span<const uint8_t> data);
std::string to_hex(std::span<const uint8_t> data, bool upper = false);
}  // namespace rk
