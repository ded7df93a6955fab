// The device-service operations against a small HTTP peer on loopback: the address lookup
// and a redirect before the log-in, the commands of the answer record (card format, reset,
// sync) with what they ask of other components, and the requested files found on the card.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rk_acm_service.h"
#include "rk_acm_settings.h"
#include "rk_acm_transport.h"
#include "rk_base64.h"
#include "rk_clock.h"
#include "rk_test_board.h"

namespace {

// Answers each request on any connection with the next canned body (the last one repeats)
// and keeps the request lines.
class HttpPeer {
 public:
  // Binding to port 0 lets the kernel pick a free port, which getsockname reads back for port().
  // The socket listens before the constructor returns, so a client may connect even if the thread
  // has not yet reached accept.
  explicit HttpPeer(std::vector<std::string> bodies) : bodies_(std::move(bodies)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 4);
    thread_ = std::thread([this] { serve(); });
  }
  // The serving thread can be blocked in recv or in accept, so stop_ is set first and then both
  // sockets are shut down to wake it; without that, join would hang. With no client so far,
  // client_ is -1 and its shutdown merely fails.
  ~HttpPeer() {
    stop_ = true;
    ::shutdown(client_.load(), SHUT_RDWR);  // a connection the camera keeps open
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  uint16_t port() const { return port_; }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  // Serves one connection at a time. The inner loop answers as many requests as the client sends
  // on it, and a new accept follows only when that connection ends.
  void serve() {
    while (!stop_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      client_ = c;
      std::string in;
      char buf[4096];
      while (true) {
        const size_t head = in.find("\r\n\r\n");
        if (head != std::string::npos) {
          size_t length = 0;
          // The search is case-sensitive and 16 is the length of "Content-Length: ". A match at or
          // after the end of the head belongs to the body and is ignored; with no header the body
          // length stays 0.
          if (const size_t at = in.find("Content-Length: "); at != std::string::npos && at < head)
            length = std::stoul(in.substr(at + 16));
          // A request is complete once the head, its 4-byte blank line and the body are in the
          // buffer: with head at 100 and a length of 20, that is 124 bytes. Until then control
          // falls through to recv.
          if (in.size() >= head + 4 + length) {
            {
              std::lock_guard lock(mu_);
              // The line is stored before the reply goes out, so a test that has its reply already
              // finds the request in lines().
              lines_.push_back(in.substr(0, in.find("\r\n")));
              ++served_;
            }
            in.erase(0, head + 4 + length);
            // With one body, requests 1, 2 and 3 all give index 0. The list must hold at least one
            // body, or size() - 1 wraps around.
            const std::string& body = bodies_[std::min(served_ - 1, bodies_.size() - 1)];
            const std::string out =
                "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
            ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
            // Looks at the buffer again before reading, because the bytes left after the erase may
            // already hold the next request.
            continue;
          }
        }
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
      }
      ::close(c);
    }
  }

  std::vector<std::string> bodies_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> client_{-1};
  std::mutex mu_;
  std::vector<std::string> lines_;
  size_t served_ = 0;
};

const std::string kSyncOk = R"({"code":200,"errCode":0,"msg":"ok","data":{}})";

class ServiceTest : public rk::test::BoardRootTest {
 protected:
  void SetUp() override {
    // The session and the log-in answer are reached through free functions and outlive the
    // fixture, so each test starts by resetting them.
    rk_acm_records_reset();
    task.customerParam = &param;
    task.statisticsParam = &stats;
    std::strcpy(stats.IMEI, "866123045678901");
    std::strcpy(stats.SimID, "8901");
    std::strcpy(stats.WebIP, "127.0.0.1");
    rk::acm::ServiceHooks& h = rk::acm::service_hooks();
    h = {};
    h.format_card = [this] { calls.push_back("format"); };
    // Reads the member at the time of the call, so a test can still change sd_state after SetUp.
    h.sd_state = [this] { return sd_state; };
    h.reset_all_params = [this] {
      calls.push_back("reset");
      return 0;
    };
    h.save_params = [this] {
      calls.push_back("save");
      return 0;
    };
    h.poweroff = [this](int type) { calls.push_back("poweroff " + std::to_string(type)); };
    h.upload = [this](const std::string& remote, const std::string& path) {
      calls.push_back("upload " + remote + " " + path);
      return 0;
    };
  }
  // The hooks capture this fixture, so they are cleared before it is destroyed.
  void TearDown() override {
    rk_usbnet_server_acm_close();
    rk::acm::service_hooks() = {};
  }
  // Writes the peer's address straight into the session, which lets a test talk to the service
  // without the lookup and the log-in.
  void point_at(const HttpPeer& peer) {
    rk::acm::set_text(rk_acm_session_get()->acmIp, "127.0.0.1:" + std::to_string(peer.port()));
  }

