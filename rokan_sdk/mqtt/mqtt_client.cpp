/*
 * Runs one MQTT session over the caller's send and receive functions. connect() has to succeed
 * first: it clears the receive state, exchanges CONNECT and CONNACK, and only then sets status_ to
 * connected, which process_loop() and the other sending calls require. process_loop() appends
 * bytes to the receive buffer, cuts packets off its front, hands them to the event callback,
 * acknowledges QoS-1 publishes and checks the keep-alive last. Outgoing packets are built in the
 * send buffer or a small stack array and leave through send_all(), which also stamps last_tx_ms_
 * for the keep-alive. The QoS-1 records live in the owner's span, so they outlast a connection.
 */
#include "mqtt_client.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace rokan::mqtt {
namespace {

// The longest fixed header (5 bytes) and a 2-byte topic length fit in this, so drop_oversize() can
// read the topic length of a PUBLISH before the buffer is full.
constexpr size_t kMinBuffer = 16;

// Elapsed milliseconds on a wrapping 32-bit clock.
uint32_t since(uint32_t now, uint32_t then) { return now - then; }

// Loops that wait on the transport are bounded by time, and also by a number of passes so
// that a transport that returns at once and a clock that does not move cannot spin forever.
uint64_t max_passes(uint32_t timeout_ms) { return static_cast<uint64_t>(timeout_ms) + 64; }

}  // namespace

const char* status_text(Status s) {
  // Indexed by the numeric value of Status, so a new enumerator needs its name at the same
  // position here.
  static constexpr const char* kNames[] = {
      "MQTTSuccess",       "MQTTBadParameter", "MQTTNoMemory",         "MQTTSendFailed",
      "MQTTRecvFailed",    "MQTTBadResponse",  "MQTTServerRefused",    "MQTTNoDataAvailable",
      "MQTTIllegalState",  "MQTTStateCollision", "MQTTKeepAliveTimeout", "MQTTNeedMoreBytes",
      "MQTTPacketTooLarge",
  };
  const auto i = static_cast<size_t>(s);
  return i < std::size(kNames) ? kNames[i] : "Invalid MQTT Status code";
}

// A constructor cannot return a status, so a bad configuration is recorded in init_status_.
// connect() then refuses to run, which keeps status_ at not_connected.
Client::Client(ClientConfig config) : config_(std::move(config)) {
  if (config_.transport.send == nullptr || config_.transport.recv == nullptr || !config_.clock ||
      config_.rx_buffer.size() < kMinBuffer || config_.tx_buffer.size() < kMinBuffer) {
    init_status_ = Status::bad_parameter;
  }
}

// Repeats partial writes until all of data is out. A transport that accepts 0 bytes is retried
// until the time or pass limit; a failure marks the client as not connected.
Status Client::send_all(std::span<const uint8_t> data) {
  const uint32_t start = now();
  size_t sent = 0;
  for (uint64_t pass = 0; sent < data.size(); ++pass) {
    const int32_t n = config_.transport.send(config_.transport.context, data.data() + sent, data.size() - sent);
    // A count above what was offered is treated like an error, since adding it would push sent
    // past the end of data.
    if (n < 0 || static_cast<size_t>(n) > data.size() - sent) {
      status_ = ConnectionStatus::not_connected;
      return Status::send_failed;
    }
    sent += static_cast<size_t>(n);
    // The limits are looked at only while bytes remain, so a write that completes late still
    // counts as a success.
    if (sent < data.size() && (since(now(), start) >= config_.send_timeout_ms || pass > max_passes(config_.send_timeout_ms))) {
      // A half-written packet leaves the stream unusable.
      status_ = ConnectionStatus::not_connected;
      return Status::send_failed;
    }
  }
  // Any completed packet postpones the next automatic PINGREQ, because check_keep_alive() measures
  // idle time from here.
  last_tx_ms_ = now();
  return Status::success;
}

Status Client::send_two(std::span<const uint8_t> head, std::span<const uint8_t> body) {
  // One write (and one TLS record) when the whole packet fits the send buffer.
  if (body.empty()) return send_all(head);
  // The body can be appended in place only when head already sits at the start of the send buffer.
  // With a 64-byte buffer, a 9-byte head and a 55-byte body go out as one write; a 56-byte body
  // takes two.
  if (head.data() == config_.tx_buffer.data() && head.size() + body.size() <= config_.tx_buffer.size()) {
    std::memcpy(config_.tx_buffer.data() + head.size(), body.data(), body.size());
    return send_all(config_.tx_buffer.first(head.size() + body.size()));
  }
  Status st = send_all(head);
  return st == Status::success ? send_all(body) : st;
}

