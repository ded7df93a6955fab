// The MQTT session against a byte-stream broker stand-in (its own MQTT framing, scripted raw
// bytes): a malformed packet closes the connection and is logged, the command behind it is
// taken on the next connection exactly once, a reconnection subscribes once; and the name
// lookup is bounded in time and does not hold the MQTT context.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "broker_process.h"
#include "rk_board_root.h"
#include "rokan_log.h"
#include "rokan_network.h"
#include "socket_util.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kTopic = "ka7-861234567890123/command";

std::string temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "rokan-stream-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) return {};
  return tmpl;
}

// MQTT 3.1.1 PUBLISH, QoS 1, built here from the standard's layout.
std::string publish_hex(const std::string& topic, uint16_t id, const std::string& payload, bool dup) {
  std::string body;
  body += static_cast<char>(topic.size() >> 8);
  body += static_cast<char>(topic.size() & 0xFF);
  body += topic;
  body += static_cast<char>(id >> 8);
  body += static_cast<char>(id & 0xFF);
  body += payload;
  std::string packet;
  packet += static_cast<char>(dup ? 0x3A : 0x32);
  packet += static_cast<char>(body.size());  // < 128 here: one length byte
  packet += body;
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : packet) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

size_t count(const std::string& text, const std::string& pattern) {
  const std::regex re(pattern);
  return static_cast<size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

class SessionStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rk::platform::set_board_root("");
    dir_ = temp_dir();
    rokan_log_init(ROKAN_LOG_INFO, 1);
  }
  void TearDown() override {
    rokan_network_stop();
    rokan::transport::set_resolver({});
    std::filesystem::remove_all(dir_);
  }

  RokanNetworkConfig config(const std::string& host, int port, const std::string& pki) {
    RokanNetworkConfig c;
    c.host = host;
    c.port = static_cast<uint16_t>(port);
    c.verify_name = "localhost";
    c.root_ca_path = pki + "/ca.crt";
    c.cert_path = pki + "/camera.crt";
    c.key_path = pki + "/camera.key";
    c.client_id = "KA7-861234567890123";
    c.command_topic = kTopic;
    c.keep_alive_s = 60;
    c.io_timeout_ms = 1000;
    c.reconnect_delay_ms = 200;
    c.backoff_base_ms = 20;
    c.backoff_max_ms = 40;
    c.on_command = [this](const char* p, int n, int) {
      std::lock_guard<std::mutex> l(mu_);
      commands_.emplace_back(p, static_cast<size_t>(n));
      cv_.notify_all();
      return 0;
    };
    return c;
  }

  std::string dir_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> commands_;
};

TEST_F(SessionStreamTest, MalformedPacketClosesTheConnectionAndTheCommandComesOnceAfterReconnecting) {
  const std::string command = "{\"cmd\":\"photo\"}";
  // First connection: a remaining length of five bytes (a protocol violation), and a valid
  // command right behind it in the same write. Second connection: the broker redelivers
  // the unacknowledged command.
  const std::string script = std::string(R"({"connections": [)") + R"({"session_present": false, "after_suback": "30ffffffff01)" +
                             publish_hex(kTopic, 7, command, false) + R"("}, )" + R"({"session_present": true, "after_suback": ")" +
                             publish_hex(kTopic, 7, command, true) + R"("}]})";
  rokan::test::StreamBrokerProcess broker(dir_, script);
  if (!broker.ok()) GTEST_SKIP() << "stream broker stand-in did not start";

  testing::internal::CaptureStdout();
  ASSERT_EQ(rokan_network_configure(config("127.0.0.1", broker.port(), dir_ + "/pki")), 0);
  ASSERT_EQ(rokan_network_init(), 0);
  bool acked = false;
  for (int i = 0; i < 150 && !acked; ++i) {
    std::this_thread::sleep_for(100ms);
    acked = count(broker.transcript(), R"("conn": 2, "type": "PUBACK", "id": 7)") == 1;
  }
  std::this_thread::sleep_for(300ms);  // a second delivery would show by now
  rokan_network_stop();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string t = broker.transcript();

  EXPECT_TRUE(acked) << t;
  // The camera closed the first connection itself, and acknowledged nothing on it.
  EXPECT_EQ(count(t, R"("conn": 1, "event": "closed")"), 1u) << t;
  EXPECT_EQ(count(t, R"("conn": 1, "type": "PUBACK")"), 0u) << t;
  EXPECT_NE(out.find("Malformed or unexpected packet from the broker: closing the network connection."), std::string::npos);
  // One SUBSCRIBE per connection: the new connection does not take the old one's SUBACK id.
  EXPECT_EQ(count(t, R"("conn": 1, "type": "SUBSCRIBE")"), 1u) << t;
  EXPECT_EQ(count(t, R"("conn": 2, "type": "SUBSCRIBE")"), 1u) << t;
  EXPECT_EQ(out.find("Server rejected initial subscription request"), std::string::npos);
  std::lock_guard<std::mutex> l(mu_);
  EXPECT_EQ(commands_, std::vector<std::string>{command});
}

// A lookup that never answers: the connection attempt gives up within its time limit, and
// a publish meanwhile finds the context free (it is refused for want of a connection, not
// kept waiting behind the lookup).
TEST_F(SessionStreamTest, NameLookupIsBoundedAndDoesNotHoldTheContext) {
  struct Latch {
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    int entered = 0;
  };
  auto latch = std::make_shared<Latch>();
  rokan::transport::set_resolver([latch](const std::string&, uint16_t, std::string* why) -> std::optional<rokan::transport::AddressList> {
    std::unique_lock<std::mutex> l(latch->m);
    ++latch->entered;
    latch->cv.notify_all();
    latch->cv.wait_for(l, 30s, [&] { return latch->released; });
    *why = "released";
    return std::nullopt;
  });
  auto c = config("cloud.invalid", 8883, dir_ + "/pki");
  c.io_timeout_ms = 300;
  ASSERT_EQ(rokan_network_configure(c), 0);

  testing::internal::CaptureStdout();
  std::atomic<int> init_result{-1};
  std::thread starter([&] { init_result = hal_mqtt_init(); });
  {
    std::unique_lock<std::mutex> l(latch->m);
    ASSERT_TRUE(latch->cv.wait_for(l, 10s, [&] { return latch->entered > 0; }));
  }
  EXPECT_EQ(rokan_network_publish("ZP_ka7", "{}", 2), 1);
  starter.join();  // returns although no lookup ever answered
  const std::string out = testing::internal::GetCapturedStdout();
  {
    std::lock_guard<std::mutex> l(latch->m);
    latch->released = true;
    latch->cv.notify_all();
  }
  EXPECT_EQ(init_result.load(), 1);
  EXPECT_EQ(out.find("MQTT context busy"), std::string::npos) << out;
  EXPECT_NE(out.find("no answer within 300 ms"), std::string::npos) << out;
}

}  // namespace
