/*
 * Runs a TLS client connection on a non-blocking socket and gives it time-outs by pairing each
 * OpenSSL call with a poll. connect() builds the context, the socket and the session in that
 * order, and each failure goes through fail(), which records the reason and tears down what
 * exists. send() and recv() then share one convention: a positive count for bytes moved, 0 when
 * nothing moved in time, -1 when the connection is unusable. ssl_ doubles as the connected flag.
 * The object holds no lock, so its callers must not use it from two threads at once.
 */
#include "openssl_transport.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <mutex>

#include "rokan_log.h"
#include "socket_util.h"

namespace rokan::transport {
namespace {

// OpenSSL writes to the socket with write(): a peer that vanished must not kill the
// process with SIGPIPE. The programs ignore it anyway; the transport makes sure.
void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

std::string openssl_errors() {
  std::string out;
  unsigned long e;
  // ERR_get_error() removes the entry it returns, so this loop leaves the thread's error queue
  // empty for the next operation.
  while ((e = ERR_get_error()) != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out;
}

bool is_ip_address(const std::string& s) {
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

}  // namespace

const char* tls_status_text(TlsStatus s) {
  switch (s) {
    case TlsStatus::success: return "success";
    case TlsStatus::bad_parameter: return "bad parameter";
    case TlsStatus::invalid_credentials: return "invalid credentials";
    case TlsStatus::connect_failed: return "connect failed";
    case TlsStatus::handshake_failed: return "handshake failed";
  }
  return "unknown";
}

// Stores and logs the reason before tearing down; disconnect() leaves error_ alone, so
// last_error() still answers afterwards. Returning the status lets connect() fail in a single
// statement.
TlsStatus OpenSslTransport::fail(TlsStatus s, std::string why) {
  error_ = std::move(why);
  ROKAN_LOGE("TLS connection failed (%s): %s", tls_status_text(s), error_.c_str());
  disconnect();
  return s;
}

TlsStatus OpenSslTransport::connect(const TlsParams& p) {
  // A second connect() on the same object must release the old session, socket and context first,
  // or the assignments below would leak them.
  disconnect();
  error_.clear();
  ignore_sigpipe_once();
  if (p.host.empty() || p.port == 0 || p.root_ca_path.empty() || p.cert_path.empty() || p.key_path.empty()) {
    return fail(TlsStatus::bad_parameter, "host, port, root CA, certificate and key are all required");
  }
  send_timeout_ms_ = p.send_timeout_ms;
  recv_timeout_ms_ = p.recv_timeout_ms;
  const std::string& name = p.verify_name.empty() ? p.host : p.verify_name;

  ERR_clear_error();
  ctx_ = SSL_CTX_new(TLS_client_method());
  if (ctx_ == nullptr) return fail(TlsStatus::handshake_failed, "SSL_CTX_new: " + openssl_errors());
  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
  // Partial writes let SSL_write() report fewer bytes than asked for. The moving-buffer mode lets
  // a caller that got 0 from send() retry the same bytes from another address, which OpenSSL would
  // otherwise reject as a bad write retry.
  SSL_CTX_set_mode(ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (SSL_CTX_load_verify_locations(ctx_, p.root_ca_path.c_str(), nullptr) != 1) {
    return fail(TlsStatus::invalid_credentials, "cannot load root CA " + p.root_ca_path + ": " + openssl_errors());
  }
  if (SSL_CTX_use_certificate_chain_file(ctx_, p.cert_path.c_str()) != 1) {
    return fail(TlsStatus::invalid_credentials, "cannot load certificate " + p.cert_path + ": " + openssl_errors());
  }
  if (SSL_CTX_use_PrivateKey_file(ctx_, p.key_path.c_str(), SSL_FILETYPE_PEM) != 1) {
    return fail(TlsStatus::invalid_credentials, "cannot load key " + p.key_path + ": " + openssl_errors());
  }
  if (SSL_CTX_check_private_key(ctx_) != 1) {
    return fail(TlsStatus::invalid_credentials, "key does not match certificate: " + openssl_errors());
  }
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);

  std::string why;
  fd_ = p.addresses ? tcp_connect(*p.addresses, p.connect_timeout_ms, &why) : tcp_connect(p.host, p.port, p.connect_timeout_ms, &why);
  if (fd_ < 0) return fail(TlsStatus::connect_failed, why);

  ssl_ = SSL_new(ctx_);
  if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1) return fail(TlsStatus::handshake_failed, "SSL_new: " + openssl_errors());
  X509_VERIFY_PARAM* vp = SSL_get0_param(ssl_);
  // An IP address is matched against the certificate's IP entries and gets no SNI, since SNI
  // carries only DNS names. A host name gets both the name check and SNI, and must be set before
  // the handshake starts.
  if (is_ip_address(name)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(vp, name.c_str()) != 1) return fail(TlsStatus::bad_parameter, "bad IP address " + name);
  } else {
    X509_VERIFY_PARAM_set_hostflags(vp, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(ssl_, name.c_str()) != 1) return fail(TlsStatus::bad_parameter, "bad host name " + name);
    // SSL_set_tlsext_host_name spelled out: the macro carries a C cast.
    if (SSL_ctrl(ssl_, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(name.c_str())) != 1) return fail(TlsStatus::bad_parameter, "cannot set SNI " + name);
  }

