/*
 * Converts between MQTT 3.1.1 packets and plain structures, holding no state and doing no input or
 * output. The serializers check their arguments, add up the remaining length, then write through
 * Writer and return the packet size, or 0 on any failure. On the receiving side,
 * parse_fixed_header() finds the packet's type and length first, and the body parsers then expect
 * exactly that packet's body. Parsed topics, payloads and return codes are views into the input,
 * so the caller's buffer has to outlive them.
 */
#include "mqtt_packet.h"

#include <cstring>

namespace rokan::mqtt {
namespace {

// A bounded writer: every put checks the room left, and a failed put poisons the writer
// so the encoder returns 0 instead of a partial packet.
class Writer {
 public:
  explicit Writer(std::span<uint8_t> out) : out_(out) {}
  void byte(uint8_t b) {
    if (ok_ && used_ < out_.size()) out_[used_++] = b;
    else ok_ = false;
  }
  void u16(uint16_t v) {
    byte(static_cast<uint8_t>(v >> 8));
    byte(static_cast<uint8_t>(v & 0xFF));
  }
  void bytes(const void* data, size_t n) {
    // used_ never exceeds the size of out_, so the subtraction cannot wrap. Comparing the room
    // left also avoids an overflow in used_ + n.
    if (!ok_ || out_.size() - used_ < n) {
      ok_ = false;
      return;
    }
    // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (n > 0) std::memcpy(out_.data() + used_, data, n);
    used_ += n;
  }
  void string(std::string_view s) {
    // The length prefix has 16 bits; a longer string would be cut to a wrong length and shift all
    // that follows.
    if (s.size() > 0xFFFF) {
      ok_ = false;
      return;
    }
    u16(static_cast<uint16_t>(s.size()));
    bytes(s.data(), s.size());
  }
  void remaining_length(uint32_t len) {
    if (!ok_) return;
    size_t n = encode_remaining_length(len, out_.subspan(used_));
    if (n == 0) ok_ = false;
    used_ += n;
  }
  size_t result() const { return ok_ ? used_ : 0; }

 private:
  std::span<uint8_t> out_;
  size_t used_ = 0;
  bool ok_ = true;
};

// Big-endian. The caller has to make sure that at + 1 lies inside b.
uint16_t read_u16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}

size_t string_size(std::string_view s) { return 2 + s.size(); }

}  // namespace

// Writes seven bits per byte, lowest group first, with the top bit set while more follow. 300
// gives 0xAC 0x02: 300 % 128 is 44, or 0x2C, plus the top bit, then 2. Zero still takes one byte.
size_t encode_remaining_length(uint32_t length, std::span<uint8_t> out) {
  if (length > kMaxRemainingLength) return 0;
  size_t n = 0;
  do {
    if (n >= out.size()) return 0;
    uint8_t digit = length % 128;
    length /= 128;
    if (length > 0) digit |= 0x80;
    out[n++] = digit;
  } while (length > 0);
  return n;
}

// Needs only the header bytes, not the body, and fills out only when the result is complete. 0xAC
// 0x02 decodes to 44 + 2 * 128 = 300.
LengthParse parse_fixed_header(std::span<const uint8_t> in, FixedHeader& out) {
  if (in.empty()) return LengthParse::incomplete;
  uint32_t value = 0;
  uint32_t multiplier = 1;
  for (size_t i = 1; i <= 4; ++i) {
    if (i >= in.size()) return LengthParse::incomplete;
    const uint8_t digit = in[i];
    value += static_cast<uint32_t>(digit & 0x7F) * multiplier;
    if ((digit & 0x80) == 0) {
      // A longer encoding than needed is malformed (the standard asks for the minimum).
      if (i > 1 && digit == 0) return LengthParse::malformed;
      out.first_byte = in[0];
      out.remaining = value;
      out.header_size = i + 1;
      return LengthParse::complete;
    }
    multiplier *= 128;
  }
  // The fourth length byte still had its top bit set, and the protocol allows no fifth.
  return LengthParse::malformed;
}

