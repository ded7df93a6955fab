// The TLS set-up every libcurl transfer of both programs uses: TLS 1.2 or later, the peer's
// certificate and host name always verified against a CA bundle under the board root.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

namespace rk::https {

// Sets the TLS options on `handle`; `ca_board_path` is a board path ("" keeps libcurl's
// default trust store). `protocols` limits what the handle (and its redirects) may speak.
// The resolved CA path is kept in `ca_real`, which must outlive the transfer.
void apply_verified_tls(CURL* handle, std::string_view ca_board_path, const char* protocols, std::string& ca_real);

}  // namespace rk::https
