// Both transports of the device service: the module's TCP link against a scripted module on
// the virtual clock (what goes out, the bytes after the send prompt, the reuse of a live link,
// the refusals), and the socket reader against a real loopback peer that answers in pieces.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "rk_4g_internal.h"
#include "rk_acm_transport.h"
#include "rk_clock.h"
#include "rk_log.h"
#include "rk_log_hooks.h"
#include "rk_test_at_module.h"
#include "rk_test_board.h"

namespace {


// The shared scripted module (rk_test_at_module.h) with the module's send: the bytes after
// the QISEND prompt are collected and answered with `after_send`.
class LinkModule : public rk::test::ScriptedAtModule {
 public:
  // Bytes from successive sends are appended and not cleared in between, so a test that checks the
  // size must send once.
  std::string raw;
  std::string after_send = "SEND OK";  // what the module says once the data went out

  LinkModule() {
    // The hook captures `this`, so the module must stay where it was built. For a command other
    // than AT+QISEND= it returns nullopt and takes no raw bytes.
    raw_after = [this](const std::string& cmd, const Reads&) -> std::optional<RawIntake> {
      if (cmd.rfind("AT+QISEND=", 0) != 0) return std::nullopt;
      return RawIntake{0, [this](const std::string& bytes) { raw.append(bytes); },
                       [this](const std::string&) { return "\r\n" + after_send + "\r\n"; }};
    };
  }
  // Answers of successive sends of one command line (the last one repeats).
  void script(const std::string& cmd, std::vector<std::string> bodies) {
    std::vector<Reads> turns;
    // Each body becomes a turn with a single read, so a final result and the URC behind it arrive
    // together.
    for (auto& b : bodies) turns.push_back({std::move(b)});
    exact_turns(cmd, std::move(turns));
  }
};

class LinkTest : public rk::test::BoardRootTest {
 protected:
  void SetUp() override {
    // The installed pointer refers to a fixture member; TearDown puts nullptr back before that
    // member is destroyed.
    rk::http_modem::install_at_io(&module);
    rk_acm_records_reset();
    task.customerParam = &param;
    task.statisticsParam = &stats;
    // The model text decides the connection number: with this one the commands carry 8, with an
    // EG915G they carry 7.
    std::strcpy(stats.ModuleVersion, "EG91EXGAR08A05M1G");
    std::strcpy(stats.ApnGPRS, "hologram");
    std::strcpy(stats.ApnUsername, "cam");
    std::strcpy(stats.ApnPassword, "apn-s3cret");
    std::strcpy(stats.AliveIp, "10.2.3.4");
    rk_acm_session_get()->alivePort = 9000;
    rk::log::reset_for_tests();
    // The password test looks for the masked command line on the console, so the level has to let
    // the debug lines through.
    rk_log_level_set(RK_LOG_DEBUG);
    rk::log::set_console_writer([this](std::string_view t) { console += t; });
  }
  void TearDown() override {
    rk::http_modem::install_at_io(nullptr);
    rk::log::set_console_writer(nullptr);
  }

