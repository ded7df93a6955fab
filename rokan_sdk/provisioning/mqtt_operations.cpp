/*
 * Gives the provisioning flow blocking calls over an event-driven MQTT client: a request is sent,
 * and the receive loop then runs until the matching event has come or about two seconds have
 * passed. on_event records acknowledgements and deliveries in the one static Session, and the
 * waits read them from there. A session must be established before subscribing, publishing or
 * waiting, as these return 0 without one. The Session has no lock, so calls must come from one
 * thread at a time.
 */
#include "mqtt_operations.h"

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "backoff.h"
#include "mbedtls_pkcs11_transport.h"
#include "mqtt_client.h"
#include "pkcs11_operations.h"
#include "rk_board_root.h"
#include "rk_clock.h"
#include "rokan_certificate.h"
#include "rokan_log.h"

namespace {

using rokan::mqtt::Status;

constexpr size_t kNetworkBufferSize = 4096;
constexpr size_t kOutgoingRecords = 5;
constexpr uint32_t kTimeoutMs = 2000;
constexpr uint16_t kKeepAliveS = 60;
constexpr const char* kMetricsUserName = "?SDK=linux&Version=18.04 LTS&Platform=PC&MQTTLib=core-mqtt@v2.1.1";

std::mutex g_name_lock;
std::string g_verify_name;

// Cutting to 32 bits wraps after about 49.7 days, which unsigned subtraction absorbs: from
// 0xFFFFFF00 to 0x00000100 is still 512 ms.
uint32_t now_ms() { return static_cast<uint32_t>(rk::platform::clock().monotonic_ms()); }

struct Session {
  rokan::transport::MbedTlsPkcs11Transport tls;
  std::array<uint8_t, kNetworkBufferSize> rx{};
  std::array<uint8_t, kNetworkBufferSize> tx{};
  std::array<rokan::mqtt::OutgoingState, kOutgoingRecords> outgoing{};
  // Works on the transport and buffers above, so these have to outlive it; being declared after
  // them, it is destroyed before them.
  std::optional<rokan::mqtt::Client> client;
  ProvisioningPublishCallback callback;
  uint16_t last_ack_id = 0;
  uint8_t last_suback = 0;
  bool delivered = false;
  std::string client_id;
};

Session& session() {
  static Session s;
  return s;
}

void on_event(const rokan::mqtt::IncomingPacket& p) {
  Session& s = session();
  switch (p.type) {
    case rokan::mqtt::PacketType::publish:
      // The callback runs before the flag is set, so the answer has been handled by the time the
      // wait ends.
      if (s.callback) s.callback(p.publish.topic, p.publish.payload);
      s.delivered = true;
      break;
    case rokan::mqtt::PacketType::suback:
      // One filter is sent per SUBSCRIBE, so the first code is the one that counts; an empty list
      // is taken as a refusal.
      s.last_suback = p.suback_codes.empty() ? rokan::mqtt::kSubackFailure : p.suback_codes[0];
      s.last_ack_id = p.packet_id;
      break;
    case rokan::mqtt::PacketType::puback:
    case rokan::mqtt::PacketType::unsuback:
      s.last_ack_id = p.packet_id;
      break;
    default:
      break;
  }
}

// Runs the receive loop until `done` or the time is up.
template <typename Done>
Status loop_for(uint32_t window_ms, Done done) {
  Session& s = session();
  const uint32_t start = now_ms();
  Status st = Status::success;
  // done is tested first, so an event that came during an earlier wait ends this one without a
  // read. A process_loop call can overrun the window, as time is checked only between calls.
  while (!done() && now_ms() - start < window_ms) {
    st = s.client->process_loop();
    if (st == Status::packet_too_large) {
      ROKAN_LOGW("An incoming packet larger than %u bytes was dropped.", static_cast<unsigned>(kNetworkBufferSize));
      st = Status::success;
    }
    if (st != Status::success && st != Status::need_more_bytes) break;
  }
  return st;
}

int wait_for_ack(uint16_t id) {
  Session& s = session();
  const uint32_t start = now_ms();
  const Status st = loop_for(kTimeoutMs, [&] { return s.last_ack_id == id; });
  // The id decides, not the status: the acknowledgement may have been recorded before the loop
  // stopped on an error.
  if (s.last_ack_id == id) return 1;
  ROKAN_LOGE("MQTT_ProcessLoop failed to receive ACK packet: Expected ACK Packet ID=%02X, LoopDuration=%u, Status=%s", id,
             static_cast<unsigned>(now_ms() - start), rokan::mqtt::status_text(st));
  return 0;
}

bool ready() {
  Session& s = session();
  return s.client && s.client->connection_status() == rokan::mqtt::ConnectionStatus::connected;
}

}  // namespace

