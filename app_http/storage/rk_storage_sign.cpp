/*
 * Builds the header text of an S3 PUT signed without hashing the body. request_head drives the
 * work: signature hashes canonical_request, places that hash in string_to_sign and keys the final
 * HMAC with the signing_key result. The functions share no state beyond the SignedPut they are
 * given, and its string views must stay alive during the call. Timestamp, day and scope are all
 * derived from put.date, so they agree with one another. The C-style functions at the end check
 * their arguments and then use the same hash, HMAC and hex helpers.
 */
#include "rk_storage_sign.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <cstring>

namespace rk::storage {
namespace {

// Reinterprets the characters in place without copying, so the text must outlive the returned
// span.
std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

Digest sha256_of(std::span<const uint8_t> data) {
  Digest out{};
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr);
  return out;
}

Digest sha256_of(std::string_view text) { return sha256_of(bytes_of(text)); }

Digest hmac_of(std::span<const uint8_t> key, std::string_view data) {
  Digest out{};
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out.data(), &n);
  return out;
}

std::string hex_of(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // High half first: 0x3c gives '3', then 'c'.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

std::string amz_date_of(const RkHttpTime& t) {
  char buf[48];
  // The braces accept only fields that convert to unsigned without narrowing, which keeps the
  // arguments matched to %u.
  std::snprintf(buf, sizeof buf, "%u%02u%02uT%02u%02u%02uZ", unsigned{t.Year}, unsigned{t.Month}, unsigned{t.Day},
                unsigned{t.Hour}, unsigned{t.Min}, unsigned{t.Sec});
  return buf;
}

std::string amz_day_of(const RkHttpTime& t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%u%02u%02u", unsigned{t.Year}, unsigned{t.Month}, unsigned{t.Day});
  return buf;
}

std::string credential_scope(const SignedPut& put) {
  return amz_day_of(put.date) + "/" + std::string(put.region) + "/s3/aws4_request";
}

std::string canonical_request(const SignedPut& put) {
  std::string c;
  c += "PUT\n";
  // The key goes in as given, with no percent-encoding, and must stay identical to the path
  // request_head sends.
  c += "/" + std::string(put.object_key) + "\n";
  c += "\n";  // no query string
  c += "content-length:" + std::to_string(put.content_length) + "\n";
  c += "content-type:" + std::string(put.content_type) + "\n";
  c += "host:" + std::string(put.host) + "\n";
  c += "x-amz-date:" + amz_date_of(put.date) + "\n";
  c += "\n";
  // Names are in lower case and sorted, matching the lines above. A new signed header needs its
  // own line, this list, and both the SignedHeaders text and a header line in request_head.
  c += "content-length;content-type;host;x-amz-date\n";
  c += "UNSIGNED-PAYLOAD";
  return c;
}

std::string string_to_sign(const SignedPut& put, std::string_view request_hash_hex) {
  return "AWS4-HMAC-SHA256\n" + amz_date_of(put.date) + "\n" + credential_scope(put) + "\n" +
         std::string(request_hash_hex);
}

Digest signing_key(std::string_view secret, std::string_view day, std::string_view region, std::string_view service) {
  const std::string first = "AWS4" + std::string(secret);
  // Each digest becomes the raw key of the next step, so the final key is bound to one day, region
  // and service.
  Digest k = hmac_of(bytes_of(first), day);
  k = hmac_of(k, region);
  k = hmac_of(k, service);
  return hmac_of(k, "aws4_request");
}

std::string signature(const SignedPut& put, std::string_view secret) {
  const std::string request_hash = hex_of(sha256_of(canonical_request(put)));
  // The service stays at its default "s3", which has to match the literal in credential_scope.
  const Digest key = signing_key(secret, amz_day_of(put.date), put.region);
  return hex_of(hmac_of(key, string_to_sign(put, request_hash)));
}

std::string request_head(const SignedPut& put, std::string_view secret) {
  std::string h;
  h += "PUT /" + std::string(put.object_key) + " HTTP/1.1\r\n";
  h += "Host: " + std::string(put.host) + "\r\n";
  h += "Authorization: AWS4-HMAC-SHA256 Credential=" + std::string(put.access_key_id) + "/" + credential_scope(put) +
       ",SignedHeaders=content-length;content-type;host;x-amz-date,Signature=" + signature(put, secret) + "\r\n";
  h += "Content-Length: " + std::to_string(put.content_length) + "\r\n";
  h += "Content-Type: " + std::string(put.content_type) + "\r\n";
  h += "x-amz-date: " + amz_date_of(put.date) + "\r\n";
  h += "x-amz-content-sha256: UNSIGNED-PAYLOAD\r\n\r\n";
  return h;
}

}  // namespace rk::storage

int sha256(const void* data, size_t length, uint8_t* out, size_t* outLength) {
  if ((data == nullptr && length != 0) || out == nullptr || outLength == nullptr || *outLength < 32) return -1;
  const auto d = rk::storage::sha256_of({static_cast<const uint8_t*>(data), length});
  // The digest is computed into a local first, so a rejected call leaves out untouched.
  std::memcpy(out, d.data(), d.size());
  *outLength = d.size();
  return 0;
}

int hmac_sha256(const void* key, size_t keyLength, const void* data, size_t dataLength, uint8_t* out,
                size_t outLength) {
  if ((key == nullptr && keyLength != 0) || (data == nullptr && dataLength != 0) || out == nullptr || outLength < 32) {
    return -1;
  }
  const auto d = rk::storage::hmac_of({static_cast<const uint8_t*>(key), keyLength},
                                      {static_cast<const char*>(data), dataLength});
  std::memcpy(out, d.data(), d.size());
  return 0;
}

void convert_to_hexString(char* out, const uint8_t* bytes, size_t count) {
  if (out == nullptr) return;
  // A null input counts as zero bytes and yields an empty string.
  const std::string h = rk::storage::hex_of({bytes, bytes == nullptr ? 0 : count});
  // The extra byte is the terminator: 3 input bytes write 7 characters.
  std::memcpy(out, h.c_str(), h.size() + 1);
}
