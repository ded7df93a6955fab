// The alive server over the module's own TCP stack: PDP context, socket, send and read by AT
// commands on the module's AT port. Every wait asks the task whether work must stop.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <initializer_list>

#include "rk_4g_internal.h"
#include "rk_acm_transport.h"
#include "rk_at_parse.h"
#include "rk_log.h"
#include "rk_platform.h"
#include "rk_settings.h"

namespace rk::acm {

int module_link_id(const RkHttpStatistics* s) {
  return s != nullptr && rk::http_modem::family_of(rk::http_modem::field(s->ModuleVersion)) ==
                             rk::http_modem::Family::eg915g
             ? 7
             : 8;
}

std::optional<std::string_view> qird_payload(std::string_view answer) {
  const size_t at = answer.find("+QIRD: ");
  if (at == std::string_view::npos) return std::nullopt;
  const char* p = answer.data() + at + 7;
  const char* end = answer.data() + answer.size();
  size_t n = 0;
  const auto r = std::from_chars(p, end, n);
  if (r.ec != std::errc()) return std::nullopt;
  const size_t line_end = answer.find("\r\n", static_cast<size_t>(r.ptr - answer.data()));
  // Always a view into the answer (also when empty), so callers may take its position.
  if (line_end == std::string_view::npos || answer.size() < line_end + 2 + n) return std::nullopt;
  return answer.substr(line_end + 2, n);
}

}  // namespace rk::acm

namespace {

using rk::http_modem::TaskPort;
using namespace rk::acm;

constexpr int kReadWaitMs = 200;
constexpr int kQirdChunk = 228;

enum class Wait { found, error, none, stopped, closed };

struct LinkPort {
  TaskPort port;
  int id;

  // One command; false when it could not be written or work must stop.
  bool send(const std::string& command) {
    if (port.stop_requested()) return false;
    port.trace("send", command);
    return port.send(command) == 0;
  }
  // Reads until one of `stops` (or "ERROR"); the collected answer in `out`.
  Wait wait_for(std::initializer_list<std::string_view> stops, int reads, std::string& out, bool error_ends = true) {
    out.clear();
    const std::string closed = "+QIURC: \"closed\"," + std::to_string(id);
    for (int i = 0; i < reads; ++i) {
      if (port.stop_requested()) return Wait::stopped;
      const std::string a = port.read(kReadWaitMs);
      if (a.empty()) continue;
      port.trace("read", a);
      if (out.size() < 4 * kRkTtyReadMax) out += a;
      if (rk::at::has(out, closed)) return Wait::closed;
      for (std::string_view s : stops)
        if (rk::at::has(out, s)) return Wait::found;
      if (error_ends && (rk::at::has(out, "ERROR"))) return Wait::error;
    }
    return Wait::none;
  }
  void ask(const std::string& command, std::initializer_list<std::string_view> stops, int reads) {
    std::string ignored;
    if (send(command)) wait_for(stops, reads, ignored);
  }
};

// Copies an answer into the packet, bounded by the packet (the rest zeroed).
void copy_answer(RkAcmPacket& packet, std::string_view answer) {
  std::memset(packet.data, 0, sizeof packet.data);
  const size_t n = std::min(answer.size(), sizeof packet.data - 1);
  std::memcpy(packet.data, answer.data(), n);
  packet.length = static_cast<int32_t>(n);
}

// Sixth field (socket state) of the first "+QISTATE:" line.
int qistate_socket_state(std::string_view answer) {
  const size_t at = answer.find("+QISTATE:");
  if (at == std::string_view::npos) return -1;
  std::string_view line = answer.substr(at + 9);
  line = line.substr(0, line.find('\r'));
  for (int field = 0; field < 5; ++field) {
    const size_t comma = line.find(',');
    if (comma == std::string_view::npos) return -1;
    line.remove_prefix(comma + 1);
  }
  int state = -1;
  std::from_chars(line.data(), line.data() + line.size(), state);
  return state;
}

// Reads a whole "+QIRD" answer (header, the announced bytes and the final OK).
std::string read_qird(LinkPort& link) {
  std::string out;
  if (!link.send("AT+QIRD=" + std::to_string(link.id) + "," + std::to_string(kQirdChunk) + "\r")) return out;
  for (int i = 0; i < 20; ++i) {
    if (link.port.stop_requested()) break;
    const std::string a = link.port.read(kReadWaitMs);
    if (a.empty()) continue;
    link.port.trace("read", a);
    out += a;
    if (out.size() > kRkAcmPacketSize) break;
    const auto payload = qird_payload(out);
    if (rk::at::has(out, "ERROR")) break;
    if (payload && rk::at::has(out.substr(static_cast<size_t>(payload->data() - out.data()) + payload->size()), "OK")) break;
  }
  return out;
}

RkHttpStatistics* stats_of(RkNetTask* task) { return task ? task->statisticsParam : nullptr; }

// The alive port of this power cycle's log-in, else the provisioned one (a camera that cannot
// reach its service has not logged in).
uint16_t alive_port() {
  if (const uint16_t p = rk_acm_session_get()->alivePort; p != 0) return p;
  const auto text = rk::settings::Settings::load_board().get(kAlivePortSetting);
  unsigned v = 0;
  if (!text || std::from_chars(text->data(), text->data() + text->size(), v).ec != std::errc() || v == 0 || v > 65535)
    return 0;
  return static_cast<uint16_t>(v);
}

}  // namespace

