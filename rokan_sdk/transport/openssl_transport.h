// TLS transport over OpenSSL with mutual authentication: the server certificate must chain
// to the given root CA and match the expected host name (or IP address); the device
// certificate and key prove who we are. SNI is sent for host names. Every call is bounded
// by the connect, send and receive time-outs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mqtt_transport.h"
#include "socket_util.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace rokan::transport {

struct TlsParams {
  std::string host;             // where to connect
  uint16_t port = 8883;
  std::string verify_name;      // name the certificate must carry; empty = host
  std::string root_ca_path;     // real paths (callers resolve board paths)
  std::string cert_path;
  std::string key_path;
  // Addresses of host looked up beforehand (see resolve()); without them connect() looks the
  // name up itself, within the connect time-out.
  std::optional<AddressList> addresses;
  uint32_t connect_timeout_ms = 2000;
  uint32_t send_timeout_ms = 2000;
  uint32_t recv_timeout_ms = 2000;
};

enum class TlsStatus {
  success,
  bad_parameter,
  invalid_credentials,  // a missing or unreadable CA, certificate or key, or a key that does not match
  connect_failed,       // name resolution or TCP
  handshake_failed,     // includes a server certificate that does not verify
};
const char* tls_status_text(TlsStatus s);

class OpenSslTransport {
 public:
  OpenSslTransport() = default;
  ~OpenSslTransport() { disconnect(); }
  OpenSslTransport(const OpenSslTransport&) = delete;
  OpenSslTransport& operator=(const OpenSslTransport&) = delete;

  TlsStatus connect(const TlsParams& params);
  // Sends close_notify (best effort) and closes the socket.
  void disconnect();
  bool connected() const { return ssl_ != nullptr; }

  int32_t send(const uint8_t* data, size_t length);
  int32_t recv(uint8_t* data, size_t length);
  // True when decrypted bytes are buffered or the socket is readable within timeout_ms.
  bool wait_readable(uint32_t timeout_ms) const;
  // Decrypted bytes already buffered inside OpenSSL (a poll on the socket would miss them).
  bool pending() const;
  int socket_fd() const { return fd_; }
  void set_recv_timeout(uint32_t ms) { recv_timeout_ms_ = ms; }
  void set_send_timeout(uint32_t ms) { send_timeout_ms_ = ms; }
  rokan::mqtt::TransportInterface interface();

  // Why the last connect failed, in words fit for a person ("server certificate verify
  // failed: Hostname mismatch").
  const std::string& last_error() const { return error_; }

 private:
  TlsStatus fail(TlsStatus s, std::string why);

  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  uint32_t send_timeout_ms_ = 2000;
  uint32_t recv_timeout_ms_ = 2000;
  std::string error_;
};

}  // namespace rokan::transport
