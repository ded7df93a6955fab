// CBOR of the provisioning messages against bytes written out by hand from the CBOR rules
// (RFC 8949: major type 3 text = 0x60 + length or 0x78 LL, major type 5 map = 0xA0 + pairs).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fleet_provisioning_serializer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Independent tiny encoder for the fixtures: definite text strings and map headers.
void text(Bytes& out, const std::string& s) {
  if (s.size() < 24) {
    out.push_back(static_cast<uint8_t>(0x60 + s.size()));
  } else if (s.size() < 256) {
    out.push_back(0x78);
    out.push_back(static_cast<uint8_t>(s.size()));
  } else {
    out.push_back(0x79);
    out.push_back(static_cast<uint8_t>(s.size() >> 8));
    out.push_back(static_cast<uint8_t>(s.size()));
  }
  out.insert(out.end(), s.begin(), s.end());
}

Bytes text_map(const std::vector<std::pair<std::string, std::string>>& pairs) {
  Bytes out{static_cast<uint8_t>(0xA0 + pairs.size())};
  for (const auto& [k, v] : pairs) {
    text(out, k);
    text(out, v);
  }
  return out;
}

TEST(RegisterThingRequest, IsTheTokenAndTheImeiParameter) {
  const Bytes expected = {0xA2, 0x78, 0x19, 'c', 'e', 'r', 't', 'i', 'f', 'i', 'c', 'a', 't', 'e', 'O', 'w', 'n', 'e',
                          'r', 's', 'h', 'i', 'p', 'T', 'o', 'k', 'e', 'n', 0x63, 't', 'o', 'k', 0x6A, 'p', 'a', 'r',
                          'a', 'm', 'e', 't', 'e', 'r', 's', 0xA1, 0x64, 'I', 'M', 'E', 'I', 0x6F, '8', '6', '6', '1',
                          '2', '3', '0', '4', '5', '6', '7', '8', '9', '0', '1'};
  Bytes buf(4096);
  size_t n = 0;
  ASSERT_TRUE(generateRegisterThingRequest(buf.data(), buf.size(), "tok", 3, "866123045678901", 15, &n));
  buf.resize(n);
  EXPECT_EQ(buf, expected);
  Bytes small(expected.size() - 1);
  EXPECT_FALSE(generateRegisterThingRequest(small.data(), small.size(), "tok", 3, "866123045678901", 15, &n));
}

const std::string kId64(64, 'a');

struct KeyCertCase {
  const char* name;
  Bytes message;
  bool ok;
};

Bytes with_id(const std::string& id) {
  return text_map({{"certificatePem", "-----BEGIN CERTIFICATE-----\n"},
                   {"certificateId", id},
                   {"privateKey", "-----BEGIN EC PRIVATE KEY-----\n"},
                   {"certificateOwnershipToken", "owner"}});
}

Bytes truncated(Bytes m) {
  m.resize(m.size() - 3);
  return m;
}

Bytes id_as_integer() {
  Bytes m = text_map({{"certificatePem", "c"}, {"privateKey", "k"}, {"certificateOwnershipToken", "t"}});
  m[0] = 0xA4;
  text(m, "certificateId");
  m.push_back(0x18);  // unsigned integer 42
  m.push_back(42);
  return m;
}

class KeyCertTest : public ::testing::TestWithParam<KeyCertCase> {};

TEST_P(KeyCertTest, ParsesOnlyCompleteFittingTextValues) {
  char cert[2048], id[65], key[2048], token[512];
  size_t cl = sizeof cert, il = sizeof id, kl = sizeof key, tl = sizeof token;
  const Bytes& m = GetParam().message;
  EXPECT_EQ(parseKeyCertResponse(m.data(), m.size(), cert, &cl, id, &il, key, &kl, token, &tl), GetParam().ok);
  if (GetParam().ok) {
    EXPECT_EQ(std::string(id, il), kId64);
    EXPECT_EQ(id[il], '\0');
    EXPECT_EQ(std::string(token, tl), "owner");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, KeyCertTest,
    ::testing::Values(KeyCertCase{"IdOf64HexCharacters", with_id(kId64), true},
                      KeyCertCase{"IdOf65Characters", with_id(kId64 + "a"), false},
                      KeyCertCase{"MissingKey", text_map({{"certificatePem", "c"}, {"certificateId", "1"}}), false},
                      KeyCertCase{"IdOfWrongType", id_as_integer(), false},
                      KeyCertCase{"NotAMap", Bytes{0x63, 'a', 'b', 'c'}, false},
                      KeyCertCase{"Truncated", truncated(with_id(kId64)), false},
                      // A few bytes that declare 2.6 billion elements (about 20 GB of slots).
                      KeyCertCase{"ArrayDeclaringBillionsOfElements", Bytes{0xa1, 0x61, 'x', 0x9a, 0x9a, 0x9a, 0x9a, 0x9a, 0x01}, false},
                      KeyCertCase{"MapDeclaringMoreEntriesThanBytes", Bytes{0xb9, 0xff, 0xff, 0x61, 'a', 0x61, 'b'}, false}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(RegisterThingResponse, ThingNameMustFitWithItsTerminator) {
  char name[128];
  size_t len = sizeof name;
  const Bytes fits = text_map({{"deviceConfiguration", ""}, {"thingName", std::string(127, 'n')}});
  ASSERT_TRUE(parseRegisterThingResponse(fits.data(), fits.size(), name, &len));
  EXPECT_EQ(len, 127u);
  len = sizeof name;
  const Bytes too_long = text_map({{"thingName", std::string(128, 'n')}});
  EXPECT_FALSE(parseRegisterThingResponse(too_long.data(), too_long.size(), name, &len));
}

}  // namespace
