/*
 * Encrypts and decrypts single text fields with AES-128-CBC, carrying the cipher text as Base64.
 * One key and vector pair is cached behind a mutex: field_cipher loads it on first use and
 * install_field_cipher replaces or drops it. rk_http_decrypt joins the steps for callers with
 * plain character buffers: it fetches the pair, has decrypt_field produce the text and copies that
 * into the caller's buffer.
 */
#include "rk_acm_cipher.h"

#include <cstring>
#include <mutex>

#include "rk_base64.h"
#include "rk_log.h"
#include "rk_settings.h"

namespace rk::acm {
namespace {

std::mutex gMu;
std::optional<FieldCipher> gCipher;
bool gLoaded = false;

std::optional<FieldCipher> from_settings() {
  const auto s = rk::settings::Settings::load_board();
  const auto key = s.get(kCipherKeySetting);
  const auto iv = s.get(kCipherIvSetting);
  if (!key || !iv) return std::nullopt;
  const auto k = rk::parse_hex16(*key);
  const auto v = rk::parse_hex16(*iv);
  if (!k || !v) return std::nullopt;
  return FieldCipher{*k, *v};
}

}  // namespace

std::optional<FieldCipher> field_cipher() {
  std::lock_guard lock(gMu);
  if (!gLoaded) {
    gCipher = from_settings();
    // Set even when loading failed, so a missing pair costs one file read and one log line, not
    // one per field.
    gLoaded = true;
    if (!gCipher) RK_FILE_LOGE("device-service cipher: %s/%s missing in the provisioning file\n",
                               kCipherKeySetting.data(), kCipherIvSetting.data());
  }
  return gCipher;
}

void install_field_cipher(std::optional<FieldCipher> cipher) {
  std::lock_guard lock(gMu);
  gCipher = cipher;
  gLoaded = cipher.has_value();
}

std::optional<std::string> decrypt_field(std::string_view base64_text, const FieldCipher& cipher) {
  // Checked before decoding: the work buffer holds at most kFieldWorkBytes.
  if (base64_text.empty() || base64_text.size() > base64_encoded_size(kFieldWorkBytes)) return std::nullopt;
  const auto bytes = base64_decode(base64_text);
  // The length check above is not enough: 344 Base64 characters without padding decode to 258
  // bytes, two more than the 256 allowed.
  if (!bytes || bytes->empty() || bytes->size() > kFieldWorkBytes) return std::nullopt;
  const auto plain = aes128_cbc_decrypt(*bytes, cipher.key, cipher.iv);
  if (!plain) return std::nullopt;
  return std::string(plain->begin(), plain->end());
}

std::string encrypt_field(std::string_view plain, const FieldCipher& cipher) {
  const auto bytes = aes128_cbc_encrypt(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(plain.data()), plain.size()), cipher.key, cipher.iv);
  return bytes ? base64_encode(*bytes) : std::string();
}

}  // namespace rk::acm

int rk_http_decrypt(const char* text, char* out, int length) {
  if (out == nullptr || length <= 0) return -1;
  // Written before the other checks so that each later -1 leaves an empty text.
  out[0] = '\0';
  if (text == nullptr) return -1;
  const auto cipher = rk::acm::field_cipher();
  if (!cipher) return -1;
  const auto plain = rk::acm::decrypt_field(text, *cipher);
  if (!plain) return -1;
  // One byte is kept for the terminator: with length 8, a 20-byte text is cut to 7 and 7 is
  // returned.
  const size_t n = std::min(plain->size(), static_cast<size_t>(length) - 1);
  std::memcpy(out, plain->data(), n);
  out[n] = '\0';
  return static_cast<int>(n);
}