  rk::platform::VirtualClock vclock;
  // Takes vclock and therefore has to be declared after it; it is also destroyed first.
  rk::platform::ScopedClock scoped{vclock};
  RkHttpCustomerParam param{};
  RkHttpStatistics stats{};
  RkNetTask task{};
  std::vector<std::string> calls;
  int sd_state = 2;
};

// The peers are built from the last to the first, because each answer carries the port of the next
// one. The path is web, then first, then second.
TEST_F(ServiceTest, LoginLooksUpTheServiceAndFollowsOneRedirect) {
  HttpPeer second({R"({"code":200,"errCode":0,"msg":"ok","data":{"token":"t2","synConfigCommand":1}})"});
  const std::string moved = R"({"code":200,"errCode":0,"msg":"ok","data":{"serverIp":"127.0.0.1:)" +
                            std::to_string(second.port()) + R"("}})";
  HttpPeer first({moved});
  // The lookup gives its address in base64, whereas the redirect above gives serverIp as plain
  // text.
  const std::string lookup = R"({"statu":200,"errCode":0,"msg":"ok","content":[{"serverType":4,"ip":")" +
                             rk::base64_encode("127.0.0.1:" + std::to_string(first.port())) + R"("}]})";
  HttpPeer web({lookup});
  stats.WebPort = web.port();
  ASSERT_EQ(rk_acm_login(&task), 0);
  EXPECT_EQ(web.lines(), std::vector<std::string>{
                             "POST /CameraManager/center/device/imeiAndMSisdn?imei=866123045678901&iccid=8901 HTTP/1.1"});
  EXPECT_EQ(first.lines().size(), 1u);
  EXPECT_EQ(second.lines(), std::vector<std::string>{"POST /AcmService/acmhttp/v2/devLogin HTTP/1.1"});
  // The token comes from the second service's answer; the first one sent only an address.
  EXPECT_STREQ(stats.Token, "t2");
  EXPECT_EQ(rk_get_login_reponse()->synConfigCommand, 1);
}

struct CommandCase {
  const char* name;
  int sd_format, dev_reset, sd_state;
  std::vector<std::string> calls;
  // The number of requests expected at the peer, one for each sync.
  size_t syncs;
};
class ServiceCommandTest : public ServiceTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(ServiceCommandTest, RunsWhatTheServiceAsked) {
  HttpPeer peer({kSyncOk});
  point_at(peer);
  sd_state = GetParam().sd_state;
  rk_get_login_reponse()->sdFormatCommand = GetParam().sd_format;
  rk_get_login_reponse()->devResetCommand = GetParam().dev_reset;
  EXPECT_EQ(rk_acm_service_commands(&task), 0);
  EXPECT_EQ(calls, GetParam().calls);
  EXPECT_EQ(peer.lines().size(), GetParam().syncs);
  // Both commands end up cleared even in "format_without_card", where nothing was formatted and no
  // sync was sent.
  EXPECT_EQ(rk_get_login_reponse()->sdFormatCommand, 0);
  EXPECT_EQ(rk_get_login_reponse()->devResetCommand, 0);
}
// The order in calls matters: settings are saved after the format or the reset, and the power-off
// comes last. A card state of 1 instead of 2 suppresses the format.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceCommandTest,
    ::testing::Values(CommandCase{"nothing", 0, 0, 2, {}, 0},
                      CommandCase{"format", 1, 0, 2, {"format", "save"}, 1},
                      CommandCase{"format_without_card", 1, 0, 1, {}, 0},
                      CommandCase{"reset", 0, 1, 2, {"reset", "save", "poweroff 5"}, 1}),
    [](const auto& i) { return std::string(i.param.name); });

// Nothing is expected to listen on port 1 of loopback, so the connection fails and the result must
// say so.
TEST_F(ServiceTest, CommandsFailAsAServerFailureWhenTheSyncCannotBeSent) {
  rk::acm::set_text(rk_acm_session_get()->acmIp, "127.0.0.1:1");
  rk_get_login_reponse()->sdFormatCommand = 1;
  EXPECT_EQ(rk_acm_service_commands(&task), kRkNetServerFailed);
}

