// MQTT 3.1.1 encodings checked against bytes written out by hand from the standard.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mqtt_packet.h"

namespace {

using namespace rokan::mqtt;
using Bytes = std::vector<uint8_t>;

Bytes str_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
// Joins byte groups, so an expected packet can mix hex bytes with text from str_bytes().
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A length and its encoding: seven bits per byte, lowest group first, with the top bit set when
// another byte follows. 128 becomes 80 01.
struct LengthCase {
  uint32_t value;
  Bytes encoded;
};
class RemainingLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(RemainingLength, EncodesAndParsesTheBoundaries) {
  const auto& c = GetParam();
  uint8_t out[4];
  ASSERT_EQ(encode_remaining_length(c.value, out), c.encoded.size());
  EXPECT_EQ(Bytes(out, out + c.encoded.size()), c.encoded);
  // No body follows the header, even for the largest length: parsing must succeed on the header
  // alone.
  Bytes packet = cat({{0x30}, c.encoded});
  FixedHeader h;
  ASSERT_EQ(parse_fixed_header(packet, h), LengthParse::complete);
  EXPECT_EQ(h.remaining, c.value);
  EXPECT_EQ(h.header_size, 1 + c.encoded.size());
  // One byte short of the length field is not yet a header.
  packet.pop_back();
  // For length 0 just the type byte is left; for 128 the remaining 80 still announces another
  // byte. Both must ask for more input, not report an error.
  EXPECT_EQ(parse_fixed_header(packet, h), LengthParse::incomplete);
}

// Section 2.2.3, table 2.4.
INSTANTIATE_TEST_SUITE_P(Standard, RemainingLength,
                         ::testing::Values(LengthCase{0, {0x00}}, LengthCase{127, {0x7F}}, LengthCase{128, {0x80, 0x01}},
                                           LengthCase{16383, {0xFF, 0x7F}}, LengthCase{16384, {0x80, 0x80, 0x01}},
                                           LengthCase{2097151, {0xFF, 0xFF, 0x7F}},
                                           LengthCase{2097152, {0x80, 0x80, 0x80, 0x01}},
                                           LengthCase{268435455, {0xFF, 0xFF, 0xFF, 0x7F}}));

// Malformed differs from incomplete: more input cannot repair these headers, so a reader must not
// wait for it.
TEST(FixedHeader, RefusesLengthsBeyondFourBytesAndOverlongEncodings) {
  FixedHeader h;
  EXPECT_EQ(parse_fixed_header(Bytes{0x30, 0x80, 0x80, 0x80, 0x80, 0x01}, h), LengthParse::malformed);
  // 80 00 also decodes to zero, but zero has to be written as the single byte 00.
  EXPECT_EQ(parse_fixed_header(Bytes{0x30, 0x80, 0x00}, h), LengthParse::malformed);
  uint8_t out[4];
  // 268435456 is 128 to the fourth power, one more than four bytes can hold. A result of 0 means
  // failure and cannot be mistaken for a size, since length 0 itself takes one byte.
  EXPECT_EQ(encode_remaining_length(268435456, out), 0u);
  // 16384 needs three bytes and the span offers two.
  EXPECT_EQ(encode_remaining_length(16384, std::span<uint8_t>(out, 2)), 0u);
}

// encode is a plain function pointer, so the lambdas in the table must not capture anything.
struct EncodeCase {
  const char* name;
  Bytes (*encode)();
  Bytes expected;
};
class Encoders : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Encoders, ProduceTheStandardBytes) { EXPECT_EQ(GetParam().encode(), GetParam().expected); }

const uint8_t kTwoBytes[2] = {1, 2};

// Runs an encoder on a 256-byte buffer and cuts the buffer to the returned size. A refusal returns
// 0 and so gives an empty result, which matches none of the expected packets.
template <typename F>
Bytes run(F f) {
  Bytes out(256);
  out.resize(f(std::span<uint8_t>(out)));
  return out;
}

