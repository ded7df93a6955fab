// The power-off parameter set: the register list from tables of settings and status cases,
// and the sender's unmount loop and retry.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "case_name.h"
#include "fake_register_port.h"
#include "rk_clock.h"
#include "rk_mcu_poweroff.h"
#include "rk_mcu_types.h"
#include "rk_test_board.h"

namespace rk::mcu {
namespace {

using rk::test::FakeRegisterPort;

struct Inputs {
  PowerOffSettings s;
  PowerOffStatistics stats;
  PowerOffState st;
  // Empty stands for a clock that could not be read.
  std::optional<rk::platform::CivilTime> now;
};

// A PIR wake with SIM, MCU mode 5, card mounted, module kept powered, searching finished.
Inputs baseline() {
  Inputs in;
  in.s.daily_report_hour = 10;
  in.s.daily_report_minute = 20;
  in.s.gprs_flag = true;
  in.st.poweroff_type = RK_POWEROFF_SYNC_PARAM;
  in.st.net_search_step = 7;
  in.st.poweron_type = RK_MCU_STARTUP_PIR;
  in.st.sim_status = 1;
  in.st.sd_status = 1;
  in.st.mcu_mode = 5;
  // Year 25, then 3, 4, 5, 6, 7: the parts all differ, so two swapped clock registers would show.
  // The baseline doesn't ask for a clock sync, so they stay out of its list.
  in.now = rk::platform::CivilTime{2025, 3, 4, 5, 6, 7};
  return in;
}

// Order is lost and a repeated register keeps its last value, so order has to be checked on the
// list itself.
std::map<int, int> as_map(const std::vector<RegValue>& pairs) {
  std::map<int, int> m;
  for (const auto& p : pairs) m[p.reg] = p.value;
  return m;
}

// Compares the whole list, so order, count and the commit at the end are all fixed. Features that
// are off still send zeros, which clears what an earlier power-off left in those registers.
// Register 21 is built from bits: 0x80 module power, 0x20 network wake and 2 for the analog PIR
// level make 0xA2.
TEST(PowerOffPlan, BaselineListInOrder) {
  const Inputs in = baseline();
  const auto plan = build_poweroff_plan(in.s, in.stats, in.st, in.now);
  const std::vector<RegValue> expected = {
      {35, 0}, {36, 0}, {37, 0},                                   // PIR delay off
      {54, 0}, {55, 0}, {56, 0}, {57, 0}, {58, 0},                 // work time 1 off
      {59, 0}, {60, 0}, {61, 0}, {62, 0}, {63, 0},                 // work time 2 off
      {64, 0}, {69, 0}, {74, 0}, {79, 0},                          // work times 3..6
      {32, 0}, {33, 0}, {34, 0},                                   // time-lapse off
      {41, 10}, {42, 20},                                          // daily report
      {43, 0}, {44, 0}, {45, 0}, {46, 0},                          // no batch send
      {38, 6}, {39, 0}, {40, 0},                                   // interval wake 6 h
      {15, 0x18}, {16, 0}, {20, 0},                                // interval + SIM
      {22, 200}, {23, 0},                                          // PIR level 0
      {25, 0x01},                                                  // card usable
      {27, 0x80},                                                  // after sending, search done
      {21, 0xA2},                                                  // module power, network wake, analog 2
      {29, 0}, {30, 104}, {24, 0}, {85, 0}, {86, 0},
      {84, 1}};
  EXPECT_EQ(plan.pairs, expected);
}

struct PlanCase {
  std::string name;
  std::function<void(Inputs&)> change;
  std::map<int, int> expected;  // registers and values that must be in the list
  std::vector<int> absent;      // registers that must not be
};

class PowerOffPlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PowerOffPlanTest, Registers) {
  // Each case changes the baseline only where it says so, so its expected registers show the
  // effect of that change.
  Inputs in = baseline();
  GetParam().change(in);
  const auto plan = build_poweroff_plan(in.s, in.stats, in.st, in.now);
  const auto m = as_map(plan.pairs);
  for (const auto& [reg, value] : GetParam().expected) {
    ASSERT_TRUE(m.count(reg)) << "register " << reg << " missing";
    EXPECT_EQ(m.at(reg), value) << "register " << reg;
  }
  for (int reg : GetParam().absent) EXPECT_EQ(m.count(reg), 0u) << "register " << reg << " present";
  // Stops the test here, since back() on an empty vector is undefined.
  ASSERT_FALSE(plan.pairs.empty());
  EXPECT_EQ(plan.pairs.back(), (RegValue{84, 1})) << "the commit comes last";
  EXPECT_LE(plan.pairs.size(), kMaxPairs);
}

// Register 21 shows how the conditions combine. Starting from 0xA2, an unfinished search or a
// module restart drops 0x80 and leaves 0x22; remote control 1 uses 0x40 in place of 0x20, giving
// 0xC2; without a SIM only the analog 2 remains. The interval in registers 38 to 40 is 6 hours by
// default, and 30 minutes, 1 hour or 2 hours after one, two or three keep-alive failures.
INSTANTIATE_TEST_SUITE_P(
    Cases, PowerOffPlanTest,
    ::testing::Values(
        PlanCase{"TimelapseOnAllZeroSendsFiveSeconds",
                 [](Inputs& i) { i.s.timelapse_switch = true; },
                 {{32, 0}, {33, 0}, {34, 5}, {15, 0x1A}}, {}},
        PlanCase{"TimelapseOn",
                 [](Inputs& i) { i.s.timelapse_switch = true; i.s.timelapse = {1, 2, 3}; },
                 {{32, 1}, {33, 2}, {34, 3}}, {}},
        PlanCase{"TimelapseOffIgnoresStoredValues",
                 [](Inputs& i) { i.s.timelapse = {1, 2, 3}; },
                 {{32, 0}, {33, 0}, {34, 0}}, {}},
        PlanCase{"DailyReportRetryFiveMinutesWrapsMidnight",
                 [](Inputs& i) { i.s.daily_report_hour = 23; i.s.daily_report_minute = 58; i.s.daily_report_debug_mins = 1;
                                 // A non-zero debug value turns the one-hour retry into five
                                 // minutes. 23:58 plus 5 gives 0:03, so both the minute and the
                                 // hour must wrap; there is no date to carry into.
                                 i.stats.daily_report_again = true; },
                 {{41, 0}, {42, 3}}, {}},
        PlanCase{"DailyReportRetryFiveMinutes",
                 [](Inputs& i) { i.s.daily_report_debug_mins = 3; i.stats.daily_report_again = true; },
                 {{41, 10}, {42, 25}}, {}},
        PlanCase{"DailyReportRetryOneHour",
                 [](Inputs& i) { i.stats.daily_report_again = true; },
                 {{41, 11}, {42, 20}}, {}},
        PlanCase{"DailyReportRetryOneHourWraps",
                 [](Inputs& i) { i.s.daily_report_hour = 23; i.stats.daily_report_again = true; },
                 {{41, 0}, {42, 20}}, {}},
        PlanCase{"RemoteControlOneKeepAliveFailure",
                 [](Inputs& i) { i.s.remote_control = 1; i.stats.keep_alive_error = 1; },
                 {{38, 0}, {39, 30}, {40, 0}}, {}},
        PlanCase{"RemoteControlTwoKeepAliveFailures",
                 [](Inputs& i) { i.s.remote_control = 1; i.stats.keep_alive_error = 2; },
                 {{38, 1}, {39, 0}, {40, 0}, {21, 0xC2}}, {}},
        PlanCase{"RemoteControlThreeKeepAliveFailures",
                 [](Inputs& i) { i.s.remote_control = 1; i.stats.keep_alive_error = 3; },
                 {{38, 2}, {39, 0}, {40, 0}}, {}},
        PlanCase{"DebugMinutesInterval",
                 [](Inputs& i) { i.s.daily_report_debug_mins = 7; },
                 {{38, 0}, {39, 7}, {40, 0}}, {}},
        PlanCase{"RemoteControlTwoNoInterval",
                 [](Inputs& i) { i.s.remote_control = 2; },
                 {{15, 0x10}}, {38, 39, 40}},
        PlanCase{"NoSim",
                 [](Inputs& i) { i.st.sim_status = 0; i.s.pir_switch = true; },
                 {{15, 0x01}, {21, 0x02}, {87, 0}}, {38, 39, 40}},
        PlanCase{"McuModeZeroForgetsDataConnection",
                 [](Inputs& i) { i.st.mcu_mode = 0; },
                 {{21, 0x82}, {87, 0}}, {}},
        PlanCase{"BatchSend",
                 [](Inputs& i) { i.s.send_mode = 1; i.s.batch_hour = 20; i.s.batch_minute = 15; },
                 {{43, 20}, {44, 15}, {15, 0x38}, {21, 0x22}}, {45, 46}},
        PlanCase{"BatchIgnoredWithRemoteControl",
                 [](Inputs& i) { i.s.send_mode = 1; i.s.remote_control = 1; i.s.batch_hour = 20; },
                 {{43, 0}, {44, 0}, {45, 0}, {46, 0}}, {}},
        PlanCase{"PowerOffLowBattery",
                 [](Inputs& i) { i.st.poweroff_type = RK_POWEROFF_LOW_BAT; },
                 {{27, 0x40}}, {}},
        PlanCase{"AutoPowerOffSearchStep6",
                 [](Inputs& i) { i.st.poweroff_type = RK_POWEROFF_AUTO; i.st.net_search_step = 6; },
                 {{27, 0x80}, {21, 0xA2}}, {}},
        PlanCase{"AutoPowerOffSearchUnfinished",
                 [](Inputs& i) { i.st.poweroff_type = RK_POWEROFF_AUTO; i.st.net_search_step = 5; },
                 {{27, 0x81}, {21, 0x22}}, {}},
        PlanCase{"KeyOnPowerOff",
                 [](Inputs& i) { i.st.poweroff_type = RK_POWEROFF_KEYON; i.st.net_search_step = 0; },
                 {{27, 0x81}}, {}},
        PlanCase{"ReasonWithoutFlags",
                 [](Inputs& i) { i.st.poweroff_type = RK_POWEROFF_REBOOT; },
                 {{27, 0x00}}, {}},
        PlanCase{"ModuleRestartWithSim",
                 [](Inputs& i) { i.st.poweroff_type = RK_POWEROFF_REBOOT; i.st.module_needs_restart = true; },
                 {{27, 0x01}, {21, 0x22}}, {}},
        PlanCase{"ModuleRestartWithoutSim",
                 [](Inputs& i) { i.st.poweroff_type = RK_POWEROFF_REBOOT; i.st.module_needs_restart = true; i.st.sim_status = 0; },
                 {{27, 0x00}}, {}},
        PlanCase{"ConnectionTimeoutWithRemoteControl",
                 [](Inputs& i) { i.st.poweroff_type = RK_POWEROFF_REBOOT; i.st.connection_timeout = true; i.s.remote_control = 1; },
                 {{27, 0x01}, {21, 0x42}}, {}},
        PlanCase{"ConnectionTimeoutOnKeyWake",
                 [](Inputs& i) { i.st.poweroff_type = RK_POWEROFF_REBOOT; i.st.connection_timeout = true; i.s.remote_control = 1;
                                 // The wake reason alone makes the difference: with the power key,
                                 // register 27 stays 0x00 where the case before gets 0x01, while
                                 // register 21 is 0x42 in both.
                                 i.st.poweron_type = RK_MCU_STARTUP_ONKEY; },
                 {{27, 0x00}, {21, 0x42}}, {}},
        PlanCase{"SoftUpgradeLeavesRegister25",
                 [](Inputs& i) { i.st.soft_upgrade = true; },
                 {}, {25}},
        PlanCase{"CardFullWithoutLoop", [](Inputs& i) { i.st.sd_status = 2; }, {{25, 0x03}}, {}},
        PlanCase{"CardFullWithLoop", [](Inputs& i) { i.st.sd_status = 2; i.s.sd_loop = 1; }, {{25, 0x01}}, {}},
        PlanCase{"CardError", [](Inputs& i) { i.st.sd_status = 3; }, {{25, 0x00}}, {}},
        PlanCase{"NoCard", [](Inputs& i) { i.st.sd_status = 0; }, {{25, 0x00}}, {}},
        PlanCase{"ClockWhenSyncRequested",
                 [](Inputs& i) { i.st.sync_mcu_time = true; },
                 {{8, 25}, {9, 3}, {10, 4}, {11, 5}, {12, 6}, {13, 7}}, {}},
        PlanCase{"NoClockWithoutSync", [](Inputs&) {}, {}, {8, 9, 10, 11, 12, 13}},
        PlanCase{"NoClockWhenUnreadable",
                 [](Inputs& i) { i.st.sync_mcu_time = true; i.now.reset(); },
                 {}, {8, 9, 10, 11, 12, 13}},
        PlanCase{"PirDelayAndWorkTimes",
                 [](Inputs& i) { i.s.pir_delay_switch = true; i.s.pir_delay = {0, 5, 30};
                                 // The 0 after the switch goes out as 127, all seven low bits, in
                                 // register 59. Slot index 1 starts at that register, and the
                                 // unused slot 0 still sends 0 in register 54.
                                 i.s.work_time[1] = {true, 0, 18, 0, 6, 30}; },
                 {{35, 0}, {36, 5}, {37, 30}, {59, 127}, {60, 18}, {61, 0}, {62, 6}, {63, 30}, {54, 0}, {15, 0x1C}}, {}},
        PlanCase{"PirLevelSeven",
                 [](Inputs& i) { i.s.pir_sensitivity = 7; },
                 {{22, 9}, {23, 1}, {21, 0xA0}}, {}},
        PlanCase{"CameraModeAndFlash",
                 [](Inputs& i) { i.s.cam_mode = 2; i.s.flash_led = 1; },
                 {{85, 2}, {86, 1}}, {}}),
    rk::test::ByName{});

// With a sync requested the clock goes ahead of everything else, and its year is sent as 2025 -
// 2000 = 25. The notes follow the order of the decisions, and their text is compared to the
// letter, with unpadded numbers and the closing newline.
TEST(PowerOffPlan, ClockComesFirstAndDecisionsAreNoted) {
  Inputs in = baseline();
  in.st.sync_mcu_time = true;
  in.stats.daily_report_again = true;
  const auto plan = build_poweroff_plan(in.s, in.stats, in.st, in.now);
  EXPECT_EQ(plan.pairs.front(), (RegValue{8, 25}));
  ASSERT_GE(plan.notes.size(), 2u);
  EXPECT_EQ(plan.notes[0], "time:2025-3-4 5:6:7\n");
  EXPECT_EQ(plan.notes[1], "send fail,one hour latter retry\n");
}

// ---- the sender ----

class PowerOffSenderTest : public rk::test::BoardRootTest {
 protected:
  void SetUp() override {
    reset_state_for_tests();
    providers.settings = [] { return baseline().s; };
    // The lambda reads sd_status when the sender calls it, not when it is set up, so a test can
    // change the card's state between two sends.
    providers.context = [this] {
      PowerOffContext c;
      c.sim_status = 1;
      c.sd_status = sd_status;
      return c;
    };
    providers.store_pir_mapping = [this](const PirMapping& m) { stored_pir = m; };
  }
  void TearDown() override { reset_state_for_tests(); }