size_t serialize_connect(const ConnectInfo& info, std::span<uint8_t> out) {
  if (info.client_id.size() > 0xFFFF || info.user_name.size() > 0xFFFF) return 0;
  // MQTT 3.1.1 forbids a password without a user name. An empty user name counts as absent, while
  // a password that is set but empty is still sent.
  if (info.password && (info.user_name.empty() || info.password->size() > 0xFFFF)) return 0;
  // An empty client id is only allowed with a clean session.
  if (info.client_id.empty() && !info.clean_session) return 0;
  // The 10 covers the protocol name with its prefix (6), level (1), flags (1) and keep-alive (2).
  // Client id "abc" alone gives 15, so the packet takes 17 bytes.
  size_t remaining = 10 + string_size(info.client_id);
  uint8_t flags = info.clean_session ? 0x02 : 0x00;
  if (!info.user_name.empty()) {
    remaining += string_size(info.user_name);
    flags |= 0x80;
  }
  if (info.password) {
    remaining += string_size(*info.password);
    flags |= 0x40;
  }
  Writer w(out);
  w.byte(0x10);
  w.remaining_length(static_cast<uint32_t>(remaining));
  w.string("MQTT");
  w.byte(4);  // protocol level of 3.1.1
  w.byte(flags);
  w.u16(info.keep_alive_s);
  // The protocol fixes this order of client id, user name and password; the flags tell the server
  // which are there.
  w.string(info.client_id);
  if (!info.user_name.empty()) w.string(info.user_name);
  if (info.password) w.string(*info.password);
  return w.result();
}

// Writes everything before the payload, but counts the payload in the length, so the caller has to
// send exactly those bytes next. Topic "a/b" at QoS 1 with 10 payload bytes has a remaining length
// of 17 and a header of 9 bytes.
size_t serialize_publish_header(const PublishInfo& info, uint16_t packet_id, std::span<uint8_t> out) {
  if (!valid_topic_name(info.topic) || info.qos == QoS::exactly_once) return 0;
  const bool with_id = info.qos != QoS::at_most_once;
  if (with_id && packet_id == 0) return 0;
  if (!with_id && info.dup) return 0;  // DUP must be 0 for QoS 0
  const uint64_t remaining = string_size(info.topic) + (with_id ? 2u : 0u) + info.payload.size();
  if (remaining > kMaxRemainingLength) return 0;
  uint8_t first = 0x30;
  if (info.dup) first |= 0x08;
  first |= static_cast<uint8_t>(static_cast<uint8_t>(info.qos) << 1);
  if (info.retain) first |= 0x01;
  Writer w(out);
  w.byte(first);
  w.remaining_length(static_cast<uint32_t>(remaining));
  w.string(info.topic);
  if (with_id) w.u16(packet_id);
  return w.result();
}

size_t serialize_subscribe(std::span<const Subscription> subs, uint16_t packet_id, std::span<uint8_t> out) {
  if (subs.empty() || packet_id == 0) return 0;
  // Starts with the packet id. The 64-bit sum is checked against the limit before it is narrowed
  // to 32 bits.
  uint64_t remaining = 2;
  for (const auto& s : subs) {
    if (!valid_topic_filter(s.topic_filter) || s.qos > QoS::exactly_once) return 0;
    remaining += string_size(s.topic_filter) + 1;
  }
  if (remaining > kMaxRemainingLength) return 0;
  Writer w(out);
  // Type 8 in the high half; the low half has to be 2 for SUBSCRIBE, as it does for UNSUBSCRIBE
  // below.
  w.byte(0x82);
  w.remaining_length(static_cast<uint32_t>(remaining));
  w.u16(packet_id);
  for (const auto& s : subs) {
    w.string(s.topic_filter);
    w.byte(static_cast<uint8_t>(s.qos));
  }
  return w.result();
}

size_t serialize_unsubscribe(std::span<const std::string_view> filters, uint16_t packet_id, std::span<uint8_t> out) {
  if (filters.empty() || packet_id == 0) return 0;
  uint64_t remaining = 2;
  for (auto f : filters) {
    if (!valid_topic_filter(f)) return 0;
    remaining += string_size(f);
  }
  if (remaining > kMaxRemainingLength) return 0;
  Writer w(out);
  w.byte(0xA2);
  w.remaining_length(static_cast<uint32_t>(remaining));
  w.u16(packet_id);
  for (auto f : filters) w.string(f);
  return w.result();
}

