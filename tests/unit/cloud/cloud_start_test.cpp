// The cloud start of a wake-up: the start-up watchdog on virtual time (its debug files, the
// time-out and what it records) and the bring-up's branches by power-on type and remote
// control, with the application tables as fakes and no broker listening.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pelto_attr_action.h"
#include "pelto_mqtt.h"
#include "pelto_protocol.h"
#include "rk_clock.h"
#include "rk_cloud_start.h"
#include "rk_request_flags.h"
#include "rk_test_board.h"
#include "rokan_certificate.h"
#include "rokan_log.h"
#include "rokan_loop.h"
#include "rokan_network.h"

namespace {

using namespace std::chrono_literals;

// SetUp leaves this and g_remote as they are, so a value set by one test stays for the next in the
// same process. A new test that depends on either has to set it.
std::atomic<int> g_type{5};
std::atomic<int> g_remote{1};
std::atomic<int> g_poweroffs{0};
// Guards both lists below. The two counters and the type are atomics and need no lock.
std::mutex g_lock;
std::vector<int> g_states;
std::vector<std::string> g_sent;

// The registration tables take plain function pointers with no context argument, so the fakes
// reach their state through globals.
int type() { return g_type.load(); }
int remote() { return g_remote.load(); }
void state(int s) {
  std::lock_guard<std::mutex> l(g_lock);
  g_states.push_back(s);
}
int capture(const char* p, int n) {
  std::lock_guard<std::mutex> l(g_lock);
  g_sent.emplace_back(p, static_cast<size_t>(n));
  return 0;
}

class CloudStartTest : public rk::test::BoardRootTest {
 protected:
  void SetUp() override {
    rokan_log_init(ROKAN_LOG_WARN, 1);
    // Installed before anything else is reset or started, so that code asking for the time from
    // here on gets the virtual clock.
    rk::platform::install_clock(&clock_);
    rk::cloud::reset_cloud_start_for_tests();
    rk::remote::reset_request_flags();
    g_poweroffs = 0;
    {
      std::lock_guard<std::mutex> l(g_lock);
      g_states.clear();
      g_sent.clear();
    }
    // Value-initialised, so the slots this test does not fill are null. Only the power-on type and
    // the remote control setting are supplied.
    RokanRegisterCameraInfo cam{};
    cam.rokan_camera_get_poweron_type = type;
    cam.rokan_camera_get_settings_check_frequency = remote;
    rokan_register_camera_init(&cam);
    RokanRegisterGeneralSettingInfo gen{};
    gen.rokan_general_mqtt_notify_state_to_app = state;
    rokan_register_general_setting_init(&gen);
    rk::cloud::CloudStartHooks h;
    // Power-off requests are only counted, which lets a test see that the watchdog gave up and how
    // often it asked.
    h.request_poweroff = [] { ++g_poweroffs; };
    rk::cloud::set_cloud_start_hooks(std::move(h));
  }
  // Network and protocol are stopped before the hooks and the clock are taken away. The clock has
  // to be uninstalled here because clock_ is a member of the fixture and dies with it, which would
  // leave the installed pointer dangling.
  void TearDown() override {
    rokan_network_stop();
    rokan_aws_mqtt_command_deinit();
    pelto_mqtt_reset_for_tests();
    rk::cloud::set_cloud_start_hooks({});
    rk::platform::install_clock(nullptr);
  }

  // An identity whose endpoint nobody listens on, with the device credentials present.
  void identity_with_credentials(bool credentials = true) {
    if (credentials) {
      // The contents are not real credentials. They are enough here because the tests tell apart
      // only files that are present from files that are missing.
      board.write(ROKAN_DEVICE_CERT_PATH, "cert");
      board.write(ROKAN_DEVICE_KEY_PATH, "key");
    }
    RokanCertificateInfo id{};
    std::strcpy(id.endpoint, "127.0.0.1");
    id.port = 1;  // nothing listens there
    std::strcpy(id.thing_prefix, ROKAN_THING_PREFIX);
    std::strcpy(id.root_ca_path, ROKAN_ROOT_CA_PATH);
    std::strcpy(id.device_cert_path, ROKAN_DEVICE_CERT_PATH);
    std::strcpy(id.device_key_path, ROKAN_DEVICE_KEY_PATH);
    std::strcpy(id.imei, "866123045678901");
    std::strcpy(id.iccid, "89014103211118510720");
    // A failed ASSERT in a helper returns from the helper only, so the calling test would carry on
    // after it.
    ASSERT_EQ(rokan_certificate_init(&id), 0);
  }

