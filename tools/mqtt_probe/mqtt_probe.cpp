// mqtt-probe: does a camera's credential set reach an MQTT endpoint? Connects over mutual
// TLS with our own client, optionally subscribes and prints what arrives, publishes N
// QoS-1 messages and waits for every PUBACK, then prints a one-line summary. Exit status:
// 0 when connected and every publish was acknowledged, 1 otherwise, 2 for a usage error.
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mqtt_client.h"
#include "openssl_transport.h"
#include "rk_clock.h"
#include "rokan_log.h"

namespace {

using rokan::mqtt::Status;

struct Options {
  std::string host, ca, cert, key, client_id, servername;
  uint16_t port = 8883;
  uint16_t keepalive = 60;
  std::string sub_topic, pub_topic, message;
  // Kept apart from the text so that --message "" counts as given and publishes an empty payload.
  bool have_message = false;
  uint32_t count = 1;
  // Stays empty when --wait is absent, so session() can tell "not given" from an explicit 0 and
  // choose its own default.
  std::optional<double> wait_s;
};

void usage(FILE* f) {
  std::fputs(
      "usage: mqtt-probe --host H --port P --ca FILE --cert FILE --key FILE --client-id ID\n"
      "                  [--servername NAME] [--keepalive S] [--sub TOPIC]\n"
      "                  [--pub TOPIC --message TEXT [--count N]] [--wait S]\n"
      "  --servername  name the server certificate must carry (default: the host)\n"
      "  --wait        seconds to keep receiving after publishing (default 0, or 5 with --sub only)\n",
      f);
}

// Parses in 64 bits and checks the range before narrowing: 65536 for a port is refused here, where
// a direct cast to uint16_t would turn it into 0. On failure *out keeps its old value.
template <typename T>
bool parse_uint(std::string_view s, T min, T max, T* out) {
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end pointer must reach the end of the text, so "80x" is refused although from_chars reads
  // 80 from it. An empty value or a minus sign fails in from_chars itself.
  if (ec != std::errc() || p != s.data() + s.size() || v < min || v > max) return false;
  *out = static_cast<T>(v);
  return true;
}

bool parse_seconds(const std::string& s, double* out) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(s.c_str(), &end);
  // Written as !(v >= 0.0) because strtod accepts "nan", which fails every comparison and would
  // slip past v < 0.0. The upper bound of one day also refuses "inf" and keeps the later
  // conversion to milliseconds within 32 bits.
  if (errno != 0 || end == s.c_str() || *end != '\0' || !(v >= 0.0) || v > 86400.0) return false;
  *out = v;
  return true;
}

