// FTP(S) transfers with the FTP manager's configuration: TLS required on the control and
// data connections, the remote name escaped into the URL, credentials passed apart from it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "rk_files.h"
#include "rk_log.h"
#include "rk_netclient.h"
#include "rk_netclient_internal.h"

namespace rk::netclient {
namespace {

// Moves single files to and from an FTP server and probes whether that server can be reached.
// ftp_manager_init stores one process-wide configuration, so it must run before a transfer, and
// each operation works on its own copy. ftp_handle prepares a libcurl handle from that copy and
// file_url builds the address with the escaped remote name. Uploads are read straight from the
// local file, while downloads collect in a temporary file beside the target that is renamed at the
// end.
struct FtpConfig {
  std::string host;
  int port = 21;
  int tls_switch = 0;
  std::string user, password;
};

std::mutex g_mu;
std::optional<FtpConfig> g_config;

// Returns a copy made under the lock, so a long transfer does not hold g_mu and a later init or
// uninit does not change the values it is using.
std::optional<FtpConfig> config() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_config;
}

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

size_t read_block(char* buffer, size_t size, size_t nitems, void* userdata) {
  const size_t n = std::fread(buffer, 1, size * nitems, static_cast<FILE*>(userdata));
  if (n) RK_LOGD("*** We read %zu bytes from file\n", n);
  return n;
}

struct Download {
  std::string path;  // the temporary file, renamed into place on success
  File file;
  bool failed = false;
};

// libcurl calls this for each piece received. The file is opened on the first piece, so a failed
// log-in creates no temporary file. A return value other than size * nmemb makes libcurl stop with
// CURLE_WRITE_ERROR, which is how a failed open or a short write ends the transfer.
size_t write_block(char* data, size_t size, size_t nmemb, void* userdata) {
  auto* d = static_cast<Download*>(userdata);
  const size_t n = size * nmemb;
  if (!d->file) {
    d->file.reset(std::fopen(d->path.c_str(), "wb"));
    if (!d->file) {
      d->failed = true;
      return 0;
    }
  }
  return std::fwrite(data, 1, n, d->file.get());
}

// The job: URL, TLS, credentials and time limit on a fresh handle.
Handle ftp_handle(const FtpConfig& c, const std::string& url, long timeout_ms, std::string& ca_real) {
  Handle h = make_handle("ftp", ca_real);
  if (!h) return nullptr;
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  if (!c.user.empty()) {
    curl_easy_setopt(h.get(), CURLOPT_USERNAME, c.user.c_str());
    curl_easy_setopt(h.get(), CURLOPT_PASSWORD, c.password.c_str());
  }
  // Plain FTP would put the log-in on the wire in the clear: TLS is required whatever the
  // switch says.
  if (c.tls_switch != 0) RK_LOGW("plain FTP refused, TLS stays required\n");
  // With CURLUSESSL_ALL the transfer fails when the server offers no TLS; CCC_NONE keeps the
  // control connection encrypted after the log-in.
  curl_easy_setopt(h.get(), CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  curl_easy_setopt(h.get(), CURLOPT_FTP_SSL_CCC, static_cast<long>(CURLFTPSSL_CCC_NONE));
  if (timeout_ms > 0) curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, timeout_ms);
  // Connecting gets the smaller of the time limit and 30 s: 5000 gives 5000, 60000 gives 30000,
  // and 0, which sets no overall limit, still gives 30000.
  curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT_MS, timeout_ms > 0 && timeout_ms < 30000 ? timeout_ms : 30000L);
  return h;
}

std::string base_url(const FtpConfig& c) { return "ftp://" + c.host + ":" + std::to_string(c.port); }

// "ftp://host:port/<escaped name>"; "" when the name cannot be a file name.
std::string file_url(CURL* h, const FtpConfig& c, std::string_view remote) {
  if (remote.empty() || remote.size() > 255) return {};
  char* escaped = curl_easy_escape(h, remote.data(), static_cast<int>(remote.size()));
  if (!escaped) return {};
  std::string url = base_url(c) + "/" + escaped;
  curl_free(escaped);
  return url;
}

}  // namespace
}  // namespace rk::netclient

using namespace rk::netclient;

int ftp_manager_init(const char* host, int port, int tlsSwitch, const char* user, const char* password) {
  FtpConfig c;
  c.host = host ? host : "";
  // A port outside 1 to 65535 falls back to 21, so 0 and 70000 both give 21.
  c.port = port > 0 && port < 65536 ? port : 21;
  c.tls_switch = tlsSwitch;
  c.user = user ? user : "";
  c.password = password ? password : "";
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_config) RK_LOGI("free ftp config.\n");
    g_config = std::move(c);
  }
  RK_LOGI("Save ftp config.\n");
  // This also turns libcurl's trace off, so set_verbose_log(0) has to come after it to have an
  // effect.
  servers_init(1, 1);
  return 0;
}

