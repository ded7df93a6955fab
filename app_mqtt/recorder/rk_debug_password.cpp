/*
 * Derives this device's password from its IMEI and firmware version and compares supplied text
 * with it. The key-file check runs the whole chain: read the file, derive the password afresh,
 * compare, log the result. An empty IMEI or a failed version read ends the chain with nullopt, so
 * no password is built from partial input.
 */
#include "rk_debug_password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

#include "rk_board.h"
#include "rk_files.h"
#include "rk_log.h"
#include "rk_param.h"

namespace rk::recorder {

std::string debug_password_input(std::string_view imei, std::string_view version) {
  std::string out;
  out.reserve(imei.size() + version.size());
  // Indexes count from 0: IMEI "123456" with version "V1" gives "246135V1".
  for (size_t i = 1; i < imei.size(); i += 2) out += imei[i];
  for (size_t i = 0; i < imei.size(); i += 2) out += imei[i];
  out.append(version);
  return out;
}

std::optional<std::string> debug_password(std::string_view imei, std::string_view version) {
  if (imei.empty()) return std::nullopt;
  const std::string input = debug_password_input(imei, version);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &len, EVP_sha256(), nullptr) != 1 || len != 32) {
    return std::nullopt;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (unsigned i = 0; i < len; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0f];
  }
  return hex;
}

bool debug_password_matches(std::string_view given, std::string_view password) {
  // The comparison below reads 64 bytes of the password, so any other size is refused first.
  if (password.size() != 64) return false;
  const std::string_view head = given.substr(0, 64);
  char padded[64] = {};
  std::memcpy(padded, head.data(), head.size());
  // Length mismatch still costs the full comparison.
  const bool same = CRYPTO_memcmp(padded, password.data(), 64) == 0;
  // A short text was zero-padded and is refused here; of a long one only the first 64 characters
  // count, so a line end after the key does not matter.
  return same && head.size() == 64;
}

std::optional<std::string> device_debug_password() {
  const RkCustomerParam* p = rk_get_rokan_param();
  char version[RK_FW_VERSION_SIZE] = {};
  if (p == nullptr || rk_get_rokan_version(version, sizeof version) != 0) return std::nullopt;
  // strnlen bounds the read when the IMEI fills its field without a NUL.
  return debug_password(std::string_view(p->IMEI, strnlen(p->IMEI, sizeof p->IMEI)), version);
}

void check_secret_key_file() {
  const auto text = rk::platform::read_text_file("/sdcard/mmcblk0p1/secret_key", 4096);
  if (!text) return;
  const auto password = device_debug_password();
  if (password && debug_password_matches(*text, *password)) {
    RK_LOGI("Verification successful\n");
  } else {
    RK_LOGI("Validation failed\n");
  }
}

}  // namespace rk::recorder