// Returns nullopt (after printing why) for a usage error.
std::optional<Options> parse_args(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      usage(stdout);
      std::exit(0);
    }
    // Apart from help, options come in pairs of name and value. This test runs before the name is
    // looked at, so an unknown option in last place is reported as lacking a value.
    if (i + 1 >= argc) {
      std::fprintf(stderr, "mqtt-probe: %s needs a value\n", argv[i]);
      return std::nullopt;
    }
    // Moves i onto the value, which is why the error messages below name the option as argv[i -
    // 1]. The value is taken as it stands, even if it starts with dashes.
    const std::string v = argv[++i];
    bool ok = true;
    if (a == "--host") o.host = v;
    else if (a == "--port") ok = parse_uint<uint16_t>(v, 1, 65535, &o.port);
    else if (a == "--ca") o.ca = v;
    else if (a == "--cert") o.cert = v;
    else if (a == "--key") o.key = v;
    else if (a == "--client-id") o.client_id = v;
    else if (a == "--servername") o.servername = v;
    else if (a == "--keepalive") ok = parse_uint<uint16_t>(v, 0, 65535, &o.keepalive);
    else if (a == "--sub") o.sub_topic = v;
    else if (a == "--pub") o.pub_topic = v;
    else if (a == "--message") { o.message = v; o.have_message = true; }
    else if (a == "--count") ok = parse_uint<uint32_t>(v, 1, 10000000, &o.count);
    else if (a == "--wait") { double w = 0; ok = parse_seconds(v, &w); o.wait_s = w; }
    else {
      std::fprintf(stderr, "mqtt-probe: unknown option %s\n", argv[i - 1]);
      return std::nullopt;
    }
    if (!ok) {
      std::fprintf(stderr, "mqtt-probe: bad value for %s: %s\n", argv[i - 1], v.c_str());
      return std::nullopt;
    }
  }
  if (o.host.empty() || o.ca.empty() || o.cert.empty() || o.key.empty() || o.client_id.empty()) {
    std::fputs("mqtt-probe: --host, --port, --ca, --cert, --key and --client-id are required\n", stderr);
    return std::nullopt;
  }
  if (!o.pub_topic.empty() && !o.have_message) {
    std::fputs("mqtt-probe: --pub needs --message\n", stderr);
    return std::nullopt;
  }
  if (o.pub_topic.empty() && o.have_message) {
    std::fputs("mqtt-probe: --message needs --pub\n", stderr);
    return std::nullopt;
  }
  if (!o.pub_topic.empty() && !rokan::mqtt::valid_topic_name(o.pub_topic)) {
    std::fputs("mqtt-probe: --pub needs a topic name without wildcards\n", stderr);
    return std::nullopt;
  }
  if (!o.sub_topic.empty() && !rokan::mqtt::valid_topic_filter(o.sub_topic)) {
    std::fputs("mqtt-probe: --sub is not a valid topic filter\n", stderr);
    return std::nullopt;
  }
  return o;
}

// Payloads come from the network: printable ASCII as is, everything else escaped, so a
// message cannot drive the terminal.
std::string printable(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (uint8_t b : bytes) {
    // The backslash is escaped too, so a payload holding the four characters \x41 prints as
    // \x5cx41 and can't be mistaken for an escaped byte.
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out.push_back(static_cast<char>(b));
    } else {
      // Four characters such as \x0a and the terminating null.
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\x%02x", b);
      out += esc;
    }
  }
  return out;
}

// The cut to 32 bits wraps after about 49.7 days. Callers must therefore compare by unsigned
// subtraction: from 0xFFFFFFF0 to 0x00000010 still gives 32 ms.
uint32_t now_ms() { return static_cast<uint32_t>(rk::platform::clock().monotonic_ms()); }

constexpr size_t kWindow = 64;  // QoS-1 publishes in flight at once
constexpr uint32_t kAckTimeoutMs = 10000;
constexpr uint32_t kSubackTimeoutMs = 5000;

// State of one run. The event handler captures this, so a Probe must stay at its address once
// session() has created the client. The client is declared after the transport and the buffers, so
// it is destroyed before them.
struct Probe {
  Options opt;
  rokan::transport::OpenSslTransport tls;
  std::vector<uint8_t> rx = std::vector<uint8_t>(64 * 1024);
  std::vector<uint8_t> tx = std::vector<uint8_t>(64 * 1024);
  std::vector<rokan::mqtt::OutgoingState> outgoing = std::vector<rokan::mqtt::OutgoingState>(kWindow);
  std::optional<rokan::mqtt::Client> client;
  bool connected = false;
  uint64_t published = 0, acknowledged = 0, received = 0;
  uint16_t sub_id = 0;
  // -1 until a SUBACK for sub_id arrives, then its first return code. One filter is subscribed, so
  // one code is enough.
  int suback = -1;

  // Called by the client while pump_once() runs process_loop. It changes counters and suback,
  // which the conditions given to pump_until() watch.
  void on_event(const rokan::mqtt::IncomingPacket& p) {
    using rokan::mqtt::PacketType;
    if (p.type == PacketType::publish) {
      ++received;
      // The escaped topic is longer than the topic: printed whole, never cut to the raw length.
      const std::string topic = printable({reinterpret_cast<const uint8_t*>(p.publish.topic.data()), p.publish.topic.size()});
      std::printf("%s %s\n", topic.c_str(), printable(p.publish.payload).c_str());
      // Shows each message at once even when stdout is a pipe, where output would otherwise sit in
      // the buffer.
      std::fflush(stdout);
    } else if (p.type == PacketType::puback) {
      ++acknowledged;
    } else if (p.type == PacketType::suback && p.packet_id == sub_id && !p.suback_codes.empty()) {
      suback = p.suback_codes[0];
    }
  }