// Moves the unread bytes to the front, so a packet being parsed starts at index 0. Views into the
// buffer, such as a topic or payload given to the callback, are invalid afterwards.
void Client::consume(size_t n) {
  n = std::min(n, rx_len_);
  std::memmove(config_.rx_buffer.data(), config_.rx_buffer.data() + n, rx_len_ - n);
  rx_len_ -= n;
}

Status Client::receive_some(bool* got_bytes) {
  *got_bytes = false;
  const size_t space = config_.rx_buffer.size() - rx_len_;
  // A full buffer is not an error: no read is made, and the bytes already held are left for the
  // parser.
  if (space == 0) return Status::success;
  const int32_t n = config_.transport.recv(config_.transport.context, config_.rx_buffer.data() + rx_len_, space);
  if (n < 0 || static_cast<size_t>(n) > space) {
    status_ = ConnectionStatus::not_connected;
    return Status::recv_failed;
  }
  // Zero bytes means nothing has arrived yet; the connection stays up.
  if (n == 0) return Status::success;
  *got_bytes = true;
  rx_len_ += static_cast<size_t>(n);
  if (discard_left_ > 0) {
    // The tail of a dropped packet (the buffer was empty when the read began).
    const size_t drop = static_cast<size_t>(std::min<uint64_t>(discard_left_, rx_len_));
    discard_left_ -= drop;
    consume(drop);
  }
  return Status::success;
}

OutgoingState* Client::find_outgoing(uint16_t id) {
  // Id 0 marks a free slot, so searching for it would return an unused record as if it were a
  // match.
  if (id == 0) return nullptr;
  for (auto& r : config_.outgoing) {
    if (r.packet_id == id) return &r;
  }
  return nullptr;
}

// Called once the header is complete and the packet is known to exceed the buffer. need_more_bytes
// leaves the state untouched, so the same packet is tried again after the next read.
Status Client::drop_oversize(const FixedHeader& h) {
  // A QoS-1 PUBLISH is still acknowledged so that the server does not deliver it again on
  // every reconnection; that needs its packet id from the part that fits.
  uint16_t ack_id = 0;
  if (h.type() == PacketType::publish && ((h.flags() >> 1) & 0x03) == 1) {
    const auto body = std::span<const uint8_t>(config_.rx_buffer.data(), rx_len_).subspan(h.header_size);
    if (body.size() >= 2) {
      // Counts header, topic length field, topic and packet id. With a 3-byte header and a 10-byte
      // topic, need is 17 and the id is in bytes 15 and 16.
      const size_t need = h.header_size + 2 + ((static_cast<size_t>(body[0]) << 8) | body[1]) + 2;
      if (rx_len_ >= need) {
        ack_id = static_cast<uint16_t>((config_.rx_buffer[need - 2] << 8) | config_.rx_buffer[need - 1]);
      } else if (need <= config_.rx_buffer.size()) {
        return Status::need_more_bytes;  // the id is still on its way
      }
    } else {
      return Status::need_more_bytes;
    }
  }
  // The packet is larger than the buffer, so this is above zero and handle_buffered() stops
  // parsing until receive_some() has skipped the tail.
  discard_left_ = h.total() - rx_len_;
  rx_len_ = 0;
  ++dropped_;
  // The id stays 0 for other packet types and QoS levels, and when the topic is too long for the
  // id to fit the buffer; nothing is sent then.
  if (ack_id != 0) {
    uint8_t ack[4];
    const size_t n = serialize_ack(PacketType::puback, ack_id, ack);
    return send_all(std::span<const uint8_t>(ack, n));
  }
  return Status::success;
}

