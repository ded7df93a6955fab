// HTTP GET, POST and PUT; the response body is collected with a bound.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "rk_log.h"
#include "rk_netclient.h"
#include "rk_netclient_internal.h"

namespace rk::netclient {
namespace {

// Runs one HTTP request per call and hands the answer back in the caller's RkHttpRequest.
// http_get, http_post and http_put check the request, set their own options on a new handle and
// pass it to perform, which runs the transfer and fills in result, status and response.
// new_servers_http has to come first, because perform frees whatever response pointer it finds in
// the request.
constexpr size_t kMaxResponse = 4u << 20;

struct Collected {
  std::string body;
  bool too_big = false;
};

size_t collect(char* data, size_t size, size_t nmemb, void* userdata) {
  auto* c = static_cast<Collected*>(userdata);
  const size_t n = size * nmemb;
  // The limit is 4u << 20 = 4194304 bytes, and a body of exactly that size still fits. With
  // 4190000 bytes held, a piece of 16384 would make 4206384, so it is refused; returning 0 makes
  // libcurl end the transfer with a write error.
  if (c->body.size() + n > kMaxResponse) {
    c->too_big = true;
    return 0;
  }
  c->body.append(data, n);
  return n;
}

size_t read_block(char* buffer, size_t size, size_t nitems, void* userdata) {
  return std::fread(buffer, 1, size * nitems, static_cast<FILE*>(userdata));
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Runs the prepared handle and hands the response over to the request.
int perform(CURL* h, RkHttpRequest* r, Collected& body) {
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  if (r->timeoutMs > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, r->timeoutMs);
  const CURLcode rc = curl_easy_perform(h);
  r->result = static_cast<int>(rc);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r->status);
  if (rc != CURLE_OK) RK_LOGE("curl_easy_perform() failed: %s\n", curl_easy_strerror(rc));
  // Freeing the earlier response lets a request be used again. The new one is handed over after a
  // failed transfer too, with whatever part of the body arrived, so result must be checked first.
  // A body may itself contain NUL bytes, so responseLength gives its real size.
  std::free(r->response);
  r->response = static_cast<char*>(std::malloc(body.body.size() + 1));
  r->responseLength = 0;
  if (r->response) {
    std::memcpy(r->response, body.body.data(), body.body.size());
    r->response[body.body.size()] = '\0';
    r->responseLength = body.body.size();
  }
  return r->result;
}

bool ready(RkHttpRequest* r, const char* name) {
  if (!r || !r->url) {
    RK_LOGE("null pointer.\n");
    return false;
  }
  RK_LOGI("%s\n", name);
  return true;
}

}  // namespace
}  // namespace rk::netclient

using namespace rk::netclient;

void new_servers_http(RkHttpRequest* r, const char* url) {
  if (!r) return;
  *r = RkHttpRequest{};
  // Only the pointer is kept, so the url text must live until the last call that uses the request.
  r->url = url;
  r->result = -1;
}

void delete_servers_http(RkHttpRequest* r) {
  if (!r) return;
  std::free(r->response);
  r->response = nullptr;
  r->responseLength = 0;
}

int http_get(RkHttpRequest* r) {
  if (!ready(r, "http_get")) return -1;
  std::string ca_real;
  Handle h = make_handle("http,https", ca_real);
  if (!h) return r->result = CURLE_FAILED_INIT;
  curl_easy_setopt(h.get(), CURLOPT_URL, r->url);
  curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h.get(), CURLOPT_MAXREDIRS, 5L);
  Collected body;
  return perform(h.get(), r, body);
}

int http_post(RkHttpRequest* r) {
  if (!ready(r, "http_post")) return -1;
  std::string ca_real;
  Handle h = make_handle("http,https", ca_real);
  if (!h) return r->result = CURLE_FAILED_INIT;
  Slist headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  curl_easy_setopt(h.get(), CURLOPT_URL, r->url);
  curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers.get());
  // libcurl keeps this pointer without copying and measures the text with strlen, so the body must
  // stay valid until perform returns.
  curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, r->body ? r->body : "{}");
  Collected body;
  return perform(h.get(), r, body);
}

int http_put(RkHttpRequest* r) {
  if (!ready(r, "http_put")) return -1;
  if (!r->localPath) {
    RK_LOGE("file path is needed.\n");
    return r->result = -1;
  }
  const std::string local = real_path(r->localPath);
  struct stat st {};
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(local.c_str(), "rb"), std::fclose);
  // The size is taken from the open file rather than the path, so it belongs to the same file that
  // read_block sends.
  if (!file || ::fstat(fileno(file.get()), &st) != 0) {
    RK_LOGE("fopen files failed.\n");
    return r->result = -1;
  }
  std::string ca_real;
  Handle h = make_handle("http,https", ca_real);
  if (!h) return r->result = CURLE_FAILED_INIT;
  Slist headers;
  for (const char* const* line = r->headers; line && *line; ++line) {
    if (!header_safe(*line)) {
      RK_LOGE("header line refused\n");
      return r->result = -1;
    }
    curl_slist* grown = curl_slist_append(headers.get(), *line);
    if (!grown) return r->result = -1;
    // The grown list normally has the same head as before, so ownership is dropped first; a plain
    // reset would free the list just extended.
    headers.release();
    headers.reset(grown);
  }
  curl_easy_setopt(h.get(), CURLOPT_URL, r->url);
  curl_easy_setopt(h.get(), CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h.get(), CURLOPT_READFUNCTION, read_block);
  curl_easy_setopt(h.get(), CURLOPT_READDATA, file.get());
  curl_easy_setopt(h.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(st.st_size));
  if (headers) curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers.get());
  Collected body;
  return perform(h.get(), r, body);
}