int rk_4G_acm_tcp_server_open(RkNetTask* task) {
  RkHttpStatistics* s = stats_of(task);
  if (s == nullptr) return -1;
  LinkPort link{TaskPort(task), module_link_id(s)};
  const std::string id = std::to_string(link.id);
  auto stopped = [] {
    RK_FILE_LOGE("4G module has already connected!!!\n");
    return -1;
  };
  const std::string_view apn = rk::http_modem::field(s->ApnGPRS), user = rk::http_modem::field(s->ApnUsername),
                         password = rk::http_modem::field(s->ApnPassword), alive = rk::http_modem::field(s->AliveIp);
  const uint16_t port_number = alive_port();
  // Text from the card or the service goes into quoted AT arguments only when it cannot end
  // the quote or the command line.
  for (std::string_view v : {apn, user, password}) {
    if (!rk::modem::safe_quoted_argument(v)) {
      RK_FILE_LOGE("APN settings refused for an AT argument\n");
      return kAcmLinkContextError;
    }
  }
  if (alive.empty() || port_number == 0 || !rk::modem::safe_quoted_argument(alive)) {
    RK_FILE_LOGE("alive server address unknown or refused\n");
    return -1;
  }
  if (link.port.stop_requested()) return stopped();
  // Whatever is pending: a short look, not a full wait for an answer nobody asked for.
  if (const std::string pending = link.port.read(1); !pending.empty()) link.port.trace("read", pending);
  std::string answer;
  // 1. An existing link is reused; a stale one is closed first.
  if (!link.send("AT+QISTATE=0," + id + "\r")) return link.port.stop_requested() ? stopped() : -1;
  switch (link.wait_for({"+QISTATE:", "OK"}, 200, answer)) {
    case Wait::stopped: return stopped();
    case Wait::none:
    case Wait::error:
      RK_FILE_LOGE("[ERROR]Init timeout, enATcmdType=%d\n", 1);
      return kAcmLinkNoAnswer;
    default: break;
  }
  if (rk::at::has(answer, "+QISTATE:")) {
    const int state = qistate_socket_state(answer);
    if (state == 2) {
      RK_FILE_LOGI("Keep alive login ACM.\n");
      const std::string got = read_qird(link);
      if (!rk::at::has(got, "+QIRD: 0") && !got.empty()) {
        const size_t n = std::min(got.size(), sizeof task->scratch - 1);
        std::memset(task->scratch, 0, sizeof task->scratch);
        std::memcpy(task->scratch, got.data(), n);
      }
      return 0;
    }
    if (state == 4) link.ask("AT+QICLOSE=" + id + ",1\r", {"OK", "ERROR"}, 200);
    link.ask("AT+QIDEACT=" + id + "\r", {"OK", "ERROR"}, 200);
  } else {
    link.ask("AT+QICLOSE=" + id + ",1\r", {"OK", "ERROR"}, 200);
    link.ask("AT+QIDEACT=" + id + "\r", {"OK", "ERROR"}, 200);
  }
  // 2. The PDP context (the password is masked in every log line).
  if (!link.send("AT+QICSGP=" + id + ",1,\"" + std::string(apn) + "\",\"" + std::string(user) + "\",\"" +
                 std::string(password) + "\",1\r"))
    return link.port.stop_requested() ? stopped() : -1;
  switch (link.wait_for({"OK"}, 200, answer)) {
    case Wait::found: break;
    case Wait::stopped: return stopped();
    case Wait::error: return kAcmLinkContextError;
    default: return kAcmLinkNoAnswer;
  }
  // 3. Activation.
  if (!link.send("AT+QIACT=" + id + "\r")) return link.port.stop_requested() ? stopped() : -1;
  const Wait act = link.wait_for({"OK"}, 100, answer);
  if (act == Wait::stopped) return stopped();
  if (act != Wait::found) {
    if (act == Wait::error) {
      RK_FILE_LOGE("Moudle QIACT ERROR.DATA:%s\n", link.port.masked(answer).c_str());
    } else {
      RK_FILE_LOGE("Moudle QIACT timeout\n");
    }
    link.ask("AT+QIDEACT=" + id + "\r", {"OK", "ERROR"}, 1);
    return kAcmLinkPdpFailed;
  }
  // 4. Keep-alive on the socket; its answer does not matter.
  link.ask("AT+QICFG=\"tcp/keepalive\",1,10,25,3\r", {"OK", "ERROR"}, 100);
  // 5. The socket, retried twice on a refusal.
  const std::string open = "AT+QIOPEN=" + id + "," + id + ",\"TCP\",\"" + std::string(alive) + "\"," +
                           std::to_string(port_number) + ",0,1\r";
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!link.send(open)) return link.port.stop_requested() ? stopped() : -1;
    const Wait w = link.wait_for({"+QIOPEN:", "+CME ERROR"}, 600, answer, false);
    if (w == Wait::stopped) return stopped();
    if (w == Wait::closed) {
      link.ask("AT+QICLOSE=" + id + ",1\r", {"OK"}, 1);
      RK_FILE_LOGE("[ERROR]Connection closed abnormally, enATcmdType=%d\n", 5);
      return kAcmLinkClosed;
    }
    if (w == Wait::none) {
      RK_FILE_LOGE("Connect acm timeout.\n");
      link.ask("AT+QIDEACT=" + id + "\r", {"OK", "ERROR"}, 1);
      return kAcmLinkNoAnswer;
    }
    const size_t at = answer.find("+QIOPEN:");
    if (at != std::string::npos && answer.size() > at + 11 && answer[at + 11] == '0') return 0;
    RK_FILE_LOGW("QIOPEN Fail, re connect acm.\n");
  }
  RK_FILE_LOGE("Re connect acm fail.\n");
  link.ask("AT+QIDEACT=" + id + "\r", {"OK", "ERROR"}, 1);
  return kAcmLinkReconnectFailed;
}

