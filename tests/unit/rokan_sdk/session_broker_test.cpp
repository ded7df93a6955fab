// The MQTT session against a real mosquitto with mutual TLS, through a proxy that can stop
// forwarding broker-to-camera traffic. Keep-alive is 2 s here so losses show up quickly.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "broker_process.h"
#include "rk_board_root.h"
#include "rk_clock.h"
#include "rokan_log.h"
#include "rokan_network.h"

namespace {

using namespace std::chrono_literals;
using rokan::test::BrokerProcess;

constexpr const char* kImei = "861234567890123";
constexpr uint16_t kKeepAlive = 2;

std::string temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "rokan-session-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) return {};
  // mosquitto, started as root, reads its files as its own user.
  std::filesystem::permissions(tmpl, std::filesystem::perms(0755));
  return tmpl;
}

// What the session told the rest of the system.
struct Observed {
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> states;
  std::vector<std::string> commands;

  template <typename Pred>
  bool wait(std::chrono::milliseconds limit, Pred pred) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, limit, pred);
  }
};

size_t count_matches(const std::string& text, const std::string& pattern) {
  const std::regex re(pattern);
  return static_cast<size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

class SessionBrokerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rk::platform::set_board_root("");  // credentials are real paths here
    dir_ = new std::string(temp_dir());
    broker_ = new BrokerProcess(*dir_);
    rokan_log_init(ROKAN_LOG_INFO, 1);
  }
  static void TearDownTestSuite() {
    delete broker_;
    broker_ = nullptr;
    std::filesystem::remove_all(*dir_);
    delete dir_;
  }

  void SetUp() override {
    if (!broker_->ok()) GTEST_SKIP() << "test broker did not start (mosquitto missing?)";
  }
  void TearDown() override { rokan_network_stop(); }

  RokanNetworkConfig config(const std::string& ca = "ca.crt", const std::string& name = "localhost") {
    RokanNetworkConfig c;
    c.host = "127.0.0.1";
    c.port = static_cast<uint16_t>(broker_->proxy_port());
    c.verify_name = name;
    c.root_ca_path = broker_->pki(ca);
    c.cert_path = broker_->pki("camera.crt");
    c.key_path = broker_->pki("camera.key");
    c.client_id = std::string("KA7-") + kImei;
    c.command_topic = std::string("ka7-") + kImei + "/command";
    c.keep_alive_s = kKeepAlive;
    c.io_timeout_ms = 1000;
    c.reconnect_delay_ms = 200;
    c.backoff_base_ms = 20;
    c.backoff_max_ms = 40;
    c.notify_state = [this](int s) {
      std::lock_guard<std::mutex> l(seen_.m);
      seen_.states.push_back(s);
      seen_.cv.notify_all();
    };
    c.on_command = [this](const char* p, int n, int) {
      std::lock_guard<std::mutex> l(seen_.m);
      seen_.commands.emplace_back(p, static_cast<size_t>(n));
      seen_.cv.notify_all();
      return 0;
    };
    return c;
  }

  bool wait_state(int state, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (rokan_network_get_curr_mqtt_state() == state) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  int publish_command(const std::string& payload) {
    return rokan::test::run_tool({"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker_->port()),
                                  "--cafile", broker_->pki("ca.crt"), "--cert", broker_->pki("subscriber.crt"), "--key",
                                  broker_->pki("subscriber.key"), "-q", "1", "-t", std::string("ka7-") + kImei + "/command",
                                  "-m", payload},
                                 10000);
  }

  static std::string* dir_;
  static BrokerProcess* broker_;
  Observed seen_;
};

std::string* SessionBrokerTest::dir_ = nullptr;
BrokerProcess* SessionBrokerTest::broker_ = nullptr;

TEST_F(SessionBrokerTest, ConnectsSubscribesAndHandsOverCommands) {
  ASSERT_EQ(rokan_network_configure(config()), 0);
  ASSERT_EQ(rokan_network_init(), 0);
  EXPECT_EQ(rokan_network_get_curr_mqtt_init_status(), 1);
  ASSERT_TRUE(wait_state(ROKAN_MQTT_STATE_CONNECTED, 6s)) << "the monitor promotes a live session to state 3";

  const std::string cmd = R"({"command_type":"get_pic","password":"x"})";
  ASSERT_EQ(publish_command(cmd), 0);
  ASSERT_TRUE(seen_.wait(5s, [&] { return !seen_.commands.empty(); }));
  std::lock_guard<std::mutex> l(seen_.m);
  EXPECT_EQ(seen_.commands, std::vector<std::string>{cmd});
  EXPECT_EQ(seen_.states, std::vector<int>{2});
  // The first CONNECT of a process asks for a clean session.
  EXPECT_GE(count_matches(broker_->log_text(), std::string("as KA7-") + kImei + R"( \(p2, c1, k2)"), 1u);
}