// The length bytes can be checked by hand. ConnectClean has 0x0E = 14: 10 bytes up to the
// keep-alive, then 2 + 2 for the id "ab". A user name "u" adds 2 + 1, giving 0x11. The connect
// flags go from 0x02 (clean session) to 0x80 (user name, not clean).
INSTANTIATE_TEST_SUITE_P(
    Packets, Encoders,
    ::testing::Values(
        EncodeCase{"ConnectClean",
                   [] { return run([](auto o) { return serialize_connect({"ab", true, 60, {}, {}}, o); }); },
                   cat({{0x10, 0x0E, 0x00, 0x04}, str_bytes("MQTT"), {0x04, 0x02, 0x00, 0x3C, 0x00, 0x02}, str_bytes("ab")})},
        EncodeCase{"ConnectWithUserNameNotClean",
                   [] { return run([](auto o) { return serialize_connect({"ab", false, 0x1234, "u", {}}, o); }); },
                   cat({{0x10, 0x11, 0x00, 0x04}, str_bytes("MQTT"), {0x04, 0x80, 0x12, 0x34, 0x00, 0x02}, str_bytes("ab"),
                        {0x00, 0x01}, str_bytes("u")})},
        EncodeCase{"PublishQos1DupHeader",
                   [] {
                     return run([](auto o) {
                       // The payload is counted but not written: 0x09 = 2 + 3 for the topic, 2 for
                       // the id and 2 for the payload, while the output ends after the id. The
                       // caller has to send the payload itself.
                       return serialize_publish_header({QoS::at_least_once, false, true, "a/b", kTwoBytes}, 10, o);
                     });
                   },
                   cat({{0x3A, 0x09, 0x00, 0x03}, str_bytes("a/b"), {0x00, 0x0A}})},
        EncodeCase{"PublishQos0Retain",
                   [] { return run([](auto o) { return serialize_publish_header({QoS::at_most_once, true, false, "t", {}}, 0, o); }); },
                   Bytes{0x31, 0x03, 0x00, 0x01, 't'}},
        EncodeCase{"Subscribe",
                   [] {
                     return run([](auto o) {
                       const Subscription s{"a/#", QoS::at_least_once};
                       // The length 0x08 is 2 for the id, 2 + 3 for the filter and 1 for the
                       // requested QoS.
                       return serialize_subscribe(std::span(&s, 1), 1, o);
                     });
                   },
                   cat({{0x82, 0x08, 0x00, 0x01, 0x00, 0x03}, str_bytes("a/#"), {0x01}})},
        EncodeCase{"Unsubscribe",
                   [] {
                     return run([](auto o) {
                       const std::string_view f = "a";
                       // Unlike a subscription, a filter here has no QoS byte after it, so the
                       // length is 2 + 2 + 1 = 5.
                       return serialize_unsubscribe(std::span(&f, 1), 2, o);
                     });
                   },
                   Bytes{0xA2, 0x05, 0x00, 0x02, 0x00, 0x01, 'a'}},
        EncodeCase{"Puback", [] { return run([](auto o) { return serialize_ack(PacketType::puback, 0x1234, o); }); },
                   Bytes{0x40, 0x02, 0x12, 0x34}},
        EncodeCase{"Pingreq", [] { return run([](auto o) { return serialize_empty(PacketType::pingreq, o); }); }, Bytes{0xC0, 0x00}},
        EncodeCase{"Disconnect", [] { return run([](auto o) { return serialize_empty(PacketType::disconnect, o); }); },
                   Bytes{0xE0, 0x00}}),
    [](const auto& p) { return std::string(p.param.name); });

// Each refusal must return 0. The 64-byte buffer has ample room for these short packets, so there
// it is the content that is refused and not the size.
TEST(Encoders, RefuseWhatTheStandardForbidsAndWhatDoesNotFit) {
  uint8_t big[64];
  EXPECT_EQ(serialize_publish_header({QoS::at_least_once, false, false, "a/b", {}}, 0, big), 0u) << "QoS 1 needs an id";
  EXPECT_EQ(serialize_publish_header({QoS::at_most_once, false, true, "a", {}}, 0, big), 0u) << "DUP with QoS 0";
  EXPECT_EQ(serialize_publish_header({QoS::at_most_once, false, false, "a/+", {}}, 0, big), 0u) << "wildcard topic";
  EXPECT_EQ(serialize_connect({"", false, 60, {}, {}}, big), 0u) << "empty id needs a clean session";
  EXPECT_EQ(serialize_connect({"id", true, 60, {}, std::string_view("pw")}, big), 0u) << "password without user";
  uint8_t small[6];
  // The same connect data encodes to 16 bytes in the table above, so six cannot hold it.
  EXPECT_EQ(serialize_connect({"ab", true, 60, {}, {}}, small), 0u);
  // '#' has to be the last level of a filter.
  const Subscription bad{"a/#/b", QoS::at_least_once};
  EXPECT_EQ(serialize_subscribe(std::span(&bad, 1), 1, big), 0u);
}

// flags is the low half of the fixed header's first byte, while body[0] carries the acknowledge
// flags. session_present and code are compared just when valid is true.
struct ConnackCase {
  const char* name;
  uint8_t flags;
  Bytes body;
  bool valid;
  bool session_present;
  uint8_t code;
};
class ConnackParse : public ::testing::TestWithParam<ConnackCase> {};

TEST_P(ConnackParse, AcceptsOnlyWellFormedAcknowledgements) {
  const auto& c = GetParam();
  auto r = parse_connack(c.flags, c.body);
  // Asserted first, so a wrong verdict stops the case before the fields are compared.
  ASSERT_EQ(r.has_value(), c.valid);
  if (r) {
    EXPECT_EQ(r->session_present, c.session_present);
    EXPECT_EQ(r->return_code, c.code);
  }
}

