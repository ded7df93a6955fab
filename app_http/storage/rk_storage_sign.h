// AWS Signature Version 4 for one object-store PUT with an unsigned payload: the canonical
// request, the string to sign, the signing-key chain and the header lines of the request
// file. Pure functions over OpenSSL's SHA-256 and HMAC; nothing here logs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "rk_param_layout.h"

namespace rk::storage {

using Digest = std::array<uint8_t, 32>;

Digest sha256_of(std::span<const uint8_t> data);
Digest sha256_of(std::string_view text);
// HMAC-SHA256 (RFC 2104; a key longer than the block is hashed first, as OpenSSL does).
Digest hmac_of(std::span<const uint8_t> key, std::string_view data);
// Lower-case hex, two characters per byte.
std::string hex_of(std::span<const uint8_t> bytes);

// What one signed PUT says about itself.
struct SignedPut {
  std::string_view object_key;    // "<IMEI>/<object name>", without the leading "/"
  std::string_view content_type;
  std::string_view host;          // "<bucket>.<storage domain>"
  std::string_view region;
  std::string_view access_key_id;
  uint64_t content_length = 0;
  RkHttpTime date{};              // the service date, UTC
};

std::string amz_date_of(const RkHttpTime& t);  // "20240506T070809Z"
std::string amz_day_of(const RkHttpTime& t);   // "20240506"
std::string credential_scope(const SignedPut& put);  // "<day>/<region>/s3/aws4_request"

// The canonical request, lines joined by "\n", ending with "UNSIGNED-PAYLOAD" (no newline).
std::string canonical_request(const SignedPut& put);
std::string string_to_sign(const SignedPut& put, std::string_view request_hash_hex);
// kSigning of the chain "AWS4"+secret -> day -> region -> "s3" -> "aws4_request".
Digest signing_key(std::string_view secret, std::string_view day, std::string_view region,
                   std::string_view service = "s3");
// Lower-case hex signature of the request.
std::string signature(const SignedPut& put, std::string_view secret);

// The header lines of the request file, each ending in CR LF, the last followed by the
// empty line that ends the header.
std::string request_head(const SignedPut& put, std::string_view secret);

}  // namespace rk::storage

// Thin doors under the system's names.
// SHA-256 of `length` bytes into `out` (at least 32 bytes; *outLength in: room, out: 32). 0 or -1.
int sha256(const void* data, size_t length, uint8_t* out, size_t* outLength);
// HMAC-SHA256 into `out` (room outLength, at least 32). 0 or -1.
int hmac_sha256(const void* key, size_t keyLength, const void* data, size_t dataLength, uint8_t* out, size_t outLength);
// Two lower-case hex characters per byte, NUL-terminated: `out` holds 2 * count + 1 bytes.
void convert_to_hexString(char* out, const uint8_t* bytes, size_t count);
