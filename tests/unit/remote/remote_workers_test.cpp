// The workers cloud commands start: the delayed shutdown on simulated time (watchdog,
// ICCID queries that keep the module awake, the hand-back to the auto power-off, the bound
// on the cloud's time) and the update workers (one at a time, flags restored).
#include <gtest/gtest.h>

#include <cstdint>
#include <future>

#include "remote_fixture.h"

namespace {

class DelayShutdown : public rk::test::RemoteTest {};

TEST_F(DelayShutdown, SetupModeFiveMinutesThenAutoPowerOffCounter177) {
  // Type 1 is set-up mode, where the watchdog gets 3 minutes on top of the delay and the auto
  // power-off counter is set at the end.
  power_on_type = 1;
  // Opens the window so that there is one to hand back at the end. With the monitor thread off it
  // would otherwise stay open for further ticks.
  rk_mqtt_need_handle_monitor_start();
  ASSERT_EQ(rokan_mqtt_delay_shutdown_start(300), 0);
  // Events and flags are final only once the worker has ended; checking earlier would race with
  // the countdown.
  rk::remote::wait_remote_workers_idle();
  const auto ev = events();
  EXPECT_EQ(count("clear_poweroff_time"), 1);
  EXPECT_EQ(count("watchdog:8"), 1) << "300 / 60 + 3";
  EXPECT_EQ(count("query_iccid"), 30) << "on 300, 290, ... 10 seconds left";
  // Stops the test here if nothing was recorded, since back() on an empty vector is undefined.
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back(), "auto_poweroff:177");
  EXPECT_EQ(rk_delay_shutdown(), 0);
  EXPECT_EQ(rokan_mqtt_delay_shutdown_enable_flag, 1);
  // Without the hand-back the window would still have quiet seconds left and this first tick would
  // return true.
  EXPECT_FALSE(rk::remote::handle_window_tick()) << "the window was handed back";
  EXPECT_EQ(rk_get_net_4g_need_reboot_flag(), 0);
}

TEST_F(DelayShutdown, OutsideSetupModeTheModuleIsRebootedAtPowerOff) {
  // The fixture's default wake-up type applies. Integer division gives 125 / 60 = 2, plus 2 makes
  // a watchdog of 4 minutes.
  ASSERT_EQ(rokan_mqtt_delay_shutdown_start(125), 0);
  rk::remote::wait_remote_workers_idle();
  EXPECT_EQ(count("watchdog:4"), 1) << "125 / 60 + 2";
  EXPECT_EQ(count("clear_poweroff_time"), 0);
  EXPECT_EQ(count("auto_poweroff:177"), 0);
  // Queries fall on multiples of ten, so 125 seconds give them at 120, 110 and so on down to 10,
  // which is 12.
  EXPECT_EQ(count("query_iccid"), 12);
  EXPECT_EQ(rk_get_net_4g_need_reboot_flag(), 1);
}

TEST_F(DelayShutdown, ShortTimeInSetupModeLeavesTheAutoPowerOffAlone) {
  power_on_type = 1;
  // Half a minute counts as short here and 300 seconds as long in the set-up case above; the limit
  // between the two is not pinned by these tests.
  ASSERT_EQ(rokan_mqtt_delay_shutdown_start(30), 0);
  rk::remote::wait_remote_workers_idle();
  EXPECT_EQ(count("auto_poweroff:177"), 0);
}

struct TimeCase {
  const char* name;
  int requested;
  int result;
  const char* watchdog;  // nullptr: not set
};

class DelayShutdownTime : public DelayShutdown, public testing::WithParamInterface<TimeCase> {};

// A refused time must leave no trace: no hook is called and the module is not marked for a reboot.
// An accepted one sets the expected watchdog exactly once.
TEST_P(DelayShutdownTime, IsBoundedBeforeItReachesTheWatchdog) {
  const TimeCase& c = GetParam();
  EXPECT_EQ(rokan_mqtt_delay_shutdown_start(c.requested), c.result);
  rk::remote::wait_remote_workers_idle();
  if (c.watchdog == nullptr) {
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(rk_get_net_4g_need_reboot_flag(), 0);
  } else {
    EXPECT_EQ(count(c.watchdog), 1);
  }
}

// The watchdog is seconds / 60 + 2, so 0 gives 2 and 3600 gives 62. A day and the largest int also
// give 62, which shows that the time is cut to one hour before the division. Negative times are
// refused with -1, not raised to 0.
INSTANTIATE_TEST_SUITE_P(
    Times, DelayShutdownTime,
    testing::Values(TimeCase{"negative", -60, -1, nullptr}, TimeCase{"int_min", INT32_MIN, -1, nullptr},
                    TimeCase{"zero", 0, 0, "watchdog:2"}, TimeCase{"one_hour", 3600, 0, "watchdog:62"},
                    // 2^31-1 s would give a watchdog of 35791396 minutes, cut to one byte.
                    TimeCase{"int_max", INT32_MAX, 0, "watchdog:62"},
                    TimeCase{"a_day", 86400, 0, "watchdog:62"}),
    [](const auto& i) { return std::string(i.param.name); });

