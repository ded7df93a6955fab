// The pure pieces of the bus contract: the hash, queue keys, the record and payload keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ipc_message.h"
#include "ipc_test_bus.h"
#include "shmc/lookup3.h"

namespace rk::ipc {
namespace {

// Pins down the values that separate processes must agree on, using fixed vectors and no queue or
// shared memory. One sample record is encoded, checked byte by byte and decoded again; damaged
// copies of it must then be refused. The hash and token key tables compare against literal
// numbers, because a change that still agreed with itself would break the exchange with other
// programs.
struct HashCase {
  const char* name;
  std::string text;
  uint32_t initval;
  uint32_t expected;
};

class Lookup3Vectors : public ::testing::TestWithParam<HashCase> {};

// Published values from the reference implementation's self-test.
TEST_P(Lookup3Vectors, MatchesReference) {
  const HashCase& c = GetParam();
  EXPECT_EQ(hashlittle(c.text.data(), c.text.size(), c.initval), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Reference, Lookup3Vectors,
                         ::testing::Values(HashCase{"empty", "", 0, 0xdeadbeefu},
                                           HashCase{"empty_seeded", "", 0xdeadbeefu, 0xbd5b7ddeu},
                                           HashCase{"four_score", "Four score and seven years ago", 0, 0x17770551u},
                                           HashCase{"four_score_seed1", "Four score and seven years ago", 1, 0xcd628161u}),
                         rk::test::CaseName());

TEST(Lookup3, EveryTailLengthUsesEveryByte) {
  // A byte dropped from the tail handling would make two keys that differ only there collide.
  const std::string base = "abcdefghijklmnopqrstuvwxyz";
  // lookup3 works in blocks of 12 bytes, so lengths 1 to 24 cover every tail length twice, once
  // alone and once after a full block. Only the lowest bit of the last byte differs, as in 'a'
  // (0x61) against 0x60.
  for (size_t len = 1; len <= 24; ++len) {
    std::string a = base.substr(0, len);
    std::string b = a;
    b.back() = static_cast<char>(b.back() ^ 0x01);
    EXPECT_NE(hashlittle(a.data(), a.size(), 0), hashlittle(b.data(), b.size(), 0)) << "length " << len;
  }
}

// The characters after the slash are weighted by their position and added to 1520, the key of "/"
// alone. For "/AB" that is 1520 + 65 × 1 + 66 × 2 = 1717.
struct KeyCase {
  const char* token;
  int32_t key;
};

class TokenKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(TokenKeys, PositionWeightedSum) { EXPECT_EQ(ipc_token_key(GetParam().token), GetParam().key); }

INSTANTIATE_TEST_SUITE_P(Tokens, TokenKeys,
                         ::testing::Values(KeyCase{"/AB", 1717}, KeyCase{"/RKAPP", 2667}, KeyCase{"/CARDV", 2665},
                                           KeyCase{"/", 1520}));

IpcMsg sample() {
  IpcMsg m;
  m.id = 0x70001;
  m.sender_key = 2665;
  m.payload_len = 2356;
  // The low byte is the payload kind and the sequence number sits above it, so this gives
  // 0x123401.
  m.priv = 0x1 | (0x1234u << 8);
  m.slot = 7;
  std::strcpy(m.sender, "/CARDV");
  return m;
}

TEST(IpcRecord, BodyLayoutIsTheBusContract) {
  const auto b = encode_body(sample());
  // 4 bytes of length word, 40 bytes of record and 4 zero bytes at the end make 48.
  ASSERT_EQ(b.size(), 48u);
  const std::vector<uint8_t> head(b.begin(), b.begin() + 8);
  // The length word says 40, so it counts neither itself nor the padding. The id 0x70001 follows
  // with its low byte first. Offsets below are written as 4 plus the place within the record.
  EXPECT_EQ(head, (std::vector<uint8_t>{40, 0, 0, 0, 0x01, 0x00, 0x07, 0x00}));
  EXPECT_EQ(b[4 + 12], 0x69);  // 2665 = 0x0A69
  EXPECT_EQ(b[4 + 13], 0x0A);
  EXPECT_EQ(b[4 + 16], 0x34);  // 2356 = 0x0934
  EXPECT_EQ(b[4 + 20], 0x01);
  EXPECT_EQ(b[4 + 21], 0x34);
  EXPECT_EQ(b[4 + 22], 0x12);
  EXPECT_EQ(b[4 + 24], 7);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[4 + 28])), "/CARDV");
  EXPECT_EQ(b[44] | b[45] | b[46] | b[47], 0);

  const auto back = decode_body(b);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->id, 0x70001u);
  EXPECT_EQ(back->payload_len, 2356u);
  EXPECT_EQ(back->seq(), 0x1234);
  EXPECT_EQ(back->kind_bits(), 1u);
  EXPECT_EQ(back->slot, 7u);
  EXPECT_EQ(back->sender_token(), "/CARDV");
}

struct BadBody {
  const char* name;
  void (*spoil)(std::vector<uint8_t>&);
};

// Each case spoils a valid body in one place, so a rejection points to that rule. The lengths 43
// and 57 lie just outside the accepted range of 44 to 56. Byte 24 is the payload kind, and byte 32
// is the start of the token, so byte 34 is the 'A' of "/CARDV".
class IpcRecordRejects : public ::testing::TestWithParam<BadBody> {};

TEST_P(IpcRecordRejects, MalformedBodyFromAnotherProcess) {
  const auto good = encode_body(sample());
  std::vector<uint8_t> b(good.begin(), good.end());
  GetParam().spoil(b);
  EXPECT_FALSE(decode_body(b).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IpcRecordRejects,
    ::testing::Values(BadBody{"too_short", [](std::vector<uint8_t>& b) { b.resize(43); }},
                      BadBody{"too_long", [](std::vector<uint8_t>& b) { b.resize(57); }},
                      BadBody{"length_word", [](std::vector<uint8_t>& b) { b[0] = 41; }},
                      BadBody{"token_unterminated", [](std::vector<uint8_t>& b) { std::memset(&b[32], 'A', 12); }},
                      BadBody{"token_without_slash", [](std::vector<uint8_t>& b) { b[32] = 'X'; }},
                      BadBody{"token_with_second_slash", [](std::vector<uint8_t>& b) { b[34] = '/'; }},
                      BadBody{"unknown_payload_kind", [](std::vector<uint8_t>& b) { b[24] = 3; }}),
    rk::test::CaseName());

TEST(IpcRecord, AcceptsBodiesUpTo56Bytes) {
  const auto good = encode_body(sample());
  std::vector<uint8_t> b(good.begin(), good.end());
  // Adds zero bytes up to the largest accepted size, the counterpart of the too_long case with 57.
  b.resize(56, 0);
  EXPECT_TRUE(decode_body(b).has_value());
}

TEST(IpcPayloadKey, TokenIdAndPrivInHex) {
  // The parts are joined without separators or leading zeros: "/RKAPP", then 80003, then 1. In the
  // second key, sequence 0x2b and kind 1 combine to 2b01.
  EXPECT_EQ(payload_key("/RKAPP", 0x80003, 1), "/RKAPP800031");
  EXPECT_EQ(payload_key("/CARDV", 0x7000A, 0x1 | (0x2bu << 8)), "/CARDV7000a2b01");
}

}  // namespace
}  // namespace rk::ipc
