// The MQTT packet decoder: the fixed header of a broker stream, then the packet's body by
// its type, exactly as the client dispatches them.
#include <cstdlib>

#include "fuzz_input.h"
#include "mqtt_packet.h"

using namespace rokan::mqtt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  while (!in.empty()) {
    FixedHeader h;
    if (parse_fixed_header(in, h) != LengthParse::complete) break;
    if (h.header_size < 2 || h.header_size > 5 || h.remaining > kMaxRemainingLength) std::abort();
    if (h.total() > in.size()) break;
    const auto body = in.subspan(h.header_size, h.remaining);
    switch (h.type()) {
      case PacketType::connack: (void)parse_connack(h.flags(), body); break;
      case PacketType::publish:
        if (auto p = parse_publish(h.flags(), body)) {
          if (p->info.payload.data() < body.data() || p->info.payload.size() > body.size()) std::abort();
          (void)valid_topic_name(p->info.topic);
        }
        break;
      case PacketType::suback: (void)parse_suback(h.flags(), body); break;
      default: (void)parse_id_ack(h.flags(), body); break;
    }
    (void)valid_topic_filter(rk::fuzz::text_of(body));
    in = in.subspan(h.total());
  }
  return 0;
}