size_t serialize_ack(PacketType type, uint16_t packet_id, std::span<uint8_t> out) {
  if (packet_id == 0) return 0;
  uint8_t first = 0;
  switch (type) {
    case PacketType::puback: first = 0x40; break;
    case PacketType::pubrec: first = 0x50; break;
    // PUBREL is the one acknowledgement whose reserved flag bits are 0010 instead of zero.
    case PacketType::pubrel: first = 0x62; break;
    case PacketType::pubcomp: first = 0x70; break;
    default: return 0;
  }
  Writer w(out);
  w.byte(first);
  w.byte(2);
  w.u16(packet_id);
  return w.result();
}

size_t serialize_empty(PacketType type, std::span<uint8_t> out) {
  if (type != PacketType::pingreq && type != PacketType::disconnect) return 0;
  Writer w(out);
  w.byte(static_cast<uint8_t>(static_cast<uint8_t>(type) << 4));
  w.byte(0);
  return w.result();
}

// A non-zero return code is still a valid result here; connect() turns it into server_refused.
std::optional<Connack> parse_connack(uint8_t flags, std::span<const uint8_t> body) {
  if (flags != 0 || body.size() != 2 || (body[0] & 0xFE) != 0) return std::nullopt;
  Connack c;
  c.session_present = (body[0] & 0x01) != 0;
  c.return_code = body[1];
  // A refused connection never reports a session (3.2.2.2).
  if (c.return_code != 0 && c.session_present) return std::nullopt;
  return c;
}

// The flags give DUP, QoS and RETAIN. A body starting 00 03 "a/b" 00 07 at QoS 1 has its topic end
// at 5, packet id 7, and its payload from index 7; an empty payload is valid.
std::optional<IncomingPublish> parse_publish(uint8_t flags, std::span<const uint8_t> body) {
  IncomingPublish p;
  const uint8_t qos = (flags >> 1) & 0x03;
  if (qos == 3) return std::nullopt;
  p.info.qos = static_cast<QoS>(qos);
  p.info.dup = (flags & 0x08) != 0;
  p.info.retain = (flags & 0x01) != 0;
  if (p.info.qos == QoS::at_most_once && p.info.dup) return std::nullopt;
  if (body.size() < 2) return std::nullopt;
  const size_t topic_len = read_u16(body, 0);
  size_t at = 2 + topic_len;
  // Checked before the topic view is made, since the length comes from the peer and may point past
  // the body.
  if (at > body.size()) return std::nullopt;
  p.info.topic = std::string_view(reinterpret_cast<const char*>(body.data() + 2), topic_len);
  if (!valid_topic_name(p.info.topic)) return std::nullopt;
  if (p.info.qos != QoS::at_most_once) {
    if (at + 2 > body.size()) return std::nullopt;
    p.packet_id = read_u16(body, at);
    if (p.packet_id == 0) return std::nullopt;
    at += 2;
  }
  p.info.payload = body.subspan(at);
  return p;
}

std::optional<uint16_t> parse_id_ack(uint8_t flags, std::span<const uint8_t> body) {
  if (flags != 0 || body.size() != 2) return std::nullopt;
  const uint16_t id = read_u16(body, 0);
  if (id == 0) return std::nullopt;
  return id;
}

std::optional<Suback> parse_suback(uint8_t flags, std::span<const uint8_t> body) {
  // The packet id and at least one return code are needed.
  if (flags != 0 || body.size() < 3) return std::nullopt;
  Suback s;
  s.packet_id = read_u16(body, 0);
  if (s.packet_id == 0) return std::nullopt;
  s.return_codes = body.subspan(2);
  for (uint8_t code : s.return_codes) {
    if (code > 2 && code != kSubackFailure) return std::nullopt;
  }
  return s;
}

bool valid_topic_name(std::string_view topic) {
  if (topic.empty() || topic.size() > 0xFFFF) return false;
  // The explicit length 3 brings the NUL into the set; without it the literal would end after
  // "+#".
  return topic.find_first_of(std::string_view("+#\0", 3)) == std::string_view::npos;
}

// Checks the filter level by level. "a/+/b" and "a/#" pass; "a+/b" fails because a wildcard has to
// fill its level, and "a/#/b" because # has to come last. Empty levels, as in "a/", are allowed.
bool valid_topic_filter(std::string_view filter) {
  if (filter.empty() || filter.size() > 0xFFFF) return false;
  if (filter.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  while (true) {
    const size_t slash = filter.find('/', start);
    const std::string_view level = filter.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (level.find_first_of("+#") != std::string_view::npos && level.size() != 1) return false;
    if (level == "#" && slash != std::string_view::npos) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace rokan::mqtt
