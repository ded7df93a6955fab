// TLS transport over mbed TLS whose client key stays in a PKCS #11 token: the certificate
// is read from the token by label, every signature of the handshake is made by the token
// (C_Sign: RSA PKCS #1 v1.5 over a DigestInfo, or ECDSA P-256). The server is verified as
// by the OpenSSL transport: chain to the root CA and the expected host name (mbed TLS
// matches names only: connect to an address, verify a name). Same two-function shape.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mqtt_transport.h"
#include "openssl_transport.h"  // TlsStatus
#include "rokan_pkcs11.h"

namespace rokan::transport {

struct Pkcs11TlsParams {
  std::string host;
  uint16_t port = 8883;
  std::string verify_name;    // name the server certificate must carry; empty = host
  std::string root_ca_path;   // real path
  CK_FUNCTION_LIST_PTR pkcs11 = nullptr;
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  std::string certificate_label;
  std::string key_label;
  uint32_t connect_timeout_ms = 2000;
  uint32_t send_timeout_ms = 2000;
  uint32_t recv_timeout_ms = 2000;
};

class MbedTlsPkcs11Transport {
 public:
  MbedTlsPkcs11Transport();
  ~MbedTlsPkcs11Transport();
  MbedTlsPkcs11Transport(const MbedTlsPkcs11Transport&) = delete;
  MbedTlsPkcs11Transport& operator=(const MbedTlsPkcs11Transport&) = delete;

  TlsStatus connect(const Pkcs11TlsParams& params);
  void disconnect();
  bool connected() const;

  int32_t send(const uint8_t* data, size_t length);
  int32_t recv(uint8_t* data, size_t length);
  void set_recv_timeout(uint32_t ms);
  rokan::mqtt::TransportInterface interface();
  const std::string& last_error() const;

  struct State;  // mbed TLS contexts (kept out of this header)

 private:
  std::unique_ptr<State> s_;
};

}  // namespace rokan::transport
