// The device service's field cipher: Base64 text of AES-128-CBC cipher text (PKCS#7). The key
// and vector are deployment values shared with the service; they come from the provisioning
// file ("acm_cipher_key", "acm_cipher_iv", 32 hex digits each), never from the code.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "rk_aes.h"

namespace rk::acm {

struct FieldCipher {
  AesKey key{};
  AesIv iv{};
};

inline constexpr std::string_view kCipherKeySetting = "acm_cipher_key";
inline constexpr std::string_view kCipherIvSetting = "acm_cipher_iv";

// Decoded bytes one field may hold (the work buffer of the decryption).
inline constexpr size_t kFieldWorkBytes = 256;

// The pair in force: installed by a test, else read once from the provisioning file.
// nullopt when the file lacks a valid pair.
std::optional<FieldCipher> field_cipher();
void install_field_cipher(std::optional<FieldCipher> cipher);  // tests; nullopt: read the file again

// The plain text of an encrypted field. nullopt for text that is not Base64, decodes to more
// than kFieldWorkBytes, or does not decrypt (bad length or padding).
std::optional<std::string> decrypt_field(std::string_view base64_text, const FieldCipher& cipher);
// The reverse (the service's side; tests and tools).
std::string encrypt_field(std::string_view plain, const FieldCipher& cipher);

}  // namespace rk::acm

// Decrypts `text` into `out` (`length` bytes with the terminator, cut to fit); the plain
// length written, or -1 (out then holds an empty text).
int rk_http_decrypt(const char* text, char* out, int length);
