// The hash, MAC and signing-key chain against published vectors (FIPS 180-2, RFC 4231, the
// key-derivation example of AWS's SigV4 documentation), and the shape of what gets signed.
#include <gtest/gtest.h>

#include <string>

#include "rk_storage_sign.h"

namespace rk::storage {
namespace {

// The span points into the string's own storage and copies nothing, so the string has to outlive
// every use of the span.
std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

struct MacCase {
  const char* name;
  std::string key;
  std::string data;
  const char* hex;
};

class HmacVectors : public ::testing::TestWithParam<MacCase> {};

// Each vector goes through both entry points: first the C++ call that returns a digest, then the C
// call that fills a caller's buffer. They have to agree with the same published text.
TEST_P(HmacVectors, MatchesRfc4231) {
  EXPECT_EQ(hex_of(hmac_of(bytes(GetParam().key), GetParam().data)), GetParam().hex);
  uint8_t out[32];
  ASSERT_EQ(hmac_sha256(GetParam().key.data(), GetParam().key.size(), GetParam().data.data(), GetParam().data.size(),
                        out, sizeof out),
            0);
  // 65 characters are 32 bytes at two hex digits each, plus the terminating NUL that EXPECT_STREQ
  // needs.
  char text[65];
  convert_to_hexString(text, out, sizeof out);
  EXPECT_STREQ(text, GetParam().hex);
}

// The two keys lie on either side of SHA-256's 64-byte block. HMAC pads the 4-byte one with zeros,
// but first replaces the 131-byte one by its 32-byte digest.
INSTANTIATE_TEST_SUITE_P(
    Rfc4231, HmacVectors,
    ::testing::Values(
        MacCase{"ShortKey", "Jefe", "what do ya want for nothing?",
                "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        MacCase{"KeyLongerThanBlockIsHashedFirst", std::string(131, '\xaa'),
                "Test Using Larger Than Block-Size Key - Hash Key First",
                "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"}),
    [](const auto& i) { return i.param.name; });

TEST(Sha256, PublishedVectorsAndTheCDoor) {
  EXPECT_EQ(hex_of(sha256_of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_of(sha256_of("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  uint8_t out[32];
  // n carries the buffer's capacity in and the digest's length out. With 16 the 32-byte digest
  // does not fit and the call is refused.
  size_t n = 16;
  EXPECT_EQ(sha256("abc", 3, out, &n), -1);  // no room
  n = sizeof out;
  ASSERT_EQ(sha256("abc", 3, out, &n), 0);
  EXPECT_EQ(n, 32u);
  EXPECT_EQ(out[0], 0xba);
}

// The key is a chain of HMACs over date, region and service, each keyed with the result before it,
// so one final value checks every link and their order.
TEST(SigningKey, AwsDocumentedDerivation) {
  EXPECT_EQ(hex_of(signing_key("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20120215", "us-east-1", "iam")),
            "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");
}

TEST(CanonicalRequest, LinesInOrderEndingWithUnsignedPayload) {
  SignedPut put;
  put.object_key = "866123045678901/20240506070809GHRE0001.jpg";
  put.content_type = "image/JPG";
  put.host = "cam-bucket.s3.example";
  put.region = "eu-west-1";
  put.content_length = 1234;
  // Single digits on purpose: month 5 and hour 7 have to come out as 05 and 07, giving
  // 20240506T070809Z.
  put.date = {2024, 5, 6, 7, 8, 9};
  // The empty line after the path is the empty query string, and the one after x-amz-date closes
  // the header list. Header names are in lower case and sorted.
  EXPECT_EQ(canonical_request(put),
            "PUT\n/866123045678901/20240506070809GHRE0001.jpg\n\ncontent-length:1234\ncontent-type:image/JPG\n"
            "host:cam-bucket.s3.example\nx-amz-date:20240506T070809Z\n\ncontent-length;content-type;host;x-amz-date\n"
            "UNSIGNED-PAYLOAD");
  // The second argument becomes the last line unchanged, and the scope's date is the first eight
  // characters of the timestamp.
  EXPECT_EQ(string_to_sign(put, "ab"), "AWS4-HMAC-SHA256\n20240506T070809Z\n20240506/eu-west-1/s3/aws4_request\nab");
}

TEST(RequestHead, HeaderLinesEndWithAnEmptyLine) {
  SignedPut put;
  put.object_key = "k/o.jpg";
  put.content_type = "image/JPG";
  put.host = "b.s3.example";
  put.region = "r1";
  put.access_key_id = "AKID";
  put.content_length = 7;
  put.date = {2030, 12, 31, 23, 59, 58};
  const std::string head = request_head(put, "secret");
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
  EXPECT_EQ(head.rfind("PUT /k/o.jpg HTTP/1.1\r\nHost: b.s3.example\r\nAuthorization: AWS4-HMAC-SHA256 "
                       "Credential=AKID/20301231/r1/s3/aws4_request,SignedHeaders=content-length;content-type;host;"
                       "x-amz-date,Signature=",
                       0),
            0u);
  const std::string tail = "\r\nContent-Length: 7\r\nContent-Type: image/JPG\r\nx-amz-date: 20301231T235958Z\r\n"
                           "x-amz-content-sha256: UNSIGNED-PAYLOAD\r\n\r\n";
  // Both sizes are unsigned: were the head shorter than the tail, the subtraction below would wrap
  // and substr would throw.
  ASSERT_GT(head.size(), tail.size());
  EXPECT_EQ(head.substr(head.size() - tail.size()), tail);
  // The secret may only feed the signature and must not itself appear in what is sent.
  EXPECT_EQ(head.find("secret"), std::string::npos);
  // Another secret signs differently.
  EXPECT_NE(signature(put, "secret"), signature(put, "secreT"));
}

}  // namespace
}  // namespace rk::storage
