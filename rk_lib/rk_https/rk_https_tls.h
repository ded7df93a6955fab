// The TLS set-up every libcurl transfer of both programs uses: TLS 1.2 or later, the peer's
// certificate and host name always verified against a CA bundle under the board root.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

namespace rk::https {

// The connections a thread's transfers leave open, so that its next transfer to the same
// server skips the TCP and TLS handshakes (two round trips each over LTE) and, for FTP, the
// log-in. One cache per thread: libcurl does not support a connection cache used by several
// threads at the same time. Null when libcurl cannot make one (transfers then connect anew).
CURLSH* thread_connections();

// Sets the TLS options on `handle` and lets it use the thread's connection cache; `ca_board_path` is a board path ("" keeps libcurl's
// default trust store). `protocols` limits what the handle (and its redirects) may speak.
// The resolved CA path is kept in `ca_real`, which must outlive the transfer.
void apply_verified_tls(CURL* handle, std::string_view ca_board_path, const char* protocols, std::string& ca_real);

}  // namespace rk::https
