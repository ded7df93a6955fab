// A TCP stream against a loopback listener: everything sent arrives, a silent peer is a
// time-out (0), a peer that hangs up is -1, and nobody listening is a refused connect.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "rk_tcp_stream.h"

namespace {

// Runs a TcpStream against a real kernel socket on 127.0.0.1. A Listener binds and listens in its
// constructor, so a connect can complete from the backlog before accept_one is called. The first
// test reads on a second thread while the main thread sends; the other two need one thread only.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    // The zeroed address asks for port 0, so the kernel picks a free one and getsockname reads it
    // back.
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  uint16_t port() const { return port_; }
  int accept_one() { return ::accept(fd_, nullptr, nullptr); }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

TEST(TcpStream, LargeSendArrivesWholeAndPeerCloseEndsTheStream) {
  Listener l;
  std::string payload(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 31);
  std::string received;
  // send_all could stall on full socket buffers if nobody read the 3 MiB meanwhile. The main
  // thread looks at received only after join, so the two never touch it together.
  std::thread peer([&] {
    const int c = l.accept_one();
    char buf[65536];
    ssize_t n;
    while ((n = ::read(c, buf, sizeof buf)) > 0) received.append(buf, static_cast<size_t>(n));
    ::write(c, "ok", 2);
    ::close(c);
  });
  rk::net::TcpStream s;
  ASSERT_TRUE(s.connect("127.0.0.1", l.port(), 2000)) << s.last_error();
  ASSERT_TRUE(s.send_all(payload, 2000)) << s.last_error();
  // Closing gives the peer its end of file; without it the read loop, and so join, would not end.
  s.close();
  peer.join();
  EXPECT_EQ(received, payload);
  EXPECT_FALSE(s.send_all("x", 10));
}

TEST(TcpStream, SilentPeerIsATimeOutAndHangUpIsAnError) {
  Listener l;
  rk::net::TcpStream s;
  ASSERT_TRUE(s.connect("127.0.0.1", l.port(), 2000));
  const int c = l.accept_one();
  char buf[8];
  EXPECT_EQ(s.receive(buf, sizeof buf, 20), 0);
  ASSERT_EQ(::write(c, "abc", 3), 3);
  EXPECT_EQ(s.receive(buf, sizeof buf, 2000), 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  ::close(c);
  EXPECT_EQ(s.receive(buf, sizeof buf, 2000), -1);
}

TEST(TcpStream, NobodyListeningIsARefusedConnect) {
  uint16_t port;
  {
    Listener l;
    // The port was free a moment ago, and the listener closes at the end of this scope.
    port = l.port();
  }
  rk::net::TcpStream s;
  EXPECT_FALSE(s.connect("127.0.0.1", port, 2000));
  EXPECT_NE(s.last_error().find("cannot connect"), std::string::npos);
  EXPECT_FALSE(s.is_open());
}

}  // namespace
