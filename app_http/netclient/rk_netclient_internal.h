// Inside the service clients: the process-wide switches and the handle every transfer
// starts from.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

namespace rk::netclient {

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using Handle = std::unique_ptr<CURL, CurlDeleter>;

// An easy handle with TLS verified against the configured CA bundle, libcurl's own trace
// off (or through a trace that masks credentials), no signals. Null when libcurl cannot be
// set up. `ca_real` must outlive the transfer.
Handle make_handle(const char* protocols, std::string& ca_real);

// Text that may go into a URL host or a mail header: printable, no CR, LF or quote tricks.
bool header_safe(std::string_view text);
bool host_safe(std::string_view host);

// The board path of a local file.
std::string real_path(std::string_view board_path);

}  // namespace rk::netclient