// body points into the receive buffer, and the caller consumes the packet after this returns, so
// the views in the event hold good during the callback only.
Status Client::handle_packet(const FixedHeader& h, std::span<const uint8_t> body) {
  IncomingPacket ev;
  ev.type = h.type();
  switch (h.type()) {
    case PacketType::publish: {
      auto p = parse_publish(h.flags(), body);
      if (!p) return Status::bad_response;
      // Nothing is subscribed at QoS 2, so a server sending one breaks the protocol; the
      // application never sees it (it could not be acknowledged the way QoS 2 needs).
      if (p->info.qos == QoS::exactly_once) return Status::bad_response;
      ev.packet_id = p->packet_id;
      ev.publish = p->info;
      if (config_.on_event) config_.on_event(*this, ev);
      // The acknowledgement follows the callback, so the server is told of receipt only after the
      // application has had the message.
      if (p->info.qos == QoS::at_least_once) {
        uint8_t ack[4];
        const size_t n = serialize_ack(PacketType::puback, p->packet_id, ack);
        return send_all(std::span<const uint8_t>(ack, n));
      }
      return Status::success;
    }
    case PacketType::puback: {
      auto id = parse_id_ack(h.flags(), body);
      if (!id) return Status::bad_response;
      OutgoingState* rec = find_outgoing(*id);
      // The slot is freed before the callback runs, which lets the callback publish again even if
      // all records were in use.
      if (rec == nullptr) return Status::success;  // late or duplicate acknowledgement
      *rec = OutgoingState{};
      ev.packet_id = *id;
      if (config_.on_event) config_.on_event(*this, ev);
      return Status::success;
    }
    case PacketType::suback: {
      auto s = parse_suback(h.flags(), body);
      if (!s) return Status::bad_response;
      ev.packet_id = s->packet_id;
      ev.suback_codes = s->return_codes;
      if (config_.on_event) config_.on_event(*this, ev);
      return Status::success;
    }
    case PacketType::unsuback: {
      auto id = parse_id_ack(h.flags(), body);
      if (!id) return Status::bad_response;
      ev.packet_id = *id;
      if (config_.on_event) config_.on_event(*this, ev);
      return Status::success;
    }
    case PacketType::pingresp:
      if (h.flags() != 0 || !body.empty()) return Status::bad_response;
      ping_outstanding_ = false;
      return Status::success;
    // This includes a second CONNACK, since connect() handles the expected one itself.
    default:
      return Status::bad_response;
  }
}

Status Client::handle_buffered(bool* incomplete, bool* dropped) {
  *incomplete = false;
  // Each pass consumes at least two bytes or stops, so the loop is bounded by the buffer.
  while (rx_len_ > 0 && discard_left_ == 0) {
    FixedHeader h;
    const auto r = parse_fixed_header(std::span<const uint8_t>(config_.rx_buffer.data(), rx_len_), h);
    if (r == LengthParse::malformed) {
      // Where the next packet starts is lost with the length: nothing after it in the
      // stream can be trusted, so the connection ends here and the owner closes it.
      rx_len_ = 0;
      status_ = ConnectionStatus::not_connected;
      return Status::bad_response;
    }
    if (r == LengthParse::incomplete) {
      *incomplete = true;
      return Status::success;
    }
    // Tested before the check for a partial packet: one that can never fit would otherwise be
    // waited for without end.
    if (h.total() > config_.rx_buffer.size()) {
      const Status st = drop_oversize(h);
      if (st == Status::need_more_bytes) {
        *incomplete = true;
        return Status::success;
      }
      *dropped = true;
      if (st != Status::success) return st;
      continue;
    }
    if (h.total() > rx_len_) {
      *incomplete = true;
      return Status::success;
    }
    const auto body = std::span<const uint8_t>(config_.rx_buffer.data() + h.header_size, h.remaining);
    const Status st = handle_packet(h, body);
    // The packet is removed even when sending its PUBACK failed, so it is not delivered twice from
    // the buffer.
    consume(h.total());
    if (st == Status::bad_response) {
      // A protocol violation by the server ends the connection.
      rx_len_ = 0;
      status_ = ConnectionStatus::not_connected;
    }
    if (st != Status::success) return st;
  }
  return Status::success;
}

Status Client::check_keep_alive() {
  if (keep_alive_ms_ == 0) return Status::success;
  const uint32_t t = now();
  if (ping_outstanding_) {
    // With a keep-alive of 60 s and a cap of 5000 ms the wait is 5000 ms; with a keep-alive of 4 s
    // it is 2000 ms. The timeout is only reported, and status_ stays connected.
    const uint32_t wait = std::min(config_.ping_resp_timeout_ms, keep_alive_ms_ / 2);
    return since(t, ping_sent_ms_) >= wait ? Status::keep_alive_timeout : Status::success;
  }
  // The unsigned difference survives the clock's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
  if (since(t, last_tx_ms_) >= keep_alive_ms_) {
    uint8_t buf[2];
    const size_t n = serialize_empty(PacketType::pingreq, buf);
    const Status st = send_all(std::span<const uint8_t>(buf, n));
    if (st != Status::success) return st;
    ping_outstanding_ = true;
    ping_sent_ms_ = t;
  }
  return Status::success;
}

