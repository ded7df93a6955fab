// Plain TCP transport for MQTT (tests and loopback brokers only; the camera uses TLS).
#pragma once

#include <cstdint>
#include <string>

#include "mqtt_transport.h"

namespace rokan::transport {

// Owns one socket descriptor and closes it on destruction. Copying is deleted because two owners
// would close the same descriptor, perhaps after the system had reused its number.
class TcpTransport {
 public:
  TcpTransport() = default;
  ~TcpTransport() { disconnect(); }
  TcpTransport(const TcpTransport&) = delete;
  TcpTransport& operator=(const TcpTransport&) = delete;

  bool connect(const std::string& host, uint16_t port, uint32_t timeout_ms);
  void disconnect();
  int32_t send(const uint8_t* data, size_t length);
  int32_t recv(uint8_t* data, size_t length);
  bool wait_readable(uint32_t timeout_ms) const;
  // Applies from the next send() or recv(); connect() takes its own time-out.
  void set_timeouts(uint32_t send_ms, uint32_t recv_ms) {
    send_timeout_ms_ = send_ms;
    recv_timeout_ms_ = recv_ms;
  }
  rokan::mqtt::TransportInterface interface();
  const std::string& last_error() const { return error_; }

 private:
  // Negative means not connected, which disconnect() restores.
  int fd_ = -1;
  uint32_t send_timeout_ms_ = 2000;
  uint32_t recv_timeout_ms_ = 2000;
  std::string error_;
};

}  // namespace rokan::transport
