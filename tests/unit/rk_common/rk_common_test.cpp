/*
 * Checks the Base64, URL, CRC, MD5 and AES helpers against published vectors and against
 * themselves. Where a helper has both a C++ form and a C-style form with buffers, tests cover the
 * two side by side. Results computed in pieces must equal those computed in one go, and bad input
 * or a short buffer must give -1 or an empty optional, with the output checked for partial writes
 * in places. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "rk_aes.h"
#include "rk_base64.h"
#include "rk_crc.h"
#include "rk_md5.h"
#include "rk_url.h"

namespace {

// A view and not a copy, so the text must outlive it; the length comes from the view and a
// literal's terminator is not included.
std::span<const uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// RFC 4648 section 10 test vectors.
struct B64Case {
  const char* plain;
  const char* encoded;
};
class Base64Vectors : public ::testing::TestWithParam<B64Case> {};

TEST_P(Base64Vectors, EncodesAndDecodesTheRfcVectors) {
  const auto& c = GetParam();
  EXPECT_EQ(rk::base64_encode(std::string_view(c.plain)), c.encoded);
  auto dec = rk::base64_decode(c.encoded);
  ASSERT_TRUE(dec.has_value());
  // The decoder returns raw bytes without a terminator, so the string is built from the range.
  EXPECT_EQ(std::string(dec->begin(), dec->end()), c.plain);

  char out[64];
  int n = rk_base64_encode(reinterpret_cast<const unsigned char*>(c.plain), static_cast<int>(std::strlen(c.plain)), out, sizeof out);
  EXPECT_EQ(n, static_cast<int>(std::strlen(c.encoded)));
  EXPECT_STREQ(out, c.encoded);
  unsigned char back[64];
  // The return value is the number of bytes decoded. The comparison covers just that many, because
  // the rest of the buffer is not set.
  EXPECT_EQ(rk_base64_decode(c.encoded, back, sizeof back), static_cast<int>(std::strlen(c.plain)));
  EXPECT_EQ(std::memcmp(back, c.plain, std::strlen(c.plain)), 0);
}

// Lengths 0 to 6 pass through each padding form twice: one byte left over gives "==", two give
// "=", and a multiple of three gives none.
INSTANTIATE_TEST_SUITE_P(Rfc4648, Base64Vectors,
                         ::testing::Values(B64Case{"", ""}, B64Case{"f", "Zg=="}, B64Case{"fo", "Zm8="},
                                           B64Case{"foo", "Zm9v"}, B64Case{"foob", "Zm9vYg=="},
                                           B64Case{"fooba", "Zm9vYmE="}, B64Case{"foobar", "Zm9vYmFy"}));

TEST(Base64, RefusesMalformedInputAndSmallBuffers) {
  // In turn: a length that is not a multiple of 4, a trailing line end, a character outside the
  // alphabet, padding alone, and padding that starts too early.
  for (const char* bad : {"Zg=", "Zm9v\n", "Zm$v", "====", "Z==="}) {
    EXPECT_FALSE(rk::base64_decode(bad).has_value()) << bad;
  }
  char small[8];
  // The filling makes a partial write visible: the first byte must still be 'x' after the refusal.
  std::memset(small, 'x', sizeof small);
  // "foobar" needs 8 characters plus the terminator.
  EXPECT_EQ(rk_base64_encode(reinterpret_cast<const unsigned char*>("foobar"), 6, small, sizeof small), -1);
  EXPECT_EQ(small[0], 'x');
  // "Zm9vYmFy" decodes to 6 bytes, twice what fits.
  unsigned char dec[3];
  EXPECT_EQ(rk_base64_decode("Zm9vYmFy", dec, sizeof dec), -1);
  EXPECT_EQ(rk_base64_encode(nullptr, 1, small, sizeof small), -1);
}

TEST(Base64, BinaryRoundTrip) {
  // 769 bytes is one more than a multiple of three, so the encoding ends in padding. Stepping by
  // 7, which is odd, runs through all 256 byte values before it repeats.
  std::vector<uint8_t> all(256 * 3 + 1);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 7);
  auto dec = rk::base64_decode(rk::base64_encode(all));
  ASSERT_TRUE(dec.has_value());
  EXPECT_EQ(*dec, all);
}

// Form encoding differs from plain percent encoding: a space becomes "+", "~" is escaped and "*"
// is not. Hex digits are upper case.
TEST(UrlEncode, EncodesByTheFormRules) {
  EXPECT_EQ(rk::url_encode("aZ09.-*_"), "aZ09.-*_");
  EXPECT_EQ(rk::url_encode("a b+c/d=e~"), "a+b%2Bc%2Fd%3De%7E");
  EXPECT_EQ(rk::url_encode("\xff"), "%FF");
}

TEST(UrlEncode, StopsBeforeAnEscapeThatDoesNotFit) {
  char out[6];
  // "ab" fits (2), then "%2B" would need 3 more plus the terminator: 2 + 3 = 5 < 6 fits,
  // then "c" makes 6 which leaves no room for the terminator.
  EXPECT_EQ(URLEncode("ab+c", out, sizeof out), 5);
  EXPECT_STREQ(out, "ab%2B");
  char tiny[3];
  // After "a" the escape "%2B" needs 3 characters plus the terminator, and only 2 bytes are left.
  // It is dropped whole, never cut, and the result 1 counts the characters without the terminator.
  EXPECT_EQ(URLEncode("a+", tiny, sizeof tiny), 1);
  EXPECT_STREQ(tiny, "a");
  EXPECT_EQ(URLEncode(nullptr, tiny, sizeof tiny), -1);
}

// Check values of the CRC catalogue for "123456789".
TEST(Crc, CatalogueCheckValues) {
  const auto check = bytes("123456789");
  EXPECT_EQ(rk::crc32(check), 0xCBF43926u);
  EXPECT_EQ(rk::crc16_arc(check), 0xBB3D);
  EXPECT_EQ(rk::crc16_modbus(check), 0x4B37);
  EXPECT_EQ(rk_crc32("123456789", 9), 0xCBF43926u);
  // Empty input and a null pointer both give 0, so 0 alone does not tell a caller that data was
  // missing.
  EXPECT_EQ(rk_crc32("", 0), 0u);
  EXPECT_EQ(rk_crc32(nullptr, 5), 0u);
}

TEST(Crc, IncrementalEqualsWhole) {
  const auto data = bytes("The quick brown fox jumps over the lazy dog");
  // The running value is the finished CRC of the data so far, and 0 starts a new one. Any
  // intermediate result can therefore be passed back in to continue.
  uint32_t crc = rk::crc32_update(0, data.subspan(0, 10));
  crc = rk::crc32_update(crc, data.subspan(10));
  EXPECT_EQ(crc, rk::crc32(data));
  EXPECT_EQ(rk::crc32(data), 0x414FA339u);
  uint16_t arc = rk::crc16_arc_update(0, data.subspan(0, 7));
  EXPECT_EQ(rk::crc16_arc_update(arc, data.subspan(7)), rk::crc16_arc(data));
}

// RFC 1321 appendix A.5.
TEST(Md5, Rfc1321Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [in, hex] : cases) {
    EXPECT_EQ(rk::to_hex(rk::md5(bytes(in))), hex) << in;
  }
  // The C-style context takes "message digest" in two parts and must reach the same digest as the
  // one-call form in the table above.
  RkMd5 ctx;
  ASSERT_EQ(rk_md5_init(&ctx), 0);
  ASSERT_EQ(rk_md5_update(&ctx, "message ", 8), 0);
  ASSERT_EQ(rk_md5_update(&ctx, "digest", 6), 0);
  unsigned char d[16];
  ASSERT_EQ(rk_md5_final(&ctx, d), 0);
  EXPECT_EQ(rk::to_hex(d), "f96b697d7cb7938d525a2f31aaf161d0");
  EXPECT_EQ(rk_md5_update(&ctx, "x", 1), -1);  // finished context
}

// NIST SP 800-38A F.2.1 (CBC-AES128), first block, and PKCS#7 behaviour.
TEST(Aes, NistVectorAndPadding) {
  auto key = rk::parse_hex16("2b7e151628aed2a6abf7158809cf4f3c");
  auto iv = rk::parse_hex16("000102030405060708090a0b0c0d0e0f");
  auto block = rk::parse_hex16("6bc1bee22e409f96e93d7e117393172a");
  // The optionals are dereferenced below, so a constant that fails to parse has to stop the test
  // here.
  ASSERT_TRUE(key && iv && block);
  auto enc = rk::aes128_cbc_encrypt(*block, *key, *iv);
  ASSERT_TRUE(enc.has_value());
  ASSERT_EQ(enc->size(), 32u);  // a full block of padding follows
  EXPECT_EQ(rk::to_hex(std::span(enc->data(), 16)), "7649abac8119b246cee98e9b12e9197d");
  auto dec = rk::aes128_cbc_decrypt(*enc, *key, *iv);
  ASSERT_TRUE(dec.has_value());
  EXPECT_EQ(*dec, std::vector<uint8_t>(block->begin(), block->end()));
  // Ciphertext must be whole blocks of 16 bytes, so 15 are refused. The key parser likewise wants
  // exactly 32 hex digits, neither fewer nor other characters.
  EXPECT_FALSE(rk::aes128_cbc_decrypt(std::span(enc->data(), 15), *key, *iv).has_value());
  EXPECT_FALSE(rk::parse_hex16("00").has_value());
  EXPECT_FALSE(rk::parse_hex16("zz7e151628aed2a6abf7158809cf4f3c").has_value());
}

TEST(Aes, StreamingInChunksEqualsOneShot) {
  rk::AesKey key{};
  rk::AesIv iv{};
  for (size_t i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(i), iv[i] = static_cast<uint8_t>(0xA0 + i);
  // 1000 bytes are 62 blocks and 8 bytes over. Padding adds 8 more, which gives the 1008 checked
  // at the end.
  std::vector<uint8_t> plain(1000);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i);
  rk::AesCbcStream s(key, iv, true);
  std::vector<uint8_t> out;
  // Chunks of 160 are ten whole blocks, but the seventh is only 40 bytes: two blocks and 8 bytes
  // that the stream must hold back until finish().
  for (size_t pos = 0; pos < plain.size(); pos += 160) {
    auto part = s.update(std::span(plain).subspan(pos, std::min<size_t>(160, plain.size() - pos)));
    out.insert(out.end(), part.begin(), part.end());
  }
  // Pads and encrypts what is held back; without it the output would stop at the last whole block
  // and differ from the one-shot result.
  auto tail = s.finish();
  out.insert(out.end(), tail.begin(), tail.end());
  EXPECT_EQ(out, *rk::aes128_cbc_encrypt(plain, key, iv));
  EXPECT_EQ(out.size(), 1008u);
}

}  // namespace