// RefusedWithSession combines two values that are fine alone: a non-zero return code must not come
// with the session-present bit.
INSTANTIATE_TEST_SUITE_P(Cases, ConnackParse,
                         ::testing::Values(ConnackCase{"Accepted", 0, {0x00, 0x00}, true, false, 0},
                                           ConnackCase{"SessionPresent", 0, {0x01, 0x00}, true, true, 0},
                                           ConnackCase{"NotAuthorized", 0, {0x00, 0x05}, true, false, 5},
                                           ConnackCase{"ReservedBitSet", 0, {0x02, 0x00}, false, false, 0},
                                           ConnackCase{"FlagsSet", 1, {0x00, 0x00}, false, false, 0},
                                           ConnackCase{"RefusedWithSession", 0, {0x01, 0x05}, false, false, 0},
                                           ConnackCase{"Short", 0, {0x00}, false, false, 0}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(PublishParse, ReadsTopicIdAndPayloadAndRefusesMalformedBodies) {
  const Bytes body = cat({{0x00, 0x03}, str_bytes("a/b"), {0x00, 0x07}, str_bytes("hi")});
  // 0x0B is 8 (DUP) + 2 (QoS 1) + 1 (retain). Of the 9 body bytes the topic takes 5 and the id 2;
  // the payload has no length of its own and is simply the 2 left over.
  auto p = parse_publish(0x0B, body);  // DUP, QoS 1, retain
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->info.topic, "a/b");
  EXPECT_EQ(p->packet_id, 7);
  EXPECT_TRUE(p->info.dup);
  EXPECT_TRUE(p->info.retain);
  EXPECT_EQ(Bytes(p->info.payload.begin(), p->info.payload.end()), str_bytes("hi"));

  // The body is the valid one from above, so the flags alone cause the refusal; 0x06 sets both QoS
  // bits.
  EXPECT_FALSE(parse_publish(0x06, body)) << "QoS 3";
  EXPECT_FALSE(parse_publish(0x08, body)) << "DUP with QoS 0";
  // The length field claims 9 bytes with one left; trusting it would read past the end of the
  // body.
  EXPECT_FALSE(parse_publish(0x02, Bytes{0x00, 0x09, 'a'})) << "topic longer than the body";
  EXPECT_FALSE(parse_publish(0x02, cat({{0x00, 0x01}, str_bytes("a"), {0x00, 0x00}}))) << "packet id 0";
  EXPECT_FALSE(parse_publish(0x00, cat({{0x00, 0x01}, str_bytes("#")}))) << "wildcard in a topic name";
}

TEST(SubackParse, AcceptsGrantedQosAndFailureOnly) {
  // Packet id 5, then one return code per filter: the three grantable QoS levels and 0x80 for
  // failure.
  const Bytes body = {0x00, 0x05, 0x00, 0x01, 0x02, 0x80};
  auto ok = parse_suback(0, body);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->packet_id, 5);
  EXPECT_EQ(Bytes(ok->return_codes.begin(), ok->return_codes.end()), (Bytes{0x00, 0x01, 0x02, 0x80}));
  // The refused bodies carry the unknown code 3, no code at all, and packet id 0; the last case
  // has a valid body but non-zero header flags.
  EXPECT_FALSE(parse_suback(0, Bytes{0x00, 0x05, 0x03}));
  EXPECT_FALSE(parse_suback(0, Bytes{0x00, 0x05}));
  EXPECT_FALSE(parse_id_ack(0, Bytes{0x00, 0x00}));
  EXPECT_FALSE(parse_id_ack(2, Bytes{0x00, 0x01}));
}

TEST(TopicRules, FiltersAndNames) {
  // A wildcard has to fill a whole level, so "a/+/b" passes while "a+" and "a#" do not. "/" is
  // valid: it is two empty levels.
  for (const char* f : {"a/+/b", "#", "a/#", "+", "+/+", "/"}) EXPECT_TRUE(valid_topic_filter(f)) << f;
  for (const char* f : {"", "a#", "a/#/b", "a+", "a/b+"}) EXPECT_FALSE(valid_topic_filter(f)) << f;
  EXPECT_TRUE(valid_topic_name("ka7-1/command"));
  EXPECT_FALSE(valid_topic_name("ka7/+"));
  EXPECT_FALSE(valid_topic_name(""));
  // The explicit length 3 keeps the NUL inside the view; built from the literal alone, the view
  // would end at "a", which is a valid name.
  EXPECT_FALSE(valid_topic_name(std::string_view("a\0b", 3)));
}

}  // namespace
