// AES-128-CBC with PKCS#7 padding (the file cipher of the log copies and the encrypted
// fields of the device service), over OpenSSL. Key and vector are 16 bytes each.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <span>
#include <vector>

namespace rk {

using AesKey = std::array<uint8_t, 16>;
using AesIv = std::array<uint8_t, 16>;

std::optional<std::vector<uint8_t>> aes128_cbc_encrypt(std::span<const uint8_t> plain, const AesKey& key, const AesIv& iv);
// nullopt on a wrong length or bad padding.
std::optional<std::vector<uint8_t>> aes128_cbc_decrypt(std::span<const uint8_t> cipher, const AesKey& key, const AesIv& iv);

// Whole 16-byte blocks without padding removal (for cipher text cut short: what precedes
// the cut still decrypts). A trailing partial block is ignored; nullopt on a library failure.
std::optional<std::vector<uint8_t>> aes128_cbc_decrypt_blocks(std::span<const uint8_t> cipher, const AesKey& key, const AesIv& iv);

// Streaming form: feed chunks, each call returns the cipher (or plain) text ready so far;
// finish() returns the last (padded) block. Any failure makes ok() false.
class AesCbcStream {
 public:
  AesCbcStream(const AesKey& key, const AesIv& iv, bool encrypt);
  ~AesCbcStream();
  AesCbcStream(const AesCbcStream&) = delete;
  AesCbcStream& operator=(const AesCbcStream&) = delete;
  std::vector<uint8_t> update(std::span<const uint8_t> chunk);
  std::vector<uint8_t> finish();
  bool ok() const { return ok_; }

 private:
  void* ctx_ = nullptr;
  bool ok_ = true;
};

// Parses 32 hex digits into 16 bytes.
std::optional<std::array<uint8_t, 16>> parse_hex16(std::string_view hex);

}  // namespace rk