// No lookup hook is set here. The type 1 name is found below DCIM and sent without its folder,
// while the type 3 request has no name and its number 2 leads to CAM_LOG.zip.
TEST_F(ServiceTest, RequestedFilesAreFoundOnTheCardAndUploaded) {
  board.write("/mnt/mmc/DCIM/100QPCAM/GHRE0007.JPG", "jpeg");
  board.write("/mnt/mmc/CAM_LOG.zip", "zip");
  ASSERT_TRUE(rk::acm::subscription_append(1, "100QPCAM/GHRE0007.JPG", std::nullopt));
  ASSERT_TRUE(rk::acm::subscription_append(3, "", 2));
  EXPECT_EQ(app_file_subscrible_execute(&task), 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"upload GHRE0007.JPG /mnt/mmc/DCIM/100QPCAM/GHRE0007.JPG",
                                             "upload CAM_LOG.zip /mnt/mmc/CAM_LOG.zip"}));
  // A run in which every upload succeeded empties the list, so the request added next is the only
  // one in the second run.
  EXPECT_EQ(rk_get_sub_report_file_attr()->count, 0);
  ASSERT_TRUE(rk::acm::subscription_append(1, "GHRE0008.JPG", std::nullopt));  // not on the card
  EXPECT_EQ(app_file_subscrible_execute(&task), kRkNetServerFailed);
}

TEST_F(ServiceTest, ASyncThatChangesTheCameraModeAsksForTheLedOnce) {
  int shown = 0;
  rk::acm::service_hooks().cam_mode_changed = [&] { ++shown; };
  const std::string video = R"({"code":200,"errCode":0,"msg":"ok","data":{"deviceSettingVO":{"video":2,"image":1}}})";
  HttpPeer peer({video});
  point_at(peer);
  ASSERT_EQ(app_server_querystatus(9, &task, nullptr), 0);
  // CamMode starts at 0 and the answer's video value 2 makes it 1, which is the change that
  // triggers the hook.
  EXPECT_EQ(param.CamMode, 1);
  EXPECT_EQ(shown, 1);
  // The same mode again (only the picture size differs from before): no LED request.
  ASSERT_EQ(app_server_querystatus(9, &task, nullptr), 0);
  EXPECT_EQ(shown, 1);
}

// The outer code is 200, but the non-zero errCode decides: the call fails and the settings sent
// along with it are not applied.
TEST_F(ServiceTest, ASyncTheServiceRefusesChangesNoLed) {
  int shown = 0;
  rk::acm::service_hooks().cam_mode_changed = [&] { ++shown; };
  HttpPeer peer({R"({"code":200,"errCode":20002,"msg":"no","data":{"deviceSettingVO":{"video":3}}})"});
  point_at(peer);
  EXPECT_NE(app_server_querystatus(9, &task, nullptr), 0);
  EXPECT_EQ(param.CamMode, 0);
  EXPECT_EQ(shown, 0);
}

TEST_F(ServiceTest, RequestedFilesGoUnderTheNameTheCardLookupGives) {
  rk::acm::service_hooks().lookup = [](const RkSubscribeFile& f, std::string& path, std::string& remote) {
    // The first request is made as "20240101W1000003.JPG", yet the hook sees it without the eight
    // leading digits. A non-zero return means not found.
    if (std::string(f.fileName) != "W1000003.JPG") return 0x30A;
    path = "/mnt/mmc/DCIM/100QPCAM/GHRE0003.JPG";
    remote = "GHRE0003.JPG";
    return 0;
  };
  ASSERT_TRUE(rk::acm::subscription_append(1, "20240101W1000003.JPG", std::nullopt));
  ASSERT_TRUE(rk::acm::subscription_append(1, "W1000004.JPG", std::nullopt));
  // One missing file makes the whole run fail, but the file that was found is still uploaded.
  EXPECT_EQ(app_file_subscrible_execute(&task), kRkNetServerFailed);
  EXPECT_EQ(calls, std::vector<std::string>{"upload GHRE0003.JPG /mnt/mmc/DCIM/100QPCAM/GHRE0003.JPG"});
  // After a failed run the list is kept, so the outcome of each entry can be read from it.
  const RkSubscribeList& list = *rk_get_sub_report_file_attr();
  EXPECT_EQ(list.files[0].result, 0);
  EXPECT_STREQ(list.files[0].sendName, "GHRE0003.JPG");
  EXPECT_EQ(list.files[1].result, -1);
  EXPECT_EQ(list.files[1].matched, 0u);
}

}  // namespace
