// Plain TCP sockets with time limits, shared by the cloud transports and the HTTP edition's
// service links. The sockets are non-blocking; every wait is a poll() with a deadline, so no
// call blocks past its limit.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace rk::net {

// One address a name resolved to, ready for socket() and connect().
struct SocketAddress {
  int family = 0;
  int socktype = 0;
  int protocol = 0;
  sockaddr_storage addr{};
  socklen_t len = 0;
};
using AddressList = std::vector<SocketAddress>;

// Resolves host:port within timeout_ms. The system's lookup cannot be interrupted, so it
// runs on a helper thread of its own; a lookup that outlives the limit is abandoned (its
// thread finishes by itself and its answer is dropped). nullopt with a reason in *error.
std::optional<AddressList> resolve(const std::string& host, uint16_t port, uint32_t timeout_ms, std::string* error);

// The lookup behind resolve() (getaddrinfo by default); tests put a slow or failing one in.
using Resolver = std::function<std::optional<AddressList>(const std::string& host, uint16_t port, std::string* error)>;
void set_resolver(Resolver r);  // empty: back to getaddrinfo

// Connects to the first of the addresses that answers, within timeout_ms. Returns the
// non-blocking socket, or -1 with a reason in *error.
int tcp_connect(const AddressList& addresses, uint32_t timeout_ms, std::string* error);
// Resolves (within the same time limit) and connects.
int tcp_connect(const std::string& host, uint16_t port, uint32_t timeout_ms, std::string* error);

// Waits until the socket is readable (events = POLLIN) or writable (POLLOUT); true when
// ready, false on time-out or error. timeout_ms 0 checks without waiting.
bool wait_socket(int fd, short events, uint32_t timeout_ms);

// Milliseconds on the real monotonic clock: socket deadlines are real time by nature.
uint64_t steady_ms();

}  // namespace rk::net