  // Declared before `scoped`, which refers to it, so the clock is built first and destroyed last.
  rk::platform::VirtualClock vclock;
  rk::platform::ScopedClock scoped{vclock};
  LinkModule module;
  RkHttpCustomerParam param{};
  RkHttpStatistics stats{};
  RkNetTask task{};
  std::string console;
};

TEST_F(LinkTest, OpenSetsUpTheContextAndTheSocketWithoutShowingThePassword) {
  // The OK only accepts the command; the result is the URC after it, connection 8 with error 0.
  module.script("AT+QIOPEN=8,8,\"TCP\",\"10.2.3.4\",9000,0,1", {"OK\r\n\r\n+QIOPEN: 8,0"});
  ASSERT_EQ(rk_4G_acm_tcp_server_open(&task), 0);
  // The whole vector is compared, so order and number of commands both count: the old socket and
  // context are taken down before the context is set, activated and used for the open.
  const std::vector<std::string> want = {"AT+QISTATE=0,8", "AT+QICLOSE=8,1", "AT+QIDEACT=8",
                                         "AT+QICSGP=8,1,\"hologram\",\"cam\",\"apn-s3cret\",1", "AT+QIACT=8",
                                         "AT+QICFG=\"tcp/keepalive\",1,10,25,3",
                                         "AT+QIOPEN=8,8,\"TCP\",\"10.2.3.4\",9000,0,1"};
  EXPECT_EQ(module.written, want);
  // The password does go out to the module, as the list above shows; only its copy in the log is
  // replaced by ***.
  EXPECT_EQ(console.find("apn-s3cret"), std::string::npos);
  EXPECT_NE(console.find("AT+QICSGP=8,1,\"hologram\",\"cam\",\"***\",1"), std::string::npos);
}

TEST_F(LinkTest, AConnectedLinkIsReusedWithoutANewOpen) {
  // The reply names the same address and port as the fixture and, after the two ports, state 2
  // (connected).
  module.script("AT+QISTATE=0,8", {"+QISTATE: 8,\"TCP\",\"10.2.3.4\",9000,5001,2,8,0,1,\"usbat\"\r\n\r\nOK"});
  // Data already waiting on the live link is fetched during the open and left in the task's
  // scratch buffer.
  module.script("AT+QIRD=8,228", {"+QIRD: 3\r\nabc\r\n\r\nOK"});
  ASSERT_EQ(rk_4G_acm_tcp_server_open(&task), 0);
  EXPECT_EQ(module.count("AT+QIOPEN"), 0);
  EXPECT_EQ(module.count("AT+QICSGP"), 0);
  EXPECT_NE(std::string(task.scratch).find("abc"), std::string::npos);
}

struct OpenFailCase {
  const char* name;
  // Runs after SetUp, so it can either script a failing answer or overwrite a setting SetUp has
  // filled in.
  std::function<void(LinkModule&, RkHttpStatistics&)> arrange;
  int rc;
  // Tells a failure before the socket open (0) from one after a single try or after repeated
  // tries.
  int qiopen_sent;
};
// LinkTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class LinkOpenFailTest : public LinkTest, public ::testing::WithParamInterface<OpenFailCase> {};
TEST_P(LinkOpenFailTest, EndsWithItsCode) {
  GetParam().arrange(module, stats);
  EXPECT_EQ(rk_4G_acm_tcp_server_open(&task), GetParam().rc);
  EXPECT_EQ(module.count("AT+QIOPEN"), GetParam().qiopen_sent);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkOpenFailTest,
    ::testing::Values(
        OpenFailCase{"refused_three_times",
                     [](LinkModule& m, RkHttpStatistics&) {
                       // The last scripted answer repeats, so this one refusal serves all three
                       // attempts.
                       m.script("AT+QIOPEN=8,8,\"TCP\",\"10.2.3.4\",9000,0,1", {"OK\r\n\r\n+QIOPEN: 8,566"});
                     },
                     kAcmLinkReconnectFailed, 3},
        OpenFailCase{"pdp_error",
                     [](LinkModule& m, RkHttpStatistics&) { m.script("AT+QIACT=8", {"ERROR"}); },
                     kAcmLinkPdpFailed, 0},
        OpenFailCase{"context_error",
                     [](LinkModule& m, RkHttpStatistics&) {
                       m.script("AT+QICSGP=8,1,\"hologram\",\"cam\",\"apn-s3cret\",1", {"ERROR"});
                     },
                     kAcmLinkContextError, 0},
        OpenFailCase{"alive_with_quote",
                     [](LinkModule&, RkHttpStatistics& s) { std::strcpy(s.AliveIp, "1.2.3.4\",1,0\r\nAT+X"); }, -1, 0},
        OpenFailCase{"apn_with_quote",
                     [](LinkModule&, RkHttpStatistics& s) { std::strcpy(s.ApnPassword, "a\",\"b"); },
                     kAcmLinkContextError, 0},
        OpenFailCase{"closed_by_peer",
                     [](LinkModule& m, RkHttpStatistics&) {
                       // A "closed" URC in place of the open result ends the attempt at once: one
                       // QIOPEN, where a refusal leads to three.
                       m.script("AT+QIOPEN=8,8,\"TCP\",\"10.2.3.4\",9000,0,1", {"OK\r\n\r\n+QIURC: \"closed\",8"});
                     },
                     kAcmLinkClosed, 1}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(LinkTest, Eg915gUsesConnectionSeven) {
  std::strcpy(stats.ModuleVersion, "EG915GEUGDR01A02M08");
  // Both numbers in the command change to 7, and the URC must carry the same connection number.
  module.script("AT+QIOPEN=7,7,\"TCP\",\"10.2.3.4\",9000,0,1", {"OK\r\n\r\n+QIOPEN: 7,0"});
  EXPECT_EQ(rk_4G_acm_tcp_server_open(&task), 0);
}

TEST_F(LinkTest, NoticeSendAnnouncesThirtyBytesAndWritesTheFrameWithCtrlZ) {
  RkAcmPacket packet{};
  // Every byte is distinct, 0xA0 to 0xC0, so a shifted or shortened copy shows up.
  for (int i = 0; i < 33; ++i) packet.data[i] = static_cast<char>(0xA0 + i);
  packet.length = 33;
  // The "> " prompt hands over to the raw intake, which collects the frame.
  module.script("AT+QISEND=8,30", {"> "});
  ASSERT_EQ(rk_4G_acm_tcp_server_transferdata(&packet, &task, 0), 0);
  EXPECT_EQ(module.count("AT+QISEND=8,30"), 1);
  // Of 33 packet bytes 30 are announced and 31 written. In a real notice the byte at index 30 is
  // the 0x1A (Ctrl-Z), and the last two, 0x0D and 0x00, stay behind.
  ASSERT_EQ(module.raw.size(), 31u);
  // The cast matters where char is signed: 0xA0 would otherwise compare as -96.
  for (int i = 0; i < 31; ++i) EXPECT_EQ(static_cast<uint8_t>(module.raw[i]), 0xA0 + i) << i;
  // The answer copied back is only what the read brought, the rest of the packet zeroed.
  EXPECT_NE(std::string(packet.data).find("SEND OK"), std::string::npos);
  EXPECT_EQ(packet.data[sizeof packet.data - 1], '\0');
}

struct ReplyCase {
  const char* name;
  std::string after_send;
  std::vector<std::string> qird;  // answers to AT+QIRD, in turn
  int rc;
  // Compared only when rc is 0; the failing cases leave it empty.
  const char* data;
  int qird_sent;
};
class LinkReplyTest : public LinkTest, public ::testing::WithParamInterface<ReplyCase> {};
TEST_P(LinkReplyTest, ReadsTheReply) {
  RkAcmPacket packet{};
  packet.length = 33;
  module.script("AT+QISEND=8,30", {"> "});
  // The intake reads `after_send` only when the data has gone out, so setting it here still takes
  // effect.
  module.after_send = GetParam().after_send;
  module.script("AT+QIRD=8,228", {GetParam().qird.begin(), GetParam().qird.end()});
  // With 1 as the last argument the packet comes back holding the payload of the QIRD answer,
  // without its header line and OK.
  EXPECT_EQ(rk_4G_acm_tcp_server_transferdata(&packet, &task, 1), GetParam().rc);
  if (GetParam().rc == 0) {
    EXPECT_STREQ(packet.data, GetParam().data);
  }
  EXPECT_EQ(module.count("AT+QIRD"), GetParam().qird_sent);
}
// A "+QIRD: 0" means nothing has come yet and leads to another read: two empty answers and then
// "hi" make 3. If the empty answer keeps repeating, the link is given up after 6 reads. A "closed"
// URC behind SEND OK ends it with no read at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkReplyTest,
    ::testing::Values(ReplyCase{"after_notice", "SEND OK\r\n\r\n+QIURC: \"recv\",8", {"+QIRD: 5\r\nhello\r\n\r\nOK"}, 0, "hello", 1},
                      ReplyCase{"asked_until_it_came", "SEND OK", {"+QIRD: 0\r\n\r\nOK", "+QIRD: 0\r\n\r\nOK", "+QIRD: 2\r\nhi\r\n\r\nOK"}, 0, "hi", 3},
                      ReplyCase{"never_came", "SEND OK", {"+QIRD: 0\r\n\r\nOK"}, kAcmLinkClosed, "", 6},
                      ReplyCase{"closed", "SEND OK\r\n\r\n+QIURC: \"closed\",8", {"+QIRD: 0\r\n\r\nOK"}, kAcmLinkClosed, "", 0}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- the socket reader ----

class Peer {
 public:
  explicit Peer(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the kernel picks a free one; getsockname then reads it back for the
    // client.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 1);
    // Started after listen, so a client can connect as soon as the constructor returns, even if
    // accept has not run yet.
    thread_ = std::thread([this] {
      // Blocks until a client connects, and the destructor's join waits for that too, so each test
      // has to connect.
      const int c = ::accept(fd_, nullptr, nullptr);
      for (const auto& p : pieces_) {
        ::send(c, p.data(), p.size(), MSG_NOSIGNAL);
        // The pause keeps the pieces from merging into one read on the other side.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ::close(c);
    });
  }
  ~Peer() {
    // Join comes before the close because the thread still uses the listening socket in accept.
    thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  std::vector<std::string> pieces_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

TEST(AcmSocket, AnswerInPiecesIsReadWhole) {
  const std::string body = "{\"errCode\":0,\"data\":{\"x\":\"" + std::string(1500, 'y') + "\"}}";
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  // The first cut falls inside the status line, after "HTTP/1.1 2"; the second piece ends the
  // headers and brings 700 body bytes, the third the remaining 829.
  Peer peer({head.substr(0, 10), head.substr(10) + body.substr(0, 700), body.substr(700)});
  rk::net::TcpStream s;
  ASSERT_TRUE(s.connect("127.0.0.1", peer.port(), 2000));
  char buf[4096];
  const ssize_t n = rk::acm::receive_answer(s, buf, sizeof buf, 2000);
  // The clamp turns a -1 into an empty string; cast directly to size_t it would be a huge length.
  EXPECT_EQ(std::string(buf, static_cast<size_t>(std::max<ssize_t>(n, 0))), head + body);
}

TEST(AcmSocket, AnswerLongerThanTheBufferIsRefused) {
  const std::string body(5000, 'z');
  Peer peer({"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + body});
  rk::net::TcpStream s;
  ASSERT_TRUE(s.connect("127.0.0.1", peer.port(), 2000));
  char buf[4096];
  // 5000 body bytes cannot fit in 4096, and the result is -1, not a shortened answer.
  EXPECT_EQ(rk::acm::receive_answer(s, buf, sizeof buf, 2000), -1);
}

struct EndpointCase {
  const char* text;
  bool ok;
  const char* host;
  uint16_t port;
};
class EndpointTest : public ::testing::TestWithParam<EndpointCase> {};
TEST_P(EndpointTest, Parses) {
  const auto e = rk::acm::endpoint_of(GetParam().text, 80);
  // Must stop here on a mismatch; for a refused text there is no endpoint to compare.
  ASSERT_EQ(e.has_value(), GetParam().ok);
  if (e) {
    EXPECT_EQ(e->host, GetParam().host);
    EXPECT_EQ(e->port, GetParam().port);
  }
}
// Scheme and path are dropped, and 80 is the default when no port is given. Ports 0 and 70000 lie
// outside 1 to 65535; cut to 16 bits, 70000 would pass as 4464.
INSTANTIATE_TEST_SUITE_P(Cases, EndpointTest,
                         ::testing::Values(EndpointCase{"http://svc.example/AcmService", true, "svc.example", 80},
                                           EndpointCase{"https://10.0.0.1:8080/x", true, "10.0.0.1", 8080},
                                           EndpointCase{"svc.example:0", false, "", 0},
                                           EndpointCase{"svc.example:70000", false, "", 0},
                                           EndpointCase{"bad host", false, "", 0}, EndpointCase{"", false, "", 0}));

}  // namespace
