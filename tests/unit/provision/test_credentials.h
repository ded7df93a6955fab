// Test credentials made with OpenSSL (independent of the mbed TLS code under test): keys,
// certificates signed by a given CA or by themselves, and signature checks.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace rk::test {

enum class KeyKind { rsa2048, rsa1024, p256, p384 };

std::string make_key_pem(KeyKind kind);
// A client certificate for key_pem; self-signed when the CA is empty.
std::string make_cert_pem(const std::string& key_pem, const std::string& ca_cert_pem = "",
                          const std::string& ca_key_pem = "");
// Checks a PKCS #11 signature over a SHA-256 hash: RSA as PKCS #1 v1.5 with the SHA-256
// DigestInfo, ECDSA as r||s.
bool verify_sha256_signature(const std::string& cert_pem, std::span<const uint8_t> hash,
                             std::span<const uint8_t> signature);

}  // namespace rk::test
