// The command-handling window on simulated time: 5 quiet seconds after the last command,
// held while an update or a delayed shutdown is flagged.
#include <gtest/gtest.h>

#include <thread>

#include "remote_fixture.h"

namespace {

using rk::remote::handle_window_countdown;
using rk::remote::handle_window_tick;

class HandleWindow : public rk::test::RemoteTest {};

TEST_F(HandleWindow, ClosesAfterFiveQuietSeconds) {
  rk_mqtt_need_handle_monitor_start();
  EXPECT_EQ(rk_get_mqtt_handle_flag(), 1);
  for (int s = 1; s < kHandleWindowSeconds; ++s) {
    ASSERT_TRUE(handle_window_tick()) << "closed after " << s << " s";
    EXPECT_EQ(rk_get_mqtt_handle_flag(), 1);
  }
  EXPECT_FALSE(handle_window_tick());
  EXPECT_EQ(rk_get_mqtt_handle_flag(), 0);
  EXPECT_FALSE(rk::remote::handle_window_monitor_running());
}

TEST_F(HandleWindow, EachCommandGivesFiveSecondsFromItsArrival) {
  rk_mqtt_need_handle_monitor_start();
  handle_window_tick();
  handle_window_tick();
  handle_window_tick();
  rk_mqtt_need_handle_monitor_start();  // a second command 3 s in
  EXPECT_EQ(handle_window_countdown(), kHandleWindowSeconds);
  int open_seconds = 0;
  while (handle_window_tick()) ++open_seconds;
  EXPECT_EQ(open_seconds, kHandleWindowSeconds - 1);
}

struct LongWork {
  const char* name;
  void (*set)(int);
};

class HandleWindowHeld : public HandleWindow, public testing::WithParamInterface<LongWork> {};

TEST_P(HandleWindowHeld, ByFlaggedLongWorkThenFiveSecondsMore) {
  rk_mqtt_need_handle_monitor_start();
  GetParam().set(1);
  for (int s = 0; s < 600; ++s) ASSERT_TRUE(handle_window_tick());
  EXPECT_EQ(handle_window_countdown(), kHandleWindowSeconds);
  EXPECT_EQ(rk_get_mqtt_handle_flag(), 1);
  GetParam().set(0);
  int open_seconds = 0;
  while (handle_window_tick()) ++open_seconds;
  EXPECT_EQ(open_seconds, kHandleWindowSeconds - 1);
}

INSTANTIATE_TEST_SUITE_P(Work, HandleWindowHeld,
                         testing::Values(LongWork{"module_update", rk_module_update_set_flag},
                                         LongWork{"fw_update", rk_fw_update_set_flag},
                                         LongWork{"delay_shutdown", rk_delay_shutdown_set_flag}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(HandleWindow, SetupModeArmsTheWatchdogUnlessADelayedShutdownRuns) {
  power_on_type = 1;
  rk_mqtt_need_handle_monitor_start();
  EXPECT_EQ(count("watchdog:5"), 1);
  rk_delay_shutdown_set_flag(1);
  rk_mqtt_need_handle_monitor_start();
  EXPECT_EQ(count("watchdog:5"), 1) << "the delayed shutdown set a longer watchdog";
  power_on_type = 2;
  rk_delay_shutdown_set_flag(0);
  rk_mqtt_need_handle_monitor_start();
  EXPECT_EQ(count("watchdog:5"), 1) << "outside set-up mode the window leaves the watchdog";
}

TEST_F(HandleWindow, CloseEndsItAtTheNextTickEvenWhileHeld) {
  rk_mqtt_need_handle_monitor_start();
  rk_fw_update_set_flag(1);
  rk::remote::handle_window_close();
  EXPECT_FALSE(handle_window_tick());
  EXPECT_EQ(rk_get_mqtt_handle_flag(), 0);
}

// The real monitor thread: commands arriving from several threads while it counts down
// and ends. Whatever the interleaving, the flag never outlives its monitor (a flag left at
// 1 with no monitor would keep the camera awake until the MCU's watchdog cuts it).
TEST_F(HandleWindow, MonitorThreadAndCommandsRacingLeaveNoFlagWithoutMonitor) {
  rk::remote::set_handle_monitor_thread_enabled(true);
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([] {
      for (int i = 0; i < 200; ++i) {
        rk_mqtt_need_handle_monitor_start();
        std::this_thread::yield();
      }
    });
  }
  for (auto& s : senders) s.join();
  while (rk::remote::handle_window_monitor_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(rk_get_mqtt_handle_flag(), 0);
}

}  // namespace