// Uses the same limits as check_keep_alive(), and the two have to change together or an owner
// would wake too early or too late. UINT32_MAX means there is no deadline.
uint32_t Client::ms_until_keep_alive_action() const {
  if (keep_alive_ms_ == 0 || status_ != ConnectionStatus::connected) return UINT32_MAX;
  const uint32_t t = now();
  if (ping_outstanding_) {
    const uint32_t wait = std::min(config_.ping_resp_timeout_ms, keep_alive_ms_ / 2);
    const uint32_t gone = since(t, ping_sent_ms_);
    return gone >= wait ? 0 : wait - gone;
  }
  const uint32_t gone = since(t, last_tx_ms_);
  return gone >= keep_alive_ms_ ? 0 : keep_alive_ms_ - gone;
}

// *session_present is written only on success. On failure the client stays not connected, and the
// outgoing records are kept unless a valid CONNACK reported no session.
Status Client::connect(const ConnectInfo& info, uint32_t timeout_ms, bool* session_present) {
  if (init_status_ != Status::success) return init_status_;
  if (session_present == nullptr) return Status::bad_parameter;
  // Bytes left from an earlier connection would be parsed as the start of this one, and an old
  // discard count would swallow the CONNACK.
  rx_len_ = 0;
  discard_left_ = 0;
  ping_outstanding_ = false;
  status_ = ConnectionStatus::not_connected;
  const size_t n = serialize_connect(info, config_.tx_buffer);
  if (n == 0) return Status::bad_parameter;
  Status st = send_all(config_.tx_buffer.first(n));
  if (st != Status::success) return st;

  const uint32_t start = now();
  FixedHeader h;
  for (uint64_t pass = 0;; ++pass) {
    bool got = false;
    st = receive_some(&got);
    if (st != Status::success) return st;
    const auto r = parse_fixed_header(std::span<const uint8_t>(config_.rx_buffer.data(), rx_len_), h);
    if (r == LengthParse::malformed) return Status::bad_response;
    if (r == LengthParse::complete) {
      // The first packet has to be a CONNACK that fits the buffer; waiting for one that cannot fit
      // would only end in the timeout.
      if (h.type() != PacketType::connack || h.total() > config_.rx_buffer.size()) return Status::bad_response;
      if (h.total() <= rx_len_) break;
    }
    if (since(now(), start) >= timeout_ms || pass > max_passes(timeout_ms)) return Status::no_data_available;
  }
  const auto ack = parse_connack(h.flags(), std::span<const uint8_t>(config_.rx_buffer.data() + h.header_size, h.remaining));
  // Removes just the CONNACK. Packets that arrived in the same read stay buffered for the first
  // process_loop().
  consume(h.total());
  if (!ack) return Status::bad_response;
  if (ack->return_code != 0) return Status::server_refused;
  // A clean session cannot already exist on the server, so this answer contradicts the request.
  if (info.clean_session && ack->session_present) return Status::bad_response;
  if (!ack->session_present) {
    for (auto& r : config_.outgoing) r = OutgoingState{};
  }
  // The largest value, 65535 s, gives 65535000 ms and fits 32 bits. Zero turns the supervision
  // off.
  keep_alive_ms_ = static_cast<uint32_t>(info.keep_alive_s) * 1000u;
  status_ = ConnectionStatus::connected;
  *session_present = ack->session_present;
  return Status::success;
}

Status Client::subscribe(std::span<const Subscription> subs, uint16_t packet_id) {
  if (status_ != ConnectionStatus::connected) return Status::illegal_state;
  for (const auto& s : subs) {
    if (!valid_topic_filter(s.topic_filter)) return Status::bad_parameter;
  }
  const size_t n = serialize_subscribe(subs, packet_id, config_.tx_buffer);
  // The encoder reports each failure as 0, so an empty list or a zero id is told apart here and
  // the rest becomes no_memory.
  if (n == 0) return subs.empty() || packet_id == 0 ? Status::bad_parameter : Status::no_memory;
  return send_all(config_.tx_buffer.first(n));
}

Status Client::unsubscribe(std::span<const std::string_view> filters, uint16_t packet_id) {
  if (status_ != ConnectionStatus::connected) return Status::illegal_state;
  for (auto f : filters) {
    if (!valid_topic_filter(f)) return Status::bad_parameter;
  }
  const size_t n = serialize_unsubscribe(filters, packet_id, config_.tx_buffer);
  if (n == 0) return filters.empty() || packet_id == 0 ? Status::bad_parameter : Status::no_memory;
  return send_all(config_.tx_buffer.first(n));
}

