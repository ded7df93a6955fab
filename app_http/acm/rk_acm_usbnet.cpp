// The device service over the module's USB network: one socket per exchange sequence.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>

#include "rk_acm_transport.h"
#include "rk_log.h"
#include "rk_platform.h"

namespace rk::acm {
namespace {

// Limits of one exchange: resolving and connecting, then each send and receive wait.
constexpr uint32_t kConnectMs = 30000;
constexpr uint32_t kIoMs = 120000;

// Letters, digits, dots and hyphens only, so an empty host, an underscore or a bracketed IPv6
// address is refused.
bool host_chars(std::string_view h) {
  return !h.empty() && std::all_of(h.begin(), h.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
  });
}

// Walks the head line by line and compares the field name in lower case, since HTTP header names
// are case-insensitive. A missing field and an unreadable or overflowing number both give nullopt,
// which makes receive_answer read until the peer closes.
std::optional<size_t> content_length(std::string_view head) {
  for (size_t at = 0; at < head.size();) {
    const size_t end = head.find("\r\n", at);
    const std::string_view line = head.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    constexpr std::string_view kName = "content-length:";
    if (line.size() > kName.size()) {
      std::string lower(line.substr(0, kName.size()));
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (lower == kName) {
        std::string_view v = line.substr(kName.size());
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        size_t n = 0;
        const auto r = std::from_chars(v.data(), v.data() + v.size(), n);
        if (r.ec == std::errc()) return n;
        return std::nullopt;
      }
    }
    if (end == std::string_view::npos) break;
    at = end + 2;
  }
  return std::nullopt;
}

std::mutex gMu;
// The one device-service socket, guarded by gMu: open connects it, any number of transfers may
// follow, close ends it.
rk::net::TcpStream gStream;

}  // namespace

std::optional<Endpoint> endpoint_of(std::string_view address, uint16_t default_port) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (address.substr(0, scheme.size()) == scheme) {
      address.remove_prefix(scheme.size());
      break;
    }
  }
  // Cutting at the first slash comes before the search for a colon, so a colon in the path is not
  // taken for a port.
  address = address.substr(0, address.find('/'));
  Endpoint e;
  e.port = default_port;
  const size_t colon = address.find(':');
  if (colon != std::string_view::npos) {
    const std::string_view p = address.substr(colon + 1);
    unsigned v = 0;
    const auto r = std::from_chars(p.data(), p.data() + p.size(), v);
    // The end-pointer check refuses trailing text such as "80x", and v is wider than 16 bits so
    // that 65536 is refused instead of wrapping to 0.
    if (p.empty() || r.ec != std::errc() || r.ptr != p.data() + p.size() || v == 0 || v > 65535) return std::nullopt;
    e.port = static_cast<uint16_t>(v);
    address = address.substr(0, colon);
  }
  if (!host_chars(address)) return std::nullopt;
  e.host = std::string(address);
  return e;
}

uint16_t service_port(const RkHttpStatistics* s) { return s != nullptr && s->WebPort != 0 ? s->WebPort : 80; }

// The buffer stays zero-terminated after each read, and the timeout applies to each wait, not to
// the whole answer.
ssize_t receive_answer(rk::net::TcpStream& stream, char* buffer, size_t capacity, uint32_t timeout_ms) {
  if (buffer == nullptr || capacity < 2) return -1;
  size_t have = 0;
  buffer[0] = '\0';
  std::optional<size_t> want;  // total length once the head is known
  while (true) {
    // One byte is kept for the terminator. An answer without a length that fills the buffer is
    // refused too, since its end has not been seen.
    if (have + 1 >= capacity) {
      RK_FILE_LOGE("answer longer than %zu bytes; refused\n", capacity - 1);
      return -1;
    }
    const ssize_t n = stream.receive(buffer + have, capacity - 1 - have, timeout_ms);
    // Ends only the loop: bytes already received are still returned, and -1 follows only when
    // there are none.
    if (n <= 0) break;  // time-out or the peer closed: what came is the answer
    have += static_cast<size_t>(n);
    buffer[have] = '\0';
    const std::string_view text(buffer, have);
    if (!want) {
      const size_t head_end = text.find("\r\n\r\n");
      if (head_end == std::string_view::npos) continue;
      const auto length = content_length(text.substr(0, head_end));
      if (!length) continue;  // no length: read until the peer closes
      // The 4 is the blank line's "\r\n\r\n". With head_end 116 and a length of 50 the whole
      // answer is 170 bytes.
      want = head_end + 4 + *length;
      if (*want >= capacity) {
        RK_FILE_LOGE("answer of %zu bytes does not fit %zu; refused\n", *want, capacity - 1);
        return -1;
      }
    }
    // Stops at the announced length, because a peer that keeps the connection open would otherwise
    // hold the call until the timeout.
    if (want && have >= *want) break;
  }
  buffer[have] = '\0';
  return have > 0 ? static_cast<ssize_t>(have) : -1;
}

}  // namespace rk::acm

