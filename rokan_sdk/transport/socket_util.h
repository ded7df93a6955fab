// Plain TCP sockets with time limits, shared by the TCP and TLS transports. The sockets are
// non-blocking; every wait is a poll() with a deadline, so no call blocks past its limit.
#pragma once

#include <cstdint>
#include <string>

namespace rokan::transport {

// Connects to host:port (every address the name resolves to, in order) within timeout_ms.
// Returns the non-blocking socket, or -1 with a reason in *error.
int tcp_connect(const std::string& host, uint16_t port, uint32_t timeout_ms, std::string* error);

// Waits until the socket is readable (events = POLLIN) or writable (POLLOUT); true when
// ready, false on time-out or error. timeout_ms 0 checks without waiting.
bool wait_socket(int fd, short events, uint32_t timeout_ms);

// Milliseconds on the real monotonic clock: socket deadlines are real time by nature.
uint64_t steady_ms();

}  // namespace rokan::transport
