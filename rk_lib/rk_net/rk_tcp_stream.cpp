/*
 * Moves bytes over one non-blocking TCP socket, waiting with a time limit before the first attempt
 * at each transfer. A successful connect must come first, and the descriptor is -1 whenever there
 * is no connection. Neither a failed send nor a failed receive closes the socket, so the caller
 * decides when to drop it.
 */
#include "rk_tcp_stream.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "rk_socket.h"

namespace rk::net {

// Leaving -1 in the source keeps its destructor from closing the descriptor that now belongs here.
TcpStream::TcpStream(TcpStream&& other) noexcept : fd_(std::exchange(other.fd_, -1)), error_(std::move(other.error_)) {}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    error_ = std::move(other.error_);
  }
  return *this;
}

bool TcpStream::connect(const std::string& host, uint16_t port, uint32_t timeout_ms) {
  close();
  error_.clear();
  fd_ = tcp_connect(host, port, timeout_ms, &error_);
  return fd_ >= 0;
}

bool TcpStream::send_all(const void* data, size_t length, uint32_t timeout_ms) {
  if (fd_ < 0) {
    error_ = "not connected";
    return false;
  }
  const auto* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    if (!wait_socket(fd_, POLLOUT, timeout_ms)) {
      error_ = "send: no room within " + std::to_string(timeout_ms) + " ms";
      return false;
    }
    // MSG_NOSIGNAL turns a write to a vanished peer into EPIPE instead of a SIGPIPE that would end
    // the process.
    const ssize_t n = ::send(fd_, p, length, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      error_ = std::string("send: ") + std::strerror(errno);
      return false;
    }
    // The kernel may take only part of the data, so the rest goes round again with a fresh wait.
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

ssize_t TcpStream::receive(void* buffer, size_t capacity, uint32_t timeout_ms) {
  if (fd_ < 0) return -1;
  if (capacity == 0) return 0;
  if (!wait_socket(fd_, POLLIN, timeout_ms)) return 0;
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, capacity, 0);
    if (n > 0) return n;
    if (n == 0) {
      error_ = "closed by the peer";
      return -1;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    error_ = std::string("receive: ") + std::strerror(errno);
    return -1;
  }
}

void TcpStream::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace rk::net
