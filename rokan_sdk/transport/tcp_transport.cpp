/*
 * Moves bytes over an unencrypted socket, waiting for readiness before each transfer. send() and
 * recv() return a positive count, 0 for "nothing moved, try again" and -1 for a connection that is
 * closed or broken. connect() must succeed first, as fd_ stays negative until then and both calls
 * return -1.
 */
#include "tcp_transport.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "socket_util.h"

namespace rokan::transport {

bool TcpTransport::connect(const std::string& host, uint16_t port, uint32_t timeout_ms) {
  disconnect();
  fd_ = tcp_connect(host, port, timeout_ms, &error_);
  return fd_ >= 0;
}

void TcpTransport::disconnect() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int32_t TcpTransport::send(const uint8_t* data, size_t length) {
  if (fd_ < 0) return -1;
  if (!wait_socket(fd_, POLLOUT, send_timeout_ms_)) return 0;
  // MSG_NOSIGNAL turns a vanished peer into an EPIPE error, and so into -1, where a plain send
  // would raise SIGPIPE and end the process.
  const ssize_t n = ::send(fd_, data, std::min<size_t>(length, INT32_MAX), MSG_NOSIGNAL);
  if (n >= 0) return static_cast<int32_t>(n);
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

int32_t TcpTransport::recv(uint8_t* data, size_t length) {
  if (fd_ < 0) return -1;
  if (!wait_socket(fd_, POLLIN, recv_timeout_ms_)) return 0;
  const ssize_t n = ::recv(fd_, data, std::min<size_t>(length, INT32_MAX), 0);
  if (n > 0) return static_cast<int32_t>(n);
  if (n == 0) return -1;  // the peer closed the connection
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

bool TcpTransport::wait_readable(uint32_t timeout_ms) const { return fd_ >= 0 && wait_socket(fd_, POLLIN, timeout_ms); }

rokan::mqtt::TransportInterface TcpTransport::interface() {
  rokan::mqtt::TransportInterface t;
  t.context = this;
  t.send = [](void* c, const uint8_t* d, size_t n) { return static_cast<TcpTransport*>(c)->send(d, n); };
  t.recv = [](void* c, uint8_t* d, size_t n) { return static_cast<TcpTransport*>(c)->recv(d, n); };
  return t;
}

}  // namespace rokan::transport
