// An MQTT 3.1.1 client over any transport of two functions (see mqtt_transport.h), with
// caller-owned fixed buffers and an injected millisecond clock. QoS 0 and 1 in both
// directions; PINGREQ/PINGRESP keep-alive supervision; the list of unacknowledged QoS-1
// publishes for a resend after a reconnection that finds the session present.
//
// Threading: a client is not thread-safe; the owner serialises every call.
// Incoming packets larger than the receive buffer are read and dropped (counted, reported
// as Status::packet_too_large); they never overflow it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "mqtt_packet.h"
#include "mqtt_transport.h"

namespace rokan::mqtt {

enum class Status {
  success,
  bad_parameter,
  no_memory,         // no free outgoing record, or the packet does not fit the send buffer
  send_failed,
  recv_failed,
  bad_response,      // a malformed or unexpected packet from the server
  server_refused,    // CONNACK with a non-zero return code
  no_data_available, // no CONNACK within the time-out
  illegal_state,     // not connected
  state_collision,   // packet id already in use by another publish
  keep_alive_timeout,
  need_more_bytes,   // part of a packet arrived; call again
  packet_too_large,  // an incoming packet larger than the receive buffer was dropped
};

// "MQTTSuccess", "MQTTKeepAliveTimeout", ...
const char* status_text(Status s);

enum class ConnectionStatus { not_connected, connected };

// One unacknowledged outgoing QoS-1 publish (packet id 0 = free slot).
struct OutgoingState {
  uint16_t packet_id = 0;
  uint32_t order = 0;  // publish order, for resending oldest first
};

struct IncomingPacket {
  PacketType type{};
  uint16_t packet_id = 0;
  PublishInfo publish;                     // PUBLISH only; views into the receive buffer
  std::span<const uint8_t> suback_codes;   // SUBACK only
};

class Client;
using EventCallback = std::function<void(Client&, const IncomingPacket&)>;
using ClockFn = std::function<uint32_t()>;  // milliseconds, wraps around

struct ClientConfig {
  TransportInterface transport;
  std::span<uint8_t> rx_buffer;            // at least 16 bytes
  std::span<uint8_t> tx_buffer;            // at least 16 bytes
  // Unacknowledged QoS-1 publishes. Taken as it is: the owner zeroes it once and keeps it
  // across reconnections so a present session can resend.
  std::span<OutgoingState> outgoing;
  ClockFn clock;
  EventCallback on_event;
  uint32_t send_timeout_ms = 2000;         // to write one packet
  uint32_t recv_packet_timeout_ms = 2000;  // bound of one connect wait slice
  uint32_t ping_resp_timeout_ms = 5000;    // cap; the wait is at most half the keep-alive
};

class Client {
 public:
  // Status::bad_parameter from init() when the configuration is unusable.
  explicit Client(ClientConfig config);
  Status init_status() const { return init_status_; }

  // Sends CONNECT and waits up to timeout_ms for the CONNACK. A session that is not
  // present drops every unacknowledged outgoing record.
  Status connect(const ConnectInfo& info, uint32_t timeout_ms, bool* session_present);
  Status subscribe(std::span<const Subscription> subs, uint16_t packet_id);
  Status unsubscribe(std::span<const std::string_view> filters, uint16_t packet_id);
  // QoS 1 needs a packet id and a free outgoing record; a publish with `dup` and an id that
  // is already outstanding is a resend of it.
  Status publish(const PublishInfo& info, uint16_t packet_id);
  Status ping();
  Status disconnect();

  // Reads what has arrived, handles every complete packet, then supervises the
  // keep-alive. Never waits longer than one transport receive call (plus sends).
  // A malformed or unexpected packet (bad remaining length, a QoS-2 PUBLISH, ...) is a
  // protocol violation: Status::bad_response, the client is no longer connected and the
  // owner must close the network connection; nothing after it reaches the application.
  Status process_loop();

  // A fresh non-zero id that no outstanding publish uses.
  uint16_t next_packet_id();
  // Outstanding QoS-1 packet ids, oldest first; returns how many were written.
  size_t publishes_to_resend(std::span<uint16_t> out) const;
  size_t outstanding_publishes() const;
  ConnectionStatus connection_status() const { return status_; }
  // Drops the connection state after the transport was closed under the client.
  void mark_disconnected() { status_ = ConnectionStatus::not_connected; }
  uint64_t dropped_packets() const { return dropped_; }
  bool waiting_for_pingresp() const { return ping_outstanding_; }
  // Milliseconds until process_loop() has keep-alive work (a PINGREQ to send or a PINGRESP
  // wait to end): how long an owner may wait for incoming bytes before calling it again.
  uint32_t ms_until_keep_alive_action() const;

 private:
  Status send_all(std::span<const uint8_t> data);
  Status send_two(std::span<const uint8_t> head, std::span<const uint8_t> body);
  // One transport read into the receive buffer (or into the discard of an oversize packet).
  Status receive_some(bool* got_bytes);
  // Handles complete packets in the buffer; sets *incomplete when a partial one is left.
  Status handle_buffered(bool* incomplete, bool* dropped);
  Status handle_packet(const FixedHeader& h, std::span<const uint8_t> body);
  Status drop_oversize(const FixedHeader& h);
  Status check_keep_alive();
  void consume(size_t n);
  OutgoingState* find_outgoing(uint16_t id);
  OutgoingState* find_outgoing_free();
  uint32_t now() const { return config_.clock(); }

  ClientConfig config_;
  Status init_status_ = Status::success;
  ConnectionStatus status_ = ConnectionStatus::not_connected;
  size_t rx_len_ = 0;
  uint64_t discard_left_ = 0;
  uint64_t dropped_ = 0;
  uint16_t next_id_ = 0;
  uint32_t order_ = 0;
  uint32_t keep_alive_ms_ = 0;
  uint32_t last_tx_ms_ = 0;
  uint32_t ping_sent_ms_ = 0;
  bool ping_outstanding_ = false;
};

}  // namespace rokan::mqtt
