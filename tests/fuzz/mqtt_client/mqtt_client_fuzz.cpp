// The MQTT client against a hostile broker stream: the bytes arrive in pieces of sizes the
// input chooses, through CONNECT, SUBSCRIBE, a QoS-1 PUBLISH and the receive loop. The
// client must never read or write past its fixed buffers, whatever the broker sends.
#include <array>
#include <cstdlib>

#include "fuzz_input.h"
#include "mqtt_client.h"

using namespace rokan::mqtt;

namespace {

struct Broker {
  rk::fuzz::Input* in = nullptr;
  uint32_t now_ms = 0;
};

int32_t broker_send(void*, const uint8_t*, size_t length) { return static_cast<int32_t>(length); }

int32_t broker_recv(void* ctx, uint8_t* data, size_t length) {
  auto* b = static_cast<Broker*>(ctx);
  b->now_ms += 50;  // every read costs time, so waits end
  if (b->in->empty()) return -1;
  const uint8_t want = b->in->byte();
  if (want == 0) return 0;  // nothing arrived within the wait
  auto piece = b->in->take(want < length ? want : length);
  std::copy(piece.begin(), piece.end(), data);
  return static_cast<int32_t>(piece.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rk::fuzz::Input in(data, size);
  Broker broker{&in, 0};
  std::array<uint8_t, 256> rx{}, tx{};
  std::array<OutgoingState, 4> outgoing{};
  ClientConfig cfg;
  cfg.transport = {&broker, broker_send, broker_recv};
  cfg.rx_buffer = rx;
  cfg.tx_buffer = tx;
  cfg.outgoing = outgoing;
  cfg.clock = [&broker] { return broker.now_ms; };
  cfg.on_event = [](Client&, const IncomingPacket& p) {
    if (p.type == PacketType::publish) {
      (void)valid_topic_name(p.publish.topic);
      volatile uint8_t sink = 0;
      for (uint8_t b : p.publish.payload) sink = sink ^ b;
    }
    for (uint8_t code : p.suback_codes) (void)code;
  };
  Client client(cfg);
  if (client.init_status() != Status::success) std::abort();

  ConnectInfo info;
  info.client_id = "fuzz-camera";
  info.keep_alive_s = 5;
  bool present = false;
  if (client.connect(info, 2000, &present) != Status::success) return 0;
  const Subscription sub{"trailcam/+/cmd", QoS::at_least_once};
  if (client.subscribe({&sub, 1}, client.next_packet_id()) != Status::success) return 0;
  const uint8_t payload[] = {'{', '}'};
  PublishInfo pub{QoS::at_least_once, false, false, "trailcam/fuzz/status", payload};
  (void)client.publish(pub, client.next_packet_id());
  for (int i = 0; i < 10000 && !in.empty(); ++i) {
    const Status s = client.process_loop();
    if (s != Status::success && s != Status::need_more_bytes && s != Status::packet_too_large &&
        s != Status::bad_response) {
      break;
    }
  }
  std::array<uint16_t, 4> ids{};
  (void)client.publishes_to_resend(ids);
  return 0;
}