TEST_F(SessionBrokerTest, PublishesAtQos1AndFreesTheRecordOnPuback) {
  ASSERT_EQ(rokan_network_configure(config()), 0);
  ASSERT_EQ(rokan_network_init(), 0);
  ASSERT_TRUE(wait_state(ROKAN_MQTT_STATE_CONNECTED, 6s));
  // More publishes than records: each PUBACK must free its record for the next one.
  for (int i = 0; i < 8; ++i) {
    const std::string body = "{\"command_type\":\"keep_alive\",\"msg_id\":" + std::to_string(i) + "}";
    ASSERT_EQ(rokan_network_publish("ZP_ka7", body.c_str(), static_cast<int>(body.size())), 0) << i;
    std::this_thread::sleep_for(300ms);  // the monitor services the PUBACK within its window
  }
  const std::string log = broker_->log_text();
  EXPECT_GE(count_matches(log, std::string("Received PUBLISH from KA7-") + kImei + R"( \(d0, q1, r0, m\d+, 'ZP_ka7')"), 8u);
}

struct RefusedServer {
  const char* name;
  const char* ca;
  const char* verify_name;
};
class SessionRefusesServer : public SessionBrokerTest, public ::testing::WithParamInterface<RefusedServer> {};

TEST_P(SessionRefusesServer, FailsClosedAndReportsCloudState4) {
  ASSERT_EQ(rokan_network_configure(config(GetParam().ca, GetParam().verify_name)), 0);
  EXPECT_EQ(hal_mqtt_init(), 1);
  EXPECT_EQ(rokan_network_get_curr_mqtt_init_status(), 0);
  std::lock_guard<std::mutex> l(seen_.m);
  EXPECT_EQ(seen_.states, std::vector<int>{4});
}

INSTANTIATE_TEST_SUITE_P(Tls, SessionRefusesServer,
                         ::testing::Values(RefusedServer{"CertificateFromAnotherCa", "other-ca.crt", "localhost"},
                                           RefusedServer{"CertificateForAnotherName", "ca.crt", "wrong.example"}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(SessionBrokerTest, KeepAliveLossReconnectsAndResendsUnackedPublishesWithDup) {
  ASSERT_EQ(rokan_network_configure(config()), 0);
  ASSERT_EQ(rokan_network_init(), 0);
  ASSERT_TRUE(wait_state(ROKAN_MQTT_STATE_CONNECTED, 6s));
  const std::string client = std::string("KA7-") + kImei;

  // First loss: the link stops delivering anything from the broker.
  broker_->freeze();
  const auto frozen_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(seen_.wait(10s, [&] { return seen_.states.size() >= 2; }));
  const auto detected = std::chrono::steady_clock::now() - frozen_at;
  // 1.5 keep-alive periods, plus slack for one 300 ms monitor cycle and a loaded machine
  // (a 5 s PINGRESP wait, for one, would take 7 s here).
  EXPECT_LE(detected, std::chrono::milliseconds(1500 * kKeepAlive + 1000))
      << std::chrono::duration_cast<std::chrono::milliseconds>(detected).count() << " ms";
  // The monitor notifies the loss first and sets the state right after: wait for it.
  EXPECT_TRUE(wait_state(ROKAN_MQTT_STATE_KEEPALIVE_LOST, 2s)) << rokan_network_get_curr_mqtt_state();
  ASSERT_TRUE(seen_.wait(15s, [&] { return seen_.states.size() >= 4; }));
  {
    std::lock_guard<std::mutex> l(seen_.m);
    // connected, lost (once, from the monitor), session stopped, connected again
    EXPECT_EQ(seen_.states, (std::vector<int>{2, 4, 4, 2}));
  }
  ASSERT_TRUE(wait_state(ROKAN_MQTT_STATE_CONNECTED, 6s));
  // The reconnection no longer asks for a clean session.
  EXPECT_EQ(count_matches(broker_->log_text(), "as " + client + R"( \(p2, c0, k2)"), 1u);

  // Second loss with five publishes in flight: the sixth finds no free record.
  broker_->freeze();
  for (int i = 0; i < 5; ++i) {
    const std::string body = "{\"n\":" + std::to_string(i) + "}";
    EXPECT_EQ(rokan_network_publish("ZP_ka7", body.c_str(), static_cast<int>(body.size())), 0) << i;
  }
  EXPECT_EQ(rokan_network_publish("ZP_ka7", "{\"n\":5}", 7), 1);
  ASSERT_TRUE(seen_.wait(20s, [&] { return seen_.states.size() >= 7; }));
  ASSERT_TRUE(wait_state(ROKAN_MQTT_STATE_CONNECTED, 6s));
  // The broker kept the session this time, so the five went out again with DUP set ...
  const std::string log = broker_->log_text();
  EXPECT_EQ(count_matches(log, "Received PUBLISH from " + client + R"( \(d1, q1, r0, m\d+, 'ZP_ka7')"), 5u);
  // ... and their acknowledgements freed all five records.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(rokan_network_publish("ZP_ka7", "{}", 2), 0) << i;
  }
}

}  // namespace
