/*
 * Provides the clock, the bounded wait and the bounded connect on which the transports build.
 * tcp_connect() resolves a name, tries its addresses in turn and hands back a non-blocking
 * descriptor that the caller must close, or -1 with a reason. wait_socket() does the waiting for
 * it, measured on the monotonic clock so that changes to the wall clock don't stretch or cut a
 * time-out.
 */
#include "socket_util.h"

#include "rk_clock.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace rokan::transport {

uint64_t steady_ms() { return static_cast<uint64_t>(rk::platform::io_monotonic_ms()); }

bool wait_socket(int fd, short events, uint32_t timeout_ms) {
  struct pollfd p {};
  p.fd = fd;
  p.events = events;
  const uint64_t deadline = steady_ms() + timeout_ms;
  for (;;) {
    const uint64_t now = steady_ms();
    // Recomputed on each round, so a signal doesn't restart the wait: 500 ms interrupted after 200
    // polls for 300 more.
    const int wait = now >= deadline ? 0 : static_cast<int>(deadline - now);
    const int r = ::poll(&p, 1, wait);
    // An error or hang-up counts as ready, so the caller's next socket call can fetch the actual
    // cause.
    if (r > 0) return (p.revents & (events | POLLERR | POLLHUP)) != 0;
    if (r == 0) return false;
    if (errno != EINTR) return false;
    if (wait == 0) return false;
  }
}

int tcp_connect(const std::string& host, uint16_t port, uint32_t timeout_ms, std::string* error) {
  struct addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  struct addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (gai != 0) {
    if (error) *error = "cannot resolve " + host + ": " + ::gai_strerror(gai);
    return -1;
  }
  // All addresses share one deadline: with 2000 ms, a first address that uses up 1500 leaves 500
  // for the second.
  const uint64_t deadline = steady_ms() + timeout_ms;
  int fd = -1;
  std::string last = "no address";
  for (auto* ai = list; ai != nullptr && fd < 0; ai = ai->ai_next) {
    int s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (s < 0) {
      last = std::strerror(errno);
      continue;
    }
    int r = ::connect(s, ai->ai_addr, ai->ai_addrlen);
    if (r != 0 && errno == EINPROGRESS) {
      const uint64_t now = steady_ms();
      const uint32_t left = now >= deadline ? 0 : static_cast<uint32_t>(deadline - now);
      if (wait_socket(s, POLLOUT, left)) {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
        // Writable just means that the attempt has ended; SO_ERROR tells whether it succeeded, and
        // goes into errno for the message below.
        r = err == 0 ? 0 : -1;
        if (err != 0) errno = err;
      } else {
        errno = ETIMEDOUT;
      }
    }
    if (r == 0) {
      int one = 1;
      ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      fd = s;
    } else {
      last = std::strerror(errno);
      ::close(s);
    }
  }
  ::freeaddrinfo(list);
  if (fd < 0 && error) *error = "cannot connect to " + host + ":" + service + ": " + last;
  return fd;
}

}  // namespace rokan::transport