// Two promises make the overlap certain: one reports that the countdown has reached its first
// query, the other keeps it there until the second request has been made. The hook uses locals by
// reference, so the worker must be idle before the test returns.
TEST_F(DelayShutdown, ASecondRequestReplacesTheRemainingTime) {
  std::promise<void> first_query;
  std::promise<void> go;
  std::shared_future<void> go_f = go.get_future().share();
  bool first = true;
  auto r = env();
  r.query_iccid = [&] {
    record("query_iccid");
    // Only the first query signals and waits; setting the promise a second time would throw on the
    // worker thread.
    if (first) {
      first = false;
      first_query.set_value();
      go_f.wait();  // hold the countdown on its first second
    }
    return 0;
  };
  install(std::move(r));
  ASSERT_EQ(rokan_mqtt_delay_shutdown_start(20), 0);
  first_query.get_future().wait();
  EXPECT_EQ(rokan_mqtt_delay_shutdown_start(50), 0) << "taken by the running countdown";
  // Exact because the worker is still held inside the hook and cannot count down in between.
  EXPECT_EQ(rk::remote::delay_shutdown_countdown(), 50);
  go.set_value();
  rk::remote::wait_remote_workers_idle();
  // 20 (first query), then 49 s remain: queries at 40, 30, 20, 10.
  EXPECT_EQ(count("query_iccid"), 5);
  EXPECT_EQ(rk::remote::delay_shutdown_countdown(), 0);
}

class UpdateWorker : public rk::test::RemoteTest {};

// One row describes one kind of update worker, so the same tests run for the module and the
// firmware. The last member selects which flow hook the test replaces.
struct UpdateCase {
  const char* name;
  int (*start)(int);
  int (*flag)();
  // Points at the live flag, so load() sees what the worker has written since the row was made.
  std::atomic<int>* enable;
  bool module;
};

class UpdateWorkers : public UpdateWorker, public testing::WithParamInterface<UpdateCase> {};

TEST_P(UpdateWorkers, OneAtATimeFlagUpWhileItRunsAndDownAfter) {
  const UpdateCase& c = GetParam();
  std::promise<void> running;
  std::promise<void> finish;
  auto done = finish.get_future().share();
  auto r = env();
  // Reports that it is running and then blocks until the test lets it finish, so the checks in
  // between see a worker that is certainly active. A second run would throw at set_value, so it
  // also relies on there being just one.
  std::function<int()> flow = [&] {
    record("flow");
    running.set_value();
    done.wait();
    return 0;
  };
  (c.module ? r.module_update_flow : r.fw_update_flow) = flow;
  install(std::move(r));
  ASSERT_EQ(c.start(0), 0);
  running.get_future().wait();
  EXPECT_EQ(c.flag(), 1);
  // The enable flag is the mirror of the running flag: 0 while the worker runs and 1 once it has
  // ended.
  EXPECT_EQ(c.enable->load(), 0);
  rk_mqtt_need_handle_monitor_start();
  EXPECT_TRUE(rk::remote::handle_window_tick()) << "held by the running update";
  // Returns 1 for busy, unlike the 0 of an accepted start. The count of "flow" at the end confirms
  // that the refused call ran nothing.
  EXPECT_EQ(c.start(0), 1) << "a second worker of the kind";
  finish.set_value();
  // Also needed for lifetime: the flow refers to promises on this stack frame.
  rk::remote::wait_remote_workers_idle();
  EXPECT_EQ(c.flag(), 0);
  EXPECT_EQ(c.enable->load(), 1);
  EXPECT_EQ(count("flow"), 1);
}

// The fixture leaves both flows unset. The start is still accepted with 0, and the worker has to
// restore both flags by itself, or later updates would stay blocked.
TEST_P(UpdateWorkers, WithoutAConnectedFlowTheWorkerEndsAndGivesTheFlagsBack) {
  const UpdateCase& c = GetParam();
  ASSERT_EQ(c.start(0), 0);
  rk::remote::wait_remote_workers_idle();
  EXPECT_EQ(c.flag(), 0);
  EXPECT_EQ(c.enable->load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, UpdateWorkers,
                         testing::Values(UpdateCase{"module", rokan_mqtt_module_update_start, rk_module_update,
                                                    &rokan_mqtt_module_update_enable_flag, true},
                                         UpdateCase{"firmware", rokan_mqtt_fw_update_start, rk_fw_update,
                                                    &rokan_mqtt_fw_update_enable_flag, false}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
