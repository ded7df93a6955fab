/*
 * Resolves host names and opens TCP connections, each within a time limit in milliseconds. The
 * host-name form of tcp_connect resolves first and passes the time left to the address-list form,
 * which tries the addresses in order until one connects. Lookups run on a detached thread because
 * getaddrinfo has no time-out of its own; connects use non-blocking sockets and poll. Failures
 * return nullopt or -1, with a text if the caller passed an error string. A returned descriptor
 * stays non-blocking and belongs to the caller.
 */
#include "rk_socket.h"

#include "rk_clock.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace rk::net {

uint64_t steady_ms() { return static_cast<uint64_t>(rk::platform::io_monotonic_ms()); }

bool wait_socket(int fd, short events, uint32_t timeout_ms) {
  struct pollfd p {};
  p.fd = fd;
  p.events = events;
  // Fixed once before the loop, so a poll interrupted by a signal resumes with the remaining time
  // instead of starting the full wait again.
  const uint64_t deadline = steady_ms() + timeout_ms;
  for (;;) {
    const uint64_t now = steady_ms();
    const int wait = now >= deadline ? 0 : static_cast<int>(deadline - now);
    const int r = ::poll(&p, 1, wait);
    // poll reports POLLERR and POLLHUP even when not asked for. They count as ready, so true means
    // "go and look at the socket", not that it is healthy.
    if (r > 0) return (p.revents & (events | POLLERR | POLLHUP)) != 0;
    if (r == 0) return false;
    if (errno != EINTR) return false;
    if (wait == 0) return false;
  }
}

namespace {

std::optional<AddressList> system_lookup(const std::string& host, uint16_t port, std::string* error) {
  struct addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  struct addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (gai != 0) {
    if (error) *error = "cannot resolve " + host + ": " + ::gai_strerror(gai);
    return std::nullopt;
  }
  AddressList out;
  for (auto* ai = list; ai != nullptr; ai = ai->ai_next) {
    // Keeps the memcpy below within the fixed-size address field.
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress a;
    a.family = ai->ai_family;
    a.socktype = ai->ai_socktype;
    a.protocol = ai->ai_protocol;
    std::memcpy(&a.addr, ai->ai_addr, ai->ai_addrlen);
    a.len = ai->ai_addrlen;
    out.push_back(a);
  }
  ::freeaddrinfo(list);
  return out;
}

std::mutex g_resolver_mu;
// Empty means system_lookup is used; passing an empty Resolver to set_resolver restores that.
Resolver g_resolver;

// What a lookup thread and its caller share; whoever leaves last frees it.
struct Lookup {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<AddressList> result;
  std::string error;
};

}  // namespace

void set_resolver(Resolver r) {
  std::lock_guard<std::mutex> l(g_resolver_mu);
  g_resolver = std::move(r);
}

std::optional<AddressList> resolve(const std::string& host, uint16_t port, uint32_t timeout_ms, std::string* error) {
  Resolver lookup;
  {
    std::lock_guard<std::mutex> l(g_resolver_mu);
    // Copied under the lock and called outside it, so a slow lookup never blocks set_resolver.
    lookup = g_resolver ? g_resolver : Resolver(system_lookup);
  }
  auto shared = std::make_shared<Lookup>();
  try {
    // Everything is captured by value because the thread can outlive this call: after a time-out
    // the caller is gone, and the late result goes into the shared record, which is then freed.
    std::thread([shared, lookup, host, port] {
      std::string why;
      // Runs before the mutex is taken; holding it here would keep the caller from waking at its
      // time-out.
      auto r = lookup(host, port, &why);
      std::lock_guard<std::mutex> l(shared->mu);
      shared->result = std::move(r);
      shared->error = std::move(why);
      shared->done = true;
      shared->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    if (error) *error = "cannot resolve " + host + ": no thread for the lookup";
    return std::nullopt;
  }
  std::unique_lock<std::mutex> l(shared->mu);
  // The predicate covers an answer that came before the wait began, as well as spurious wake-ups.
  if (!shared->cv.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] { return shared->done; })) {
    if (error) *error = "cannot resolve " + host + ": no answer within " + std::to_string(timeout_ms) + " ms";
    return std::nullopt;
  }
  if (!shared->result || shared->result->empty()) {
    if (error) *error = shared->error.empty() ? "cannot resolve " + host + ": no address" : shared->error;
    return std::nullopt;
  }
  return shared->result;
}

int tcp_connect(const AddressList& addresses, uint32_t timeout_ms, std::string* error) {
  // One deadline covers the whole list. With 3000 ms and a first address that fails after 2000,
  // the second gets 1000; once the time is used up, later addresses are still tried, but with a
  // wait of 0.
  const uint64_t deadline = steady_ms() + timeout_ms;
  int fd = -1;
  std::string last = "no address";
  for (const auto& ai : addresses) {
    if (fd >= 0) break;
    int s = ::socket(ai.family, ai.socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.protocol);
    if (s < 0) {
      last = std::strerror(errno);
      continue;
    }
    int r = ::connect(s, reinterpret_cast<const sockaddr*>(&ai.addr), ai.len);
    if (r != 0 && errno == EINPROGRESS) {
      const uint64_t now = steady_ms();
      const uint32_t left = now >= deadline ? 0 : static_cast<uint32_t>(deadline - now);
      if (wait_socket(s, POLLOUT, left)) {
        // Becoming writable only says that the attempt has ended. SO_ERROR tells how, and its code
        // goes into errno so that the failure branch below can read every case the same way.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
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
      // The text is taken before close, which may change errno.
      last = std::strerror(errno);
      ::close(s);
    }
  }
  if (fd < 0 && error) *error = "cannot connect: " + last;
  return fd;
}

int tcp_connect(const std::string& host, uint16_t port, uint32_t timeout_ms, std::string* error) {
  const uint64_t start = steady_ms();
  auto addresses = resolve(host, port, timeout_ms, error);
  if (!addresses) return -1;
  const uint64_t used = steady_ms() - start;
  // The comparison keeps the unsigned subtraction from wrapping when the lookup overran. With 5000
  // ms allowed and 1200 used, 3800 remain for connecting.
  const int fd = tcp_connect(*addresses, used >= timeout_ms ? 0 : static_cast<uint32_t>(timeout_ms - used), error);
  if (fd < 0 && error) *error = "cannot connect to " + host + ":" + std::to_string(port) + ": " + *error;
  return fd;
}

}  // namespace rk::net