  int umount_runs() const {
    return board.exists("/tmp/umount.count") ? static_cast<int>(board.read("/tmp/umount.count").size()) : 0;
  }

  rk::platform::VirtualClock vclock;
  // Must stay below vclock: members are built in declaration order and destroyed in reverse, so
  // the clock exists for as long as it is installed.
  rk::platform::ScopedClock use_clock{vclock};
  PowerOffProviders providers;
  int sd_status = 1;
  std::optional<PirMapping> stored_pir;
};

struct UnmountCase {
  std::string name;
  bool card_visible;
  // With 2, the first two runs fail and the third succeeds.
  int failures_before_success;  // -1: never succeeds
  int runs;
  // Tries left from kUnmountTries. It drops once per failure, not once per run: success on the
  // first try leaves 50, success on the third leaves 48, and 50 failures leave 0. Without a
  // visible card it stays 50.
  int left;
};

class UnmountTest : public PowerOffSenderTest, public ::testing::WithParamInterface<UnmountCase> {};

TEST_P(UnmountTest, RetriesWhileTheCardIsVisible) {
  const auto& c = GetParam();
  // A file below the card's path is what makes the card visible; without it the tool must not run
  // at all.
  if (c.card_visible) board.write("/sdcard/mmcblk0p1/DCIM/THUMB/SMALL/x.jpg", "x");
  // The board tool stand-in counts its runs and fails the first N of them.
  const std::string count = board.real("/tmp/umount.count");
  // Each run adds an x and counts the bytes so far as n, then exits 0 once n is greater than the
  // wanted number of failures. For 2, runs one and two exit 1 and run three, with n = 3, exits 0.
  // The first test is needed for -1: n is greater than -1 from the start, so without it the tool
  // would succeed at once.
  board.install_tool("umount", "printf x >> '" + count + "'\n"
                               "n=$(wc -c < '" + count + "')\n"
                               "[ " + std::to_string(c.failures_before_success) + " -ge 0 ] && [ $n -gt " +
                               std::to_string(c.failures_before_success) + " ] && exit 0\nexit 1");
  // Creates /tmp under the board root; the tool's redirection can make the file but not its
  // directory.
  board.write("/tmp/.keep", "");
  const int64_t t0 = vclock.monotonic_ms();
  EXPECT_EQ(unmount_card_for_poweroff(), c.left);
  EXPECT_EQ(umount_runs(), c.runs);
  // Every failed try is followed by a wait, the last one included: 48 left means 2 * 200 = 400 ms,
  // and 0 left means 10000 ms of virtual time.
  EXPECT_EQ(vclock.monotonic_ms() - t0, 200 * (kUnmountTries - c.left) ) << "200 ms between tries";
}

INSTANTIATE_TEST_SUITE_P(Cases, UnmountTest,
                         ::testing::Values(UnmountCase{"FirstTry", true, 0, 1, 50},
                                           UnmountCase{"ThirdTry", true, 2, 3, 48},
                                           UnmountCase{"NeverSucceeds", true, -1, 50, 0},
                                           UnmountCase{"NoCard", false, 0, 0, 50}),
                         rk::test::ByName{});

// There is one retry and no more. A failed first send leads to a second exchange, and with two
// failures queued there are still just two. The return value is 0 even then, so callers can't
// learn from it whether the parameters arrived.
TEST_F(PowerOffSenderTest, SendsOnceMoreAfterAFailure) {
  for (int failures : {0, 1, 2}) {
    FakeRegisterPort port;
    port.fail_next_writes = failures;
    EXPECT_EQ(poweroff_para_set(port, RK_POWEROFF_SYNC_PARAM, 7, providers), 0);
    ASSERT_EQ(port.exchanges.size(), failures == 0 ? 1u : 2u) << failures << " failures";
    for (const auto& e : port.exchanges) EXPECT_EQ(e.back(), (RegValue{84, 1}));
  }
}

// The wake reason and the soft-upgrade flag come from process-wide setters, while settings and
// card state come from the providers. The upgrade flag keeps register 25 out of the list, and low
// battery gives 0x40 in register 27. The mapping handed back is that of the default sensitivity,
// level 0, hence 200.
TEST_F(PowerOffSenderTest, ReadsTheRunsStateAndStoresThePirMapping) {
  rk_set_poweron_type(RK_MCU_STARTUP_PIR);
  rk_set_soft_upgrade_flag(1);
  FakeRegisterPort port;
  poweroff_para_set(port, RK_POWEROFF_LOW_BAT, 3, providers);
  // Stops before the first exchange is indexed if nothing was sent.
  ASSERT_EQ(port.exchanges.size(), 1u);
  const auto m = as_map(port.exchanges[0]);
  EXPECT_EQ(m.at(27), 0x40);
  EXPECT_EQ(m.count(25), 0u);
  ASSERT_TRUE(stored_pir.has_value());
  EXPECT_EQ(stored_pir->digit_sensitivity, 200);
}

TEST_F(PowerOffSenderTest, CopiesTheModuleLogToAMountedCard) {
  board.write("/tmp/RK_GPS.TXT", "record\n");
  // The folder has to exist on the card, or the second half of the test has nowhere to copy to.
  board.write("/sdcard/mmcblk0p1/SYS_INFO/.keep", "");
  FakeRegisterPort port;
  sd_status = 3;  // card in error: nothing is copied
  poweroff_para_set(port, RK_POWEROFF_SYNC_PARAM, 7, providers);
  EXPECT_FALSE(board.exists("/sdcard/mmcblk0p1/SYS_INFO/RK_GPS.TXT"));
  // Same port and same source file as before, so the card's state is the one thing that decides
  // whether the log is copied.
  sd_status = 1;
  poweroff_para_set(port, RK_POWEROFF_SYNC_PARAM, 7, providers);
  EXPECT_TRUE(board.exists("/sdcard/mmcblk0p1/SYS_INFO/RK_GPS.TXT"));
}

// ---- trailcam-http ----

struct HttpCase {
  std::string name;
  std::function<void(HttpPowerOffInputs&)> change;
  std::map<int, int> expected;
  std::vector<int> absent;
};

class HttpPowerOffTest : public ::testing::TestWithParam<HttpCase> {};

TEST_P(HttpPowerOffTest, Registers) {
  HttpPowerOffInputs in;
  // Holds 0x40, 0x20 and 0x02, so a case can show which bits are taken away:
  // SyncParamClearsWakeBits turns 0x62 into 0x02, while AutoPowerOff passes 0x62 through
  // unchanged.
  in.module_control = 0x62;
  GetParam().change(in);
  const auto list = build_http_poweroff_list(in);
  const auto m = as_map(list);
  for (const auto& [reg, value] : GetParam().expected) {
    ASSERT_TRUE(m.count(reg)) << "register " << reg << " missing";
    EXPECT_EQ(m.at(reg), value) << "register " << reg;
  }
  for (int reg : GetParam().absent) EXPECT_EQ(m.count(reg), 0u) << "register " << reg;
  EXPECT_EQ(list.front().reg, 15);
  EXPECT_EQ(list.back(), (RegValue{84, 1}));
}

// Unlike the mqtt plan, the card bits in register 25 depend on the power-off type too: a card
// error alone gives 3, but together with RK_POWEROFF_NO_SD it gives 2. Time-lapse 0:0:0 goes out
// as five seconds with the inputs left at their defaults, where the mqtt plan sends zeros while
// the switch is off. A day mask of 0 means every day and is sent as 255, not 127; any other mask,
// such as 0x15, goes out as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpPowerOffTest,
    ::testing::Values(
        HttpCase{"AutoPowerOff", [](auto& i) { i.poweroff_type = RK_POWEROFF_AUTO; }, {{27, 129}, {25, 1}, {30, 72}, {21, 0x62}}, {20}},
        HttpCase{"LowBattery", [](auto& i) { i.poweroff_type = RK_POWEROFF_LOW_BAT; }, {{27, 64}}, {}},
        HttpCase{"SyncParamClearsWakeBits", [](auto& i) { i.poweroff_type = RK_POWEROFF_SYNC_PARAM; }, {{27, 1}, {21, 0x02}}, {}},
        HttpCase{"SdFull", [](auto& i) { i.poweroff_type = RK_POWEROFF_SD_FULL; }, {{25, 3}, {27, 0}}, {}},
        HttpCase{"NoSd", [](auto& i) { i.poweroff_type = RK_POWEROFF_NO_SD; }, {{25, 0}, {27, 0}}, {}},
        HttpCase{"NoSdCardError", [](auto& i) { i.poweroff_type = RK_POWEROFF_NO_SD; i.card_error = true; }, {{25, 2}}, {}},
        HttpCase{"CardError", [](auto& i) { i.card_error = true; }, {{25, 3}}, {}},
        HttpCase{"GpsResetMode", [](auto& i) { i.gps_reset_mode = true; i.gps_antenna = 1; i.gps_power = 1; }, {{19, 1}, {20, 1}}, {}},
        HttpCase{"GprsMode1SkipsModuleSetting", [](auto& i) { i.gprs_mode = 1; }, {}, {51}},
        HttpCase{"ModuleSetting", [](auto& i) { i.module_setting = 9; }, {{51, 9}}, {}},
        HttpCase{"BatteryVoltageAt20Percent", [](auto& i) { i.bat_volt_by_percent20 = true; i.battery_20_percent = 71; }, {{29, 71}}, {}},
        HttpCase{"TimelapseZeroIsFiveSeconds", [](auto&) {}, {{32, 0}, {33, 0}, {34, 5}}, {}},
        HttpCase{"WorkTimeEveryDay", [](auto& i) { i.work_time[0] = {true, 0, 8, 0, 17, 0}; }, {{54, 255}, {55, 8}, {57, 17}}, {}},
        HttpCase{"WorkTimeMask", [](auto& i) { i.work_time[0] = {true, 0x15, 8, 0, 17, 0}; }, {{54, 0x15}}, {}}),
    rk::test::ByName{});

}  // namespace
}  // namespace rk::mcu