namespace rokan::provisioning {
void set_verify_name(std::string_view name) {
  std::lock_guard<std::mutex> l(g_name_lock);
  g_verify_name = name;
}
}  // namespace rokan::provisioning

int EstablishMqttSession(ProvisioningPublishCallback callback, CK_SESSION_HANDLE pkcs11_session,
                         const char* certificate_label, const char* key_label) {
  if (certificate_label == nullptr || key_label == nullptr) return 0;
  Session& s = session();
  const RokanCertificateInfo& id = *rokan_certtifcate_get_info();
  rokan::transport::Pkcs11TlsParams tp;
  tp.host = id.endpoint;
  // The range is checked before the cast, which would turn 70000 into 4464. Values outside 1 to
  // 65535 give the default port.
  tp.port = static_cast<uint16_t>(id.port > 0 && id.port <= 65535 ? id.port : ROKAN_DEFAULT_PORT);
  {
    std::lock_guard<std::mutex> l(g_name_lock);
    tp.verify_name = g_verify_name;
  }
  tp.root_ca_path = rk::platform::board_path(id.root_ca_path);
  tp.pkcs11 = rokan::pkcs11::functions();
  tp.session = pkcs11_session;
  tp.certificate_label = certificate_label;
  tp.key_label = key_label;
  tp.connect_timeout_ms = tp.send_timeout_ms = tp.recv_timeout_ms = kTimeoutMs;
  s.callback = std::move(callback);
  s.client_id = id.imei;

  // Only the TLS connection is retried here; a failed MQTT connect further down returns 0 at once.
  rokan::backoff::Backoff backoff({1000, 6000, 5}, rokan::backoff::default_random());
  for (;;) {
    if (s.tls.connect(tp) == rokan::transport::TlsStatus::success) break;
    uint16_t wait = 0;
    if (backoff.next(&wait) == rokan::backoff::Result::retries_exhausted) {
      ROKAN_LOGE("Connection to the broker failed, all attempts exhausted.");
      return 0;
    }
    ROKAN_LOGW("Connection to the broker failed. Retrying connection after %hu ms backoff.", wait);
    rk::platform::clock().sleep_ms(wait);
  }

  rokan::mqtt::ClientConfig cc;
  cc.transport = s.tls.interface();
  cc.rx_buffer = s.rx;
  cc.tx_buffer = s.tx;
  cc.outgoing = s.outgoing;
  cc.clock = now_ms;
  cc.on_event = [](rokan::mqtt::Client&, const rokan::mqtt::IncomingPacket& p) { on_event(p); };
  cc.send_timeout_ms = kTimeoutMs;
  cc.recv_packet_timeout_ms = kTimeoutMs;
  s.client.emplace(cc);
  if (s.client->init_status() != Status::success) {
    ROKAN_LOGE("MQTT_Init failed: Status = %s.", rokan::mqtt::status_text(s.client->init_status()));
    s.tls.disconnect();
    return 0;
  }
  rokan::mqtt::ConnectInfo ci;
  ci.client_id = s.client_id;
  // The broker may keep the state of this client id between connections; present reports whether
  // it did.
  ci.clean_session = false;
  ci.keep_alive_s = kKeepAliveS;
  ci.user_name = kMetricsUserName;
  // Set after the TLS connection was made with its longer limit. At 100 ms a read, a two-second
  // wait can check its condition about twenty times.
  s.tls.set_recv_timeout(100);  // the CONNACK wait and the receive loop poll in short steps
  bool present = false;
  const Status st = s.client->connect(ci, kTimeoutMs, &present);
  if (st != Status::success) {
    ROKAN_LOGE("Connection with MQTT broker failed with status %s.", rokan::mqtt::status_text(st));
    s.tls.disconnect();
    s.client.reset();
    return 0;
  }
  if (present) {
    // Unacknowledged publishes of an earlier session are sent again.
    std::array<uint16_t, kOutgoingRecords> ids{};
    const size_t n = s.client->publishes_to_resend(ids);
    for (size_t i = 0; i < n; ++i) ROKAN_LOGW("Packet id %u of an earlier session is not resent: its payload is gone.", ids[i]);
  }
  return 1;
}

