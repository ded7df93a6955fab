// The client switches and the handle every transfer starts from.
#include <atomic>
#include <mutex>
#include <string>

#include "rk_board_root.h"
#include "rk_curl_https_setting.h"
#include "rk_https_tls.h"
#include "rk_log.h"
#include "rk_netclient.h"
#include "rk_netclient_internal.h"

namespace rk::netclient {
namespace {

std::atomic<bool> g_trace{false};
std::mutex g_ca_mu;
std::string g_ca_path = kRkHttpsDefaultCaPath;

// libcurl's trace with the log-in masked: only its own notes and the protocol lines, and a
// "PASS" or "AUTH" line never shows what follows the command word.
int masked_trace(CURL*, curl_infotype type, char* data, size_t size, void*) {
  if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) return 0;
  std::string_view text(data, size);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  const bool secret = text.substr(0, 5) == "PASS " || text.substr(0, 5) == "AUTH " || text.substr(0, 5) == "auth ";
  if (type == CURLINFO_HEADER_OUT && secret) {
    RK_LOGD("curl> %.*s ***\n", 4, text.data());
  } else if (type == CURLINFO_HEADER_OUT && text.find(':') == std::string_view::npos && text.size() > 40) {
    // SMTP AUTH continuation lines carry encoded credentials.
    RK_LOGD("curl> ***\n");
  } else {
    RK_LOGD("curl%s %.*s\n", type == CURLINFO_HEADER_OUT ? ">" : (type == CURLINFO_HEADER_IN ? "<" : "*"),
            static_cast<int>(std::min<size_t>(text.size(), 200)), text.data());
  }
  return 0;
}

}  // namespace

Handle make_handle(const char* protocols, std::string& ca_real) {
  if (rk_curl_https_global_init() != 0) return nullptr;  // once per process
  Handle h(curl_easy_init());
  if (!h) return nullptr;
  std::string ca;
  {
    std::lock_guard<std::mutex> lock(g_ca_mu);
    ca = g_ca_path;
  }
  rk::https::apply_verified_tls(h.get(), ca, protocols, ca_real);
  curl_easy_setopt(h.get(), CURLOPT_VERBOSE, 0L);
  if (g_trace.load()) {
    curl_easy_setopt(h.get(), CURLOPT_DEBUGFUNCTION, masked_trace);
    curl_easy_setopt(h.get(), CURLOPT_VERBOSE, 1L);
  }
  return h;
}

bool header_safe(std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

bool host_safe(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                    c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

std::string real_path(std::string_view board_path) { return rk::platform::board_path(board_path); }

}  // namespace rk::netclient

// The switch keeps its historical sense: 1 is the quiet setting. Verbose output goes only
// through the masking trace.
void set_verbose_log(int verbose) { rk::netclient::g_trace.store(verbose == 0); }

void set_ssl_verify(int verify) {
  if (!verify) RK_LOGW("server certificate checks stay on\n");
}

void servers_init(int verbose, int certificate) {
  set_verbose_log(verbose);
  set_ssl_verify(certificate);
}

void servers_ca_set(const char* ca_board_path) {
  std::lock_guard<std::mutex> lock(rk::netclient::g_ca_mu);
  rk::netclient::g_ca_path = ca_board_path ? ca_board_path : kRkHttpsDefaultCaPath;
}