  rk::platform::VirtualClock clock_;
};

TEST_F(CloudStartTest, FailFileEndsTheWatchdogAtOnceWithTheTimeoutRecorded) {
  g_type = 5;
  // The file exists before the watchdog starts, so its first look already finds it. The bound
  // below is in virtual time: less than one second may pass, against 90 for the ordinary time-out.
  board.write(rk::cloud::kDebugFailFile, "");
  const int64_t before = clock_.monotonic_ms();
  rk::cloud::run_start_watchdog();
  EXPECT_EQ(g_poweroffs.load(), 1);
  EXPECT_EQ(rk_get_net_4g_connect_timeout_flag(), 1);
  EXPECT_LT(clock_.monotonic_ms() - before, 1000);
}

TEST_F(CloudStartTest, WatchdogGivesUpAfterNinetySeconds) {
  g_type = 4;
  const int64_t before = clock_.monotonic_ms();
  rk::cloud::run_start_watchdog();
  // Exact equality is possible because this is virtual time: 90 * 1000 ms, with no scheduling
  // delay added.
  EXPECT_EQ(clock_.monotonic_ms() - before, 90 * 1000);
  EXPECT_EQ(g_poweroffs.load(), 1);
  EXPECT_EQ(rk_get_net_4g_connect_timeout_flag(), 1);
}

TEST_F(CloudStartTest, DebugHoldIsPacedAtOnePassASecond) {
  board.write(rk::cloud::kDebugHoldFile, "");
  const int64_t before = clock_.monotonic_ms();
  // The watchdog runs on its own thread because the hold does not return until the files change,
  // and the test has to change them meanwhile.
  std::thread watchdog(rk::cloud::run_start_watchdog);
  // A hold that spun without pausing would never let the (virtual) time move on.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Two clocks are at work: the loop waits for 120 virtual seconds, which is past the 90 of the
  // time-out, but gives up after 5 real seconds so that a stuck hold fails instead of hanging.
  while (clock_.monotonic_ms() - before < 120 * 1000 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  // EXPECT and not ASSERT: a fatal failure would leave the test with the thread still joinable,
  // and destroying such a std::thread terminates the process.
  EXPECT_GE(clock_.monotonic_ms() - before, 120 * 1000);
  EXPECT_EQ(g_poweroffs.load(), 0);  // held: the 90 s do not run out
  // The hold file goes first, then the fail file gives the watchdog its reason to end, so that
  // join returns.
  std::remove(board.real(rk::cloud::kDebugHoldFile).c_str());
  board.write(rk::cloud::kDebugFailFile, "");
  watchdog.join();
  EXPECT_EQ(g_poweroffs.load(), 1);
}

TEST_F(CloudStartTest, OtherTypeWithoutRemoteControlStartsNothing) {
  g_type = 3;
  g_remote = 0;
  identity_with_credentials();
  EXPECT_EQ(pelto_mqtt_init(), -1);
  // Starting the protocol here is the probe: 0 means nobody had started it, where -2 would mean it
  // was already running. TearDown stops it again.
  EXPECT_EQ(rokan_aws_mqtt_command_init(capture), 0);  // the protocol layer was not started
  EXPECT_EQ(pelto_mqtt_logged_in(), 0);
}

TEST_F(CloudStartTest, ResetWithoutRemoteControlStartsTheProtocolButNoSession) {
  // The same settings as the test before except for the type: with 10 the protocol layer is up
  // although the bring-up still returns -1.
  g_type = 10;
  g_remote = 0;
  identity_with_credentials();
  EXPECT_EQ(pelto_mqtt_init(), -1);
  EXPECT_EQ(rokan_aws_mqtt_command_init(capture), -2);  // already started
  EXPECT_EQ(rokan_network_get_curr_mqtt_init_status(), 0);
  std::lock_guard<std::mutex> l(g_lock);
  EXPECT_TRUE(g_states.empty());  // no connection was tried
}

TEST_F(CloudStartTest, MissingDeviceCertificateEndsTheBringUpInSetupMode) {
  g_type = 1;
  identity_with_credentials(false);
  EXPECT_EQ(pelto_mqtt_init(), -1);
  std::lock_guard<std::mutex> l(g_lock);
  // The braces make a list with the single element 4, so the state has to be reported exactly
  // once.
  EXPECT_EQ(g_states, std::vector<int>{4});
}

// base_information decides two expectations of the test: whether the keep-alive is pending and
// whether the request session id has moved from 1 to 2.
struct BringUpCase {
  const char* name;
  int type;
  bool base_information;
};

class BringUpTest : public CloudStartTest, public ::testing::WithParamInterface<BringUpCase> {};

TEST_P(BringUpTest, FailedSessionStillCompletesAndReportsOnlyWhereTheTypeAsks) {
  const BringUpCase& c = GetParam();
  g_type = c.type;
  g_remote = 1;
  identity_with_credentials();
  rokan_loop_set_event_port(0);
  // The loop has to be up before the bring-up, which queues the keep-alive time-out on it.
  ASSERT_EQ(rokan_loop_init(), 0);
  // The connection cannot succeed, yet the bring-up returns 0 and counts as logged in. The failure
  // shows only in the state reported to the application.
  EXPECT_EQ(pelto_mqtt_init(), 0);
  EXPECT_EQ(pelto_mqtt_logged_in(), 1);
  EXPECT_EQ(rokan_loop_pending_timeouts(), c.base_information ? 1 : 0);  // the keep-alive
  // Real time, not virtual: it leaves work on other threads a moment to finish before the states
  // and the session id are read.
  std::this_thread::sleep_for(100ms);
  {
    std::lock_guard<std::mutex> l(g_lock);
    EXPECT_EQ(g_states.back(), 4);  // the connection failed
  }
  // The base information was built (and handed to a session that had none to send on).
  EXPECT_EQ(get_request_session_id(), c.base_information ? 2 : 1);
  rokan_loop_deinit();
}

// Types 4 and 1 expect one pending time-out and session id 2. Types 2, 5 and 8 expect none and an
// id still at 1.
INSTANTIATE_TEST_SUITE_P(Types, BringUpTest,
                         ::testing::Values(BringUpCase{"ring", 4, true}, BringUpCase{"timelapse", 2, false},
                                           BringUpCase{"pir", 5, false}, BringUpCase{"daily_report", 8, false},
                                           BringUpCase{"setup", 1, true}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
