// MQTT 3.1.1 packet encoding and decoding: pure functions over caller buffers, no I/O and
// no allocation. Encoders return the number of bytes written, or 0 when the packet does not
// fit or an argument breaks the protocol's limits. Decoders take the body that follows the
// fixed header and refuse anything the standard calls malformed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace rokan::mqtt {

enum class PacketType : uint8_t {
  connect = 1, connack = 2, publish = 3, puback = 4, pubrec = 5, pubrel = 6, pubcomp = 7,
  subscribe = 8, suback = 9, unsubscribe = 10, unsuback = 11, pingreq = 12, pingresp = 13, disconnect = 14,
};

enum class QoS : uint8_t { at_most_once = 0, at_least_once = 1, exactly_once = 2 };

constexpr uint32_t kMaxRemainingLength = 268435455;  // four length bytes
constexpr uint8_t kSubackFailure = 0x80;

struct ConnectInfo {
  std::string_view client_id;
  bool clean_session = true;
  uint16_t keep_alive_s = 60;
  std::string_view user_name;          // empty: no user name
  std::optional<std::string_view> password;  // only with a user name
};

struct PublishInfo {
  QoS qos = QoS::at_most_once;
  bool retain = false;
  bool dup = false;
  std::string_view topic;
  std::span<const uint8_t> payload;
};

struct Subscription {
  std::string_view topic_filter;
  QoS qos = QoS::at_most_once;
};

// Writes the variable-length "remaining length"; returns its size (1..4) or 0.
size_t encode_remaining_length(uint32_t length, std::span<uint8_t> out);

enum class LengthParse { complete, incomplete, malformed };
// Reads a fixed header (type byte and remaining length) from the start of `in`.
struct FixedHeader {
  uint8_t first_byte = 0;
  uint32_t remaining = 0;
  size_t header_size = 0;  // 2..5
  PacketType type() const { return static_cast<PacketType>(first_byte >> 4); }
  uint8_t flags() const { return first_byte & 0x0F; }
  size_t total() const { return header_size + remaining; }
};
LengthParse parse_fixed_header(std::span<const uint8_t> in, FixedHeader& out);

size_t serialize_connect(const ConnectInfo& info, std::span<uint8_t> out);
// The PUBLISH fixed header, topic and packet id; the payload follows separately.
size_t serialize_publish_header(const PublishInfo& info, uint16_t packet_id, std::span<uint8_t> out);
size_t serialize_subscribe(std::span<const Subscription> subs, uint16_t packet_id, std::span<uint8_t> out);
size_t serialize_unsubscribe(std::span<const std::string_view> filters, uint16_t packet_id, std::span<uint8_t> out);
// PUBACK and the other two-byte acknowledgements that carry a packet id.
size_t serialize_ack(PacketType type, uint16_t packet_id, std::span<uint8_t> out);
// PINGREQ and DISCONNECT (no body).
size_t serialize_empty(PacketType type, std::span<uint8_t> out);

struct Connack {
  bool session_present = false;
  uint8_t return_code = 0;
};
std::optional<Connack> parse_connack(uint8_t flags, std::span<const uint8_t> body);

struct IncomingPublish {
  PublishInfo info;
  uint16_t packet_id = 0;
};
std::optional<IncomingPublish> parse_publish(uint8_t flags, std::span<const uint8_t> body);
// PUBACK, UNSUBACK: the packet id.
std::optional<uint16_t> parse_id_ack(uint8_t flags, std::span<const uint8_t> body);

struct Suback {
  uint16_t packet_id = 0;
  std::span<const uint8_t> return_codes;
};
std::optional<Suback> parse_suback(uint8_t flags, std::span<const uint8_t> body);

// A topic name a client may publish to: not empty, no wildcards, no NUL, at most 65535 bytes.
bool valid_topic_name(std::string_view topic);
// A filter: levels separated by '/', '+' alone in its level, '#' alone and last.
bool valid_topic_filter(std::string_view filter);

}  // namespace rokan::mqtt