  // Runs the receive loop until `done` holds or the time is up; false on a connection error.
  template <typename Pred>
  bool pump_until(Pred done, uint32_t timeout_ms) {
    const uint32_t start = now_ms();
    while (!done()) {
      // Running out of time also returns true, so a caller has to check its own condition again
      // afterwards. The condition is tested before the clock, so one met in the last pass still
      // ends the wait as met.
      if (now_ms() - start >= timeout_ms) return true;
      // Sleeps at most 50 ms at a time, and process_loop runs after that even if nothing arrived.
      // The time limit can be overrun by about one such step.
      tls.wait_readable(50);
      if (!pump_once()) return false;
    }
    return true;
  }

  bool pump_once() {
    const Status st = client->process_loop();
    // An incomplete packet and an oversized one don't end the session; any other status counts as
    // a lost connection.
    if (st == Status::success || st == Status::need_more_bytes || st == Status::packet_too_large) return true;
    std::fprintf(stderr, "mqtt-probe: connection lost: %s\n", rokan::mqtt::status_text(st));
    return false;
  }

  int run() {
    const uint32_t start = now_ms();
    const int rc = session();
    const double secs = static_cast<double>(now_ms() - start) / 1000.0;
    // The summary is printed whether session() succeeded or not, and the time is taken before the
    // teardown so that closing doesn't count.
    std::printf("connected=%s published=%" PRIu64 " acknowledged=%" PRIu64 " received=%" PRIu64 " time=%.3fs\n",
                connected ? "yes" : "no", published, acknowledged, received, secs);
    std::fflush(stdout);
    // The client is still empty if TLS failed. The MQTT DISCONNECT travels over the TLS
    // connection, so it has to go out before tls.disconnect().
    if (client && client->connection_status() == rokan::mqtt::ConnectionStatus::connected) client->disconnect();
    tls.disconnect();
    return rc;
  }