void ftp_manager_uninit() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_config.reset();
}

int ftp_upload_file(const char* remoteName, const char* localPath, long timeoutMs) {
  const auto c = config();
  if (!c || !remoteName || !localPath || !host_safe(c->host)) {
    RK_LOGE("ftp upload: no usable configuration or name\n");
    return CURLE_FAILED_INIT;
  }
  const std::string local = real_path(localPath);
  struct stat st {};
  // Only a regular file passes: a directory or a pipe has no size that could be announced to the
  // server below.
  if (::stat(local.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    RK_LOGE("Couldn't open '%s'\n", localPath);
    return CURLE_READ_ERROR;
  }
  RK_LOGI("Local file size: %lld bytes.\n", static_cast<long long>(st.st_size));
  File file(std::fopen(local.c_str(), "rb"));
  if (!file) {
    RK_LOGE("Couldn't open '%s'\n", localPath);
    return CURLE_READ_ERROR;
  }
  std::string ca_real;
  // The URL is empty for now because escaping the name needs the handle; the full URL replaces it
  // before the transfer.
  Handle h = ftp_handle(*c, "", timeoutMs, ca_real);
  if (!h) return CURLE_FAILED_INIT;
  const std::string url = file_url(h.get(), *c, remoteName);
  if (url.empty()) return CURLE_URL_MALFORMAT;
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_READFUNCTION, read_block);
  curl_easy_setopt(h.get(), CURLOPT_READDATA, file.get());
  curl_easy_setopt(h.get(), CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(st.st_size));
  const CURLcode rc = curl_easy_perform(h.get());
  if (rc != CURLE_OK) {
    RK_LOGE("curl_easy_perform() failed: %s\n", curl_easy_strerror(rc));
    RK_LOGE("ftp failed, code = %d.\n", static_cast<int>(rc));
  } else {
    RK_LOGI("ftp succeed.\n");
  }
  return static_cast<int>(rc);
}

int ftp_download_file(const char* remoteName, const char* localPath, long timeoutMs) {
  const auto c = config();
  if (!c || !remoteName || !localPath || !host_safe(c->host)) {
    RK_LOGE("ftp download: no usable configuration or name\n");
    return CURLE_FAILED_INIT;
  }
  std::string ca_real;
  Handle h = ftp_handle(*c, "", timeoutMs, ca_real);
  if (!h) return CURLE_FAILED_INIT;
  const std::string url = file_url(h.get(), *c, remoteName);
  if (url.empty()) return CURLE_URL_MALFORMAT;
  const std::string local = real_path(localPath);
  Download d;
  d.path = local + ".part";
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, write_block);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &d);
  CURLcode rc = curl_easy_perform(h.get());
  if (rc == CURLE_OK && !d.file) d.file.reset(std::fopen(d.path.c_str(), "wb"));  // an empty file
  if (rc == CURLE_OK && d.file) {
    // The file appears complete or not at all.
    const bool flushed = std::fflush(d.file.get()) == 0 && ::fsync(fileno(d.file.get())) == 0;
    // The order matters: flush and sync, close, then rename. The temporary file lies in the
    // target's directory, so the rename replaces an older target in one step, and a failure before
    // it leaves that older file untouched.
    d.file.reset();
    if (!flushed || std::rename(d.path.c_str(), local.c_str()) != 0) rc = CURLE_WRITE_ERROR;
  }
  if (rc != CURLE_OK) {
    d.file.reset();
    std::remove(d.path.c_str());
    RK_LOGE("curl told us %d\n", static_cast<int>(rc));
    RK_LOGE("ftp failed, code = %d.\n", static_cast<int>(rc));
  } else {
    RK_LOGI("ftp succeed.\n");
  }
  return static_cast<int>(rc);
}

int ftp_service_available(long timeoutMs) {
  const auto c = config();
  if (!c || !host_safe(c->host)) return 1;
  std::string ca_real;
  Handle h = ftp_handle(*c, base_url(*c) + "/", timeoutMs, ca_real);
  if (!h) return 1;
  // CONNECT_ONLY stops once the connection is set up, so no file is transferred. A missing
  // configuration, a refused host and a failed connection all give 1.
  curl_easy_setopt(h.get(), CURLOPT_CONNECT_ONLY, 1L);
  const CURLcode rc = curl_easy_perform(h.get());
  if (rc != CURLE_OK) {
    RK_LOGW("curl told us %d\n", static_cast<int>(rc));
    return 1;
  }
  return 0;
}