int rk_4G_acm_tcp_server_transferdata(RkAcmPacket* packet, RkNetTask* task, int readReply) {
  RkHttpStatistics* s = stats_of(task);
  if (packet == nullptr || s == nullptr || packet->length < 3 || static_cast<size_t>(packet->length) > sizeof packet->data)
    return -1;
  LinkPort link{TaskPort(task), module_link_id(s)};
  const std::string id = std::to_string(link.id);
  std::string answer;
  // The module takes the announced bytes; the Ctrl-Z after them ends the send on modules
  // that wait for it.
  if (!link.send("AT+QISEND=" + id + "," + std::to_string(packet->length - 3) + "\r")) return link.port.stop_requested() ? 0 : -1;
  switch (link.wait_for({">"}, 200, answer)) {
    case Wait::found: break;
    case Wait::stopped: return 0;
    case Wait::error: return -1;
    case Wait::closed: return kAcmLinkClosed;
    case Wait::none: return kAcmLinkNoAnswer;
  }
  const size_t raw = static_cast<size_t>(packet->length) - 2;
  RK_FILE_LOGI("socket data: %zu bytes\n", raw);
  if (link.port.send(std::string_view(packet->data, raw)) != 0) return -1;
  if (!readReply) {
    if (link.port.stop_requested()) return 0;
    const std::string a = link.port.read(kReadWaitMs);
    if (!a.empty()) link.port.trace("read", a);
    copy_answer(*packet, a);
    return 0;
  }
  const Wait w = link.wait_for({"re"}, 50, answer, false);
  if (w == Wait::stopped) return 0;
  if (w == Wait::closed || rk::at::has(answer, "closed")) {
    RK_FILE_LOGE("send data to acm:connection closed");
    return kAcmLinkClosed;
  }
  // After the notice the data is there; without it, ask a few times, 10 s apart.
  for (int attempt = 0; attempt <= 5; ++attempt) {
    const std::string got = read_qird(link);
    if (w == Wait::found || (!got.empty() && !rk::at::has(got, "+QIRD: 0"))) {
      const auto payload = qird_payload(got);
      copy_answer(*packet, payload ? *payload : std::string_view(got));
      return 0;
    }
    if (attempt == 5) break;
    rk::platform::clock().sleep_ms(10000);
    if (link.port.stop_requested()) return 0;
  }
  if (link.id == 7) link.ask("AT+QIDEACT=" + id + "\r", {"OK", "ERROR"}, 1);
  return kAcmLinkClosed;
}

int rk_4G_acm_tcp_server_close(RkNetTask* task) {
  RkHttpStatistics* s = stats_of(task);
  if (s == nullptr) return -1;
  LinkPort link{TaskPort(task), module_link_id(s)};
  const std::string id = std::to_string(link.id);
  std::string answer;
  for (const std::string& command : {"AT+QICLOSE=" + id + ",1\r", "AT+QIDEACT=" + id + "\r"}) {
    if (!link.send(command)) return link.port.stop_requested() ? 0 : -1;
    const Wait w = link.wait_for({"OK"}, 200, answer);
    if (w == Wait::stopped) return 0;
    if (w != Wait::found) {
      RK_FILE_LOGE("[ERROR]Init timeout, enATcmdType=%d\n", 9);
      return kAcmLinkNoAnswer;
    }
  }
  return 0;
}