// Sends at QoS 0 or 1. For QoS 1 a record is claimed before anything is written, so a full table
// fails without touching the connection.
Status Client::publish(const PublishInfo& info, uint16_t packet_id) {
  if (init_status_ != Status::success) return init_status_;
  if (status_ != ConnectionStatus::connected) return Status::illegal_state;
  if (info.qos == QoS::exactly_once || !valid_topic_name(info.topic)) return Status::bad_parameter;
  if (info.qos == QoS::at_least_once && packet_id == 0) return Status::bad_parameter;
  if (info.qos == QoS::at_most_once && info.dup) return Status::bad_parameter;

  OutgoingState* rec = nullptr;
  bool new_record = false;
  if (info.qos == QoS::at_least_once) {
    rec = find_outgoing(packet_id);
    if (rec != nullptr && !info.dup) return Status::state_collision;
    // Also reached by a resend whose id has no record, which is then tracked as new. A resend that
    // finds its record keeps the old order value and so its place in the queue.
    if (rec == nullptr) {
      rec = find_outgoing_free();
      if (rec == nullptr) return Status::no_memory;
      rec->packet_id = packet_id;
      rec->order = ++order_;
      new_record = true;
    }
  }
  const size_t n = serialize_publish_header(info, packet_id, config_.tx_buffer);
  Status st = n == 0 ? Status::no_memory : send_two(config_.tx_buffer.first(n), info.payload);
  // A new publish that failed gives its slot back. A failed resend keeps its record, since the
  // original is still unacknowledged.
  if (st != Status::success && new_record) *rec = OutgoingState{};
  return st;
}

OutgoingState* Client::find_outgoing_free() {
  for (auto& r : config_.outgoing) {
    if (r.packet_id == 0) return &r;
  }
  return nullptr;
}

Status Client::ping() {
  if (status_ != ConnectionStatus::connected) return Status::illegal_state;
  uint8_t buf[2];
  const size_t n = serialize_empty(PacketType::pingreq, buf);
  const Status st = send_all(std::span<const uint8_t>(buf, n));
  // A ping sent while another is outstanding does not restart the timer, so repeated calls cannot
  // put off the timeout.
  if (st == Status::success && !ping_outstanding_) {
    ping_outstanding_ = true;
    ping_sent_ms_ = now();
  }
  return st;
}

Status Client::disconnect() {
  if (status_ != ConnectionStatus::connected) return Status::illegal_state;
  uint8_t buf[2];
  const size_t n = serialize_empty(PacketType::disconnect, buf);
  const Status st = send_all(std::span<const uint8_t>(buf, n));
  // Set even if the send failed; no further packets are sent on this connection. Closing the
  // transport is left to the owner.
  status_ = ConnectionStatus::not_connected;
  return st;
}

Status Client::process_loop() {
  if (init_status_ != Status::success) return init_status_;
  if (status_ != ConnectionStatus::connected) return Status::illegal_state;
  bool got = false;
  Status st = receive_some(&got);
  if (st != Status::success) return st;
  bool incomplete = false;
  bool dropped = false;
  st = handle_buffered(&incomplete, &dropped);
  if (st != Status::success) return st;
  // Runs after the buffered packets, so a PINGRESP that has just arrived clears the wait before it
  // is judged overdue.
  st = check_keep_alive();
  if (st != Status::success) return st;
  // A drop is reported ahead of need_more_bytes, although the tail of that packet may still be on
  // its way.
  if (dropped) return Status::packet_too_large;
  if (incomplete || discard_left_ > 0) return Status::need_more_bytes;
  return Status::success;
}

// The counter moves on with each call, so two calls give different ids even if neither is used
// yet. After 65535 it wraps to 1, skipping the reserved 0.
uint16_t Client::next_packet_id() {
  for (uint32_t i = 0; i <= 0xFFFF; ++i) {
    ++next_id_;
    if (next_id_ == 0) next_id_ = 1;
    if (find_outgoing(next_id_) == nullptr) return next_id_;
  }
  return 0;  // unreachable with fewer than 65535 records
}

// Slots are reused in any order, so the live records are copied and sorted by order: id 7 with
// order 3 and id 5 with order 1 come out as 5, 7. Only ids are kept here; the owner has to hold
// the topics and payloads.
size_t Client::publishes_to_resend(std::span<uint16_t> out) const {
  std::vector<OutgoingState> live;
  for (const auto& r : config_.outgoing) {
    if (r.packet_id != 0) live.push_back(r);
  }
  std::sort(live.begin(), live.end(), [](const OutgoingState& a, const OutgoingState& b) { return a.order < b.order; });
  const size_t n = std::min(out.size(), live.size());
  for (size_t i = 0; i < n; ++i) out[i] = live[i].packet_id;
  return n;
}

size_t Client::outstanding_publishes() const {
  return static_cast<size_t>(std::count_if(config_.outgoing.begin(), config_.outgoing.end(),
                                           [](const OutgoingState& r) { return r.packet_id != 0; }));
}

}  // namespace rokan::mqtt