int DisconnectMqttSession() {
  Session& s = session();
  int ok = 1;
  // DISCONNECT has to go out while TLS is still up. With no connection the rest is just cleanup
  // and the result is 1.
  if (ready() && s.client->disconnect() != Status::success) {
    ROKAN_LOGE("Sending MQTT DISCONNECT failed.");
    ok = 0;
  }
  s.tls.disconnect();
  s.client.reset();
  s.callback = nullptr;
  return ok;
}

int SubscribeToTopic(const char* topic, uint16_t topic_length) {
  if (!ready() || topic == nullptr) return 0;
  Session& s = session();
  const rokan::mqtt::Subscription sub{std::string_view(topic, topic_length), rokan::mqtt::QoS::at_least_once};
  const uint16_t id = s.client->next_packet_id();
  // Preset to failure, so a grant from an earlier subscription cannot pass for this one.
  s.last_suback = rokan::mqtt::kSubackFailure;
  const Status st = s.client->subscribe({&sub, 1}, id);
  if (st != Status::success) {
    ROKAN_LOGE("Failed to send SUBSCRIBE packet to broker with error = %s.", rokan::mqtt::status_text(st));
    return 0;
  }
  if (wait_for_ack(id) == 0) return 0;
  // A refusal is acknowledged too, so the arrival of the SUBACK is not enough.
  if (s.last_suback == rokan::mqtt::kSubackFailure) {
    ROKAN_LOGE("Server rejected subscription to %.*s.", static_cast<int>(topic_length), topic);
    return 0;
  }
  return 1;
}

int UnsubscribeFromTopic(const char* topic, uint16_t topic_length) {
  if (!ready() || topic == nullptr) return 0;
  Session& s = session();
  const std::string_view filter(topic, topic_length);
  const uint16_t id = s.client->next_packet_id();
  const Status st = s.client->unsubscribe({&filter, 1}, id);
  if (st != Status::success) {
    ROKAN_LOGE("Failed to send UNSUBSCRIBE packet to broker with error = %s.", rokan::mqtt::status_text(st));
    return 0;
  }
  return wait_for_ack(id);
}

int PublishToTopic(const char* topic, uint16_t topic_length, const uint8_t* payload, size_t payload_length) {
  // A null payload is valid with length 0, which is how the create request is sent.
  if (!ready() || topic == nullptr || (payload == nullptr && payload_length != 0)) return 0;
  Session& s = session();
  rokan::mqtt::PublishInfo pi;
  pi.qos = rokan::mqtt::QoS::at_least_once;
  pi.topic = std::string_view(topic, topic_length);
  pi.payload = std::span<const uint8_t>(payload, payload_length);
  const uint16_t id = s.client->next_packet_id();
  // Cleared before sending, because the answer may arrive while the acknowledgement is awaited.
  // ProcessLoopWithTimeout then finds the flag set and returns without another read.
  s.delivered = false;
  const Status st = s.client->publish(pi, id);
  if (st != Status::success) {
    ROKAN_LOGE("Failed to send PUBLISH packet to broker with error = %s.", rokan::mqtt::status_text(st));
    return 0;
  }
  return wait_for_ack(id);
}

int ProcessLoopWithTimeout() {
  if (!ready()) return 0;
  Session& s = session();
  const Status st = loop_for(kTimeoutMs, [&] { return s.delivered; });
  s.delivered = false;
  // A wait that merely ran out of time also returns 1, so the caller has to check for itself
  // whether an answer came.
  return st == Status::success || st == Status::need_more_bytes ? 1 : 0;
}