  // The handshake gets a fresh deadline: with connect_timeout_ms 2000, the TCP stage and the
  // handshake may each take up to 2000 ms.
  const uint64_t deadline = steady_ms() + p.connect_timeout_ms;
  for (;;) {
    ERR_clear_error();
    const int r = SSL_connect(ssl_);
    if (r == 1) break;
    const int e = SSL_get_error(ssl_, r);
    const uint64_t now = steady_ms();
    const uint32_t left = now >= deadline ? 0 : static_cast<uint32_t>(deadline - now);
    if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) && left > 0) {
      wait_socket(fd_, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, left);
      continue;
    }
    // The verify result is looked at before the time-out and the general case, so that a rejected
    // certificate is reported as such and not as a plain handshake failure.
    const long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK) {
      return fail(TlsStatus::handshake_failed,
                  std::string("server certificate verify failed: ") + X509_verify_cert_error_string(verify));
    }
    if (left == 0) return fail(TlsStatus::handshake_failed, "TLS handshake timed out");
    std::string detail = openssl_errors();
    return fail(TlsStatus::handshake_failed, "TLS handshake failed" + (detail.empty() ? std::string() : ": " + detail));
  }
  // Belt and braces: SSL_VERIFY_PEER already ends the handshake on a bad chain or name.
  if (SSL_get_verify_result(ssl_) != X509_V_OK) return fail(TlsStatus::handshake_failed, "server certificate not verified");
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
  // Both variants return a counted reference, hence the X509_free() below; the certificate is
  // fetched just to prove that there was one.
  X509* peer = SSL_get1_peer_certificate(ssl_);
#else
  X509* peer = SSL_get_peer_certificate(ssl_);
#endif
  if (peer == nullptr) return fail(TlsStatus::handshake_failed, "server sent no certificate");
  X509_free(peer);
  return TlsStatus::success;
}

void OpenSslTransport::disconnect() {
  // The session goes before the socket because SSL_shutdown() still writes to it. SSL_set_fd()
  // leaves the descriptor's ownership here, so it needs its own close. Each handle is reset, which
  // makes a repeated call do nothing.
  if (ssl_ != nullptr) {
    SSL_shutdown(ssl_);  // one close_notify, never waits for the peer's
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
  ctx_ = nullptr;
}

int32_t OpenSslTransport::send(const uint8_t* data, size_t length) {
  if (ssl_ == nullptr) return -1;
  if (length == 0) return 0;
  // SSL_write() takes an int, so larger lengths are cut to INT32_MAX and the caller sends the rest
  // in another call.
  const int want = static_cast<int>(std::min<size_t>(length, INT32_MAX));
  const uint64_t deadline = steady_ms() + send_timeout_ms_;
  for (;;) {
    // SSL_get_error() also consults the thread's error queue, so a stale entry would turn a plain
    // "try again" into a failure.
    ERR_clear_error();
    const int n = SSL_write(ssl_, data, want);
    if (n > 0) return n;
    const int e = SSL_get_error(ssl_, n);
    const uint64_t now = steady_ms();
    if ((e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) && now < deadline) {
      wait_socket(fd_, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, static_cast<uint32_t>(deadline - now));
      continue;
    }
    // Still wanting the socket here means that the deadline passed, which is a retry for the
    // caller (0); other errors end the connection's use (-1).
    return e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ ? 0 : -1;
  }
}

int32_t OpenSslTransport::recv(uint8_t* data, size_t length) {
  if (ssl_ == nullptr) return -1;
  if (length == 0) return 0;
  const int want = static_cast<int>(std::min<size_t>(length, INT32_MAX));
  const uint64_t deadline = steady_ms() + recv_timeout_ms_;
  for (;;) {
    // Decrypted bytes already held by OpenSSL don't make the socket readable, so polling first
    // could wait out the time-out with data at hand. Once the deadline has passed, the poll just
    // looks without waiting.
    if (SSL_pending(ssl_) == 0) {
      const uint64_t now = steady_ms();
      if (!wait_socket(fd_, POLLIN, now >= deadline ? 0 : static_cast<uint32_t>(deadline - now))) return 0;
    }
    ERR_clear_error();
    const int n = SSL_read(ssl_, data, want);
    if (n > 0) return n;
    const int e = SSL_get_error(ssl_, n);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      // A record arrived only in part (or was a post-handshake message): wait for more.
      if (steady_ms() >= deadline) return 0;
      continue;
    }
    return -1;  // closed by the peer or failed
  }
}

bool OpenSslTransport::pending() const { return ssl_ != nullptr && SSL_pending(ssl_) > 0; }

bool OpenSslTransport::wait_readable(uint32_t timeout_ms) const {
  if (ssl_ == nullptr) return false;
  if (SSL_pending(ssl_) > 0) return true;
  return wait_socket(fd_, POLLIN, timeout_ms);
}

rokan::mqtt::TransportInterface OpenSslTransport::interface() {
  rokan::mqtt::TransportInterface t;
  t.context = this;
  t.send = [](void* c, const uint8_t* d, size_t n) { return static_cast<OpenSslTransport*>(c)->send(d, n); };
  t.recv = [](void* c, uint8_t* d, size_t n) { return static_cast<OpenSslTransport*>(c)->recv(d, n); };
  return t;
}

}  // namespace rokan::transport