using namespace rk::acm;

int http_server_creat(const char* host, uint16_t port, rk::net::TcpStream& out) {
  if (host == nullptr) return -1;
  const int64_t started = rk::platform::clock().monotonic_ms();
  if (!out.connect(host, port, kConnectMs)) {
    RK_FILE_LOGE("ERROR:connect errno:%d errMsg:%s\n", errno, out.last_error().c_str());
    return -1;
  }
  RK_FILE_LOGI("count = %d, get host time = %3.2f\n", 1,
               static_cast<double>(rk::platform::clock().monotonic_ms() - started) / 1000.0);
  return 0;
}

int http_send_to_server(rk::net::TcpStream& stream, const char* data, size_t length) {
  if (data == nullptr || !stream.send_all(data, length, kIoMs)) {
    RK_FILE_LOGE("send error:%d %s", errno, stream.last_error().c_str());
    return -1;
  }
  RK_FILE_LOGI("Send End,written_len:%d\n", static_cast<int>(length));
  return 0;
}

// Needs the session's acmIp, which the address lookup fills, so that lookup has to come first when
// the address is not known. Its own port wins over the statistics' port.
int rk_usbnet_server_acm_open(RkHttpStatistics* statistics) {
  const std::string_view address = text_of(rk_acm_session_get()->acmIp);
  if (address.empty()) {
    RK_FILE_LOGE("%d\n", -1);
    return -1;
  }
  const auto e = endpoint_of(address, service_port(statistics));
  if (!e) {
    RK_FILE_LOGE("device-service address refused\n");
    return -1;
  }
  RK_FILE_LOGI("host = %s\n", e->host.c_str());
  RK_FILE_LOGI("acm domain name:[%s]\n", e->host.c_str());
  // The lock is held while connecting, so a transfer or close from another thread waits for the
  // outcome.
  std::lock_guard lock(gMu);
  gStream.close();
  return http_server_creat(e->host.c_str(), e->port, gStream);
}

// The packet serves both ways: its first length bytes are sent, then the answer replaces them and
// length becomes the answer's size, or 0 on failure. A caller that wants to repeat a request has
// to build it again. A failed send returns kAcmSendFailed, other failures -1.
int rk_usbnet_server_acm_transfer(RkAcmPacket* packet) {
  if (packet == nullptr || packet->length <= 0 || static_cast<size_t>(packet->length) > sizeof packet->data) return -1;
  std::lock_guard lock(gMu);
  if (!gStream.is_open()) return -1;
  if (http_send_to_server(gStream, packet->data, static_cast<size_t>(packet->length)) != 0) return kAcmSendFailed;
  // Clears the sent request so that none of it remains behind a shorter answer.
  std::memset(packet->data, 0, sizeof packet->data);
  const ssize_t n = receive_answer(gStream, packet->data, sizeof packet->data, kIoMs);
  RK_FILE_LOGI("datasize = %d\n", static_cast<int>(n));
  packet->length = n > 0 ? static_cast<int32_t>(n) : 0;
  return n > 0 ? 0 : -1;
}

int rk_usbnet_server_acm_close() {
  std::lock_guard lock(gMu);
  gStream.close();
  return 0;
}

// Uses a socket of its own for this single exchange, leaving the shared device-service socket and
// its lock alone. Each failure up to the receive gives the same code; after that the parser's
// result is returned.
int rk_usbnet_http_authenrequst(RkHttpStatistics* statistics) {
  if (statistics == nullptr) return kAcmWebServerFailed;
  const auto e = endpoint_of(text_of(statistics->WebIP), service_port(statistics));
  if (!e) {
    RK_FILE_LOGE("web server address refused\n");
    return kAcmWebServerFailed;
  }
  RkAcmPacket packet{};
  if (rk_net_packetgrouping_address(&packet, statistics) != 0) return kAcmWebServerFailed;
  rk::net::TcpStream stream;
  if (http_server_creat(e->host.c_str(), e->port, stream) != 0) return kAcmWebServerFailed;
  if (http_send_to_server(stream, packet.data, static_cast<size_t>(packet.length)) != 0) return kAcmWebServerFailed;
  // Holds at most 2047 bytes of answer plus the terminator; receive_answer refuses a longer one.
  char answer[2048];
  if (receive_answer(stream, answer, sizeof answer, kIoMs) <= 0) return kAcmWebServerFailed;
  return rk_net_packetanalysis_address(answer);
}
