// One TCP connection with a time limit on every call: the HTTP edition's device service,
// alive notice, object-store and download links all speak through it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace rk::net {

class TcpStream {
 public:
  TcpStream() = default;
  ~TcpStream() { close(); }
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;
  TcpStream(TcpStream&& other) noexcept;
  TcpStream& operator=(TcpStream&& other) noexcept;

  // Resolves and connects within timeout_ms; false with a reason in last_error().
  bool connect(const std::string& host, uint16_t port, uint32_t timeout_ms);
  // Sends every byte, each wait for room limited to timeout_ms; false on error or time-out.
  bool send_all(const void* data, size_t length, uint32_t timeout_ms);
  bool send_all(const std::string& text, uint32_t timeout_ms) { return send_all(text.data(), text.size(), timeout_ms); }
  // Waits up to timeout_ms for data: the byte count, 0 on time-out, -1 once the peer has
  // closed the connection or on error.
  ssize_t receive(void* buffer, size_t capacity, uint32_t timeout_ms);
  void close();
  bool is_open() const { return fd_ >= 0; }
  const std::string& last_error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

}  // namespace rk::net