  int session() {
    rokan::transport::TlsParams tp;
    tp.host = opt.host;
    tp.port = opt.port;
    tp.verify_name = opt.servername;
    tp.root_ca_path = opt.ca;
    tp.cert_path = opt.cert;
    tp.key_path = opt.key;
    tp.connect_timeout_ms = 5000;
    const auto ts = tls.connect(tp);
    if (ts != rokan::transport::TlsStatus::success) {
      std::fprintf(stderr, "mqtt-probe: TLS connection to %s:%u failed: %s\n", opt.host.c_str(), opt.port, tls.last_error().c_str());
      return 1;
    }
    tls.set_recv_timeout(0);  // the probe waits with wait_readable, never inside recv

    rokan::mqtt::ClientConfig cc;
    cc.transport = tls.interface();
    cc.rx_buffer = rx;
    cc.tx_buffer = tx;
    cc.outgoing = outgoing;
    cc.clock = now_ms;
    cc.on_event = [this](rokan::mqtt::Client&, const rokan::mqtt::IncomingPacket& p) { on_event(p); };
    client.emplace(cc);

    rokan::mqtt::ConnectInfo ci;
    ci.client_id = opt.client_id;
    ci.clean_session = true;
    ci.keep_alive_s = opt.keepalive;
    bool present = false;
    // During CONNECT the client does its own receiving, so recv may block for up to 100 ms a call.
    // The timeout returns to 0 before the result is looked at, because the pump relies on recv not
    // blocking.
    tls.set_recv_timeout(100);
    Status st = client->connect(ci, 5000, &present);
    tls.set_recv_timeout(0);
    if (st != Status::success) {
      std::fprintf(stderr, "mqtt-probe: MQTT CONNECT refused or failed: %s\n", rokan::mqtt::status_text(st));
      return 1;
    }
    connected = true;

    if (!opt.sub_topic.empty()) {
      const rokan::mqtt::Subscription sub{opt.sub_topic, rokan::mqtt::QoS::at_least_once};
      // Stored before the request is sent, since on_event() accepts a SUBACK only if it carries
      // this id.
      sub_id = client->next_packet_id();
      st = client->subscribe(std::span(&sub, 1), sub_id);
      if (st != Status::success) {
        std::fprintf(stderr, "mqtt-probe: SUBSCRIBE failed: %s\n", rokan::mqtt::status_text(st));
        return 1;
      }
      if (!pump_until([&] { return suback >= 0; }, kSubackTimeoutMs)) return 1;
      // A suback still below zero means the wait timed out, as pump_until() returns true for that
      // as well.
      if (suback < 0 || suback == rokan::mqtt::kSubackFailure) {
        std::fprintf(stderr, "mqtt-probe: subscription to %s %s\n", opt.sub_topic.c_str(), suback < 0 ? "not acknowledged" : "refused by the server");
        return 1;
      }
    }

    if (!opt.pub_topic.empty()) {
      const auto* data = reinterpret_cast<const uint8_t*>(opt.message.data());
      rokan::mqtt::PublishInfo pi;
      pi.qos = rokan::mqtt::QoS::at_least_once;
      pi.topic = opt.pub_topic;
      pi.payload = std::span<const uint8_t>(data, opt.message.size());
      while (published < opt.count) {
        // Keeps the publishes in flight within kWindow, the number of entries in outgoing. If
        // nothing has been acknowledged, the 65th publish waits here.
        if (client->outstanding_publishes() >= kWindow) {
          // Window full: wait for acknowledgements.
          const uint64_t before = acknowledged;
          if (!pump_until([&] { return acknowledged > before; }, kAckTimeoutMs)) return 1;
          if (acknowledged == before) {
            std::fputs("mqtt-probe: no PUBACK within the time limit\n", stderr);
            return 1;
          }
          // Goes back to ask the client for its outstanding count again before publishing.
          continue;
        }
        st = client->publish(pi, client->next_packet_id());
        if (st != Status::success) {
          std::fprintf(stderr, "mqtt-probe: PUBLISH failed: %s\n", rokan::mqtt::status_text(st));
          return 1;
        }
        // Counted after publish() succeeded, so the final comparison expects no acknowledgement
        // for a message that failed to go out.
        ++published;
        if (tls.wait_readable(0) && !pump_once()) return 1;  // drain acknowledgements as they come
      }
      // A timeout here is not yet a failure: acknowledgements may still arrive during --wait, and
      // the check at the end decides.
      if (!pump_until([&] { return acknowledged >= published; }, kAckTimeoutMs)) return 1;
    }

    // An explicit --wait wins, even 0. Otherwise a run that subscribes without publishing listens
    // for 5 seconds, and any other run ends at once.
    const double wait = opt.wait_s.value_or(opt.pub_topic.empty() && !opt.sub_topic.empty() ? 5.0 : 0.0);
    if (wait > 0) {
      // The condition never holds, so this receives for the full time. The longest wait, 86400 s,
      // gives 86400000 ms, which fits in 32 bits.
      if (!pump_until([] { return false; }, static_cast<uint32_t>(wait * 1000.0))) return 1;
    }
    if (acknowledged < published) {
      std::fprintf(stderr, "mqtt-probe: %" PRIu64 " of %" PRIu64 " publishes not acknowledged\n", published - acknowledged, published);
      return 1;
    }
    return 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  rokan_log_init(ROKAN_LOG_ASSERT, 1);  // the probe reports in its own words
  auto opt = parse_args(argc, argv);
  if (!opt) {
    usage(stderr);
    return 2;
  }
  Probe probe;
  probe.opt = *opt;
  return probe.run();
}
