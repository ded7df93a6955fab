/*
 * Puts one TLS policy on a libcurl handle and attaches the calling thread's connection cache, so
 * consecutive transfers on a thread can reuse an open connection.
 */
#include "rk_https_tls.h"

#include <memory>

#include "rk_board_root.h"

namespace rk::https {
namespace {

struct ShareDeleter {
  void operator()(CURLSH* s) const { curl_share_cleanup(s); }
};

}  // namespace

CURLSH* thread_connections() {
  // Built on the thread's first call and freed at thread exit, so handles that use it must be
  // cleaned up before then. A failed set-up leaves null for the rest of the thread's life.
  thread_local std::unique_ptr<CURLSH, ShareDeleter> share = [] {
    std::unique_ptr<CURLSH, ShareDeleter> s(curl_share_init());
    if (s && curl_share_setopt(s.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK) s.reset();
    return s;
  }();
  return share.get();
}

void apply_verified_tls(CURL* h, std::string_view ca_board_path, const char* protocols, std::string& ca_real) {
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 makes libcurl match the certificate against the host name; 0 would switch that check off.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_board_path.empty()) {
    ca_real = rk::platform::board_path(ca_board_path);
    curl_easy_setopt(h, CURLOPT_CAINFO, ca_real.c_str());
  }
  if (protocols) {
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  }
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  if (CURLSH* share = thread_connections()) curl_easy_setopt(h, CURLOPT_SHARE, share);
}

}  // namespace rk::https
