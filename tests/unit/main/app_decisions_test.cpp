// The decisions of trailcam-mqtt's spine: the power-on dispatch, the USB cable monitor over
// a sequence of seconds, the auto power-off timer over its whole period, the card error
// check, the time-zone shift, the modem's work rule, the registry's ranges and the
// thread hand-over with its bound on virtual time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "rk_app_init.h"
#include "rk_app_status.h"
#include "rk_app_wiring.h"
#include "rk_clock.h"
#include "rk_done_signal.h"
#include "rk_power_timers.h"
#include "rk_status_registry.h"

namespace rk::app {
namespace {

// Checks the program's decisions as functions that take their inputs as arguments and return a
// plan or step, so a test can play minutes of USB or idle time in a loop without waiting. Where a
// count runs on, the test feeds the returned count back in; the USB monitor instead updates a
// state object passed to it. Labelled tables cover the single steps, and the label becomes the
// test name. Tests on the global status registry reset it first, and the long waits of the
// hand-over tests pass on a virtual clock.
template <class P>
struct ByLabel {
  // GoogleTest takes only letters, digits and underscores in a name and needs it unique within the
  // suite, so the labels must keep to that.
  std::string operator()(const ::testing::TestParamInfo<P>& info) const { return info.param.label; }
};

// ---------------------------------------------------------------- power-on dispatch

struct PlanCase {
  const char* label;
  int type;
  PowerOnPlan plan;
};
// GoogleTest finds PrintTo through the namespace of the argument, so it must stay beside the type;
// without it a failing case would print as raw bytes.
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.label; }

class PowerOnDispatch : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PowerOnDispatch, EachReasonHasItsPlan) { EXPECT_EQ(power_on_plan(GetParam().type), GetParam().plan); }

// The value 255 stands for types with no plan of their own: they fall to the network plan rather
// than to off.
INSTANTIATE_TEST_SUITE_P(Types, PowerOnDispatch,
                         ::testing::Values(PlanCase{"off", 0, PowerOnPlan::off}, PlanCase{"key", 1, PowerOnPlan::key_setup},
                                           PlanCase{"timelapse", 2, PowerOnPlan::capture},
                                           PlanCase{"walk_test", 3, PowerOnPlan::normal_setup},
                                           PlanCase{"ring", 4, PowerOnPlan::network}, PlanCase{"pir", 5, PowerOnPlan::capture},
                                           PlanCase{"daily_report", 8, PowerOnPlan::network},
                                           PlanCase{"reset", 10, PowerOnPlan::network},
                                           PlanCase{"batch", 12, PowerOnPlan::batch_send},
                                           PlanCase{"upgrade", 15, PowerOnPlan::network},
                                           PlanCase{"unknown", 255, PowerOnPlan::network}),
                         ByLabel<PlanCase>());

TEST(PowerOnDispatchActions, CaptureSendsAtOnceOnlyWithAMountedCardInImmediateMode) {
  EXPECT_EQ(capture_action(1, 0), InitAction::network_search);
  EXPECT_EQ(capture_action(1, 2), InitAction::none);  // the batch wake-up sends the media
  // Only card status 1 leads to sending: the other statuses tried power off even in immediate
  // mode.
  for (int sd : {0, 2, 3, 4, 5}) EXPECT_EQ(capture_action(sd, 0), InitAction::poweroff) << sd;
}

TEST(PowerOnDispatchActions, NetworkReasonsWaitForNoUpgradeAndNeedASim) {
  // The third argument is the action wanted once both gates are open, upgrade status 5 and a SIM.
  // Without a SIM it becomes a power-off; at another upgrade status it becomes none, which neither
  // starts the network nor ends the run.
  EXPECT_EQ(gated_action(5, true, InitAction::file_send), InitAction::file_send);
  EXPECT_EQ(gated_action(5, false, InitAction::network_search), InitAction::poweroff);
  for (int u : {0, 1, 3, 4}) EXPECT_EQ(gated_action(u, true, InitAction::network_search), InitAction::none) << u;
}

TEST(AppStatus, ARunStartsWithNoUpgradeInProgress) {
  reset_app_status();
  // The dispatch of ring, daily-report and batch wake-ups only goes on at 5.
  EXPECT_EQ(rk_get_upgrade_status(), 5);
  // Feeds the start value straight into the gate: if the registry and the gate disagreed on the
  // idle value, the answer here would be none.
  EXPECT_EQ(gated_action(rk_get_upgrade_status(), true, InitAction::network_search), InitAction::network_search);
}

TEST(AppStatus, StorageIsNotKnownUntilTheRecorderSaysSo) {
  reset_status_registry();
  // Read as "no card", a capture wake-up would power off before the storage event came.
  EXPECT_EQ(rk_get_companion_sd_status(), 5);
  EXPECT_EQ(rk_get_companion_emmc_status(), 5);
}

TEST(AppStatus, FourGStatusKeepsItsValueOnARefusedSet) {
  reset_app_status();
  // The refused values sit just outside the range, -1 and 7, while 6 is still taken. Reading 4
  // after both refusals shows that neither replaced the stored value.
  EXPECT_EQ(rk_set_4g_status(4), 0);
  EXPECT_EQ(rk_set_4g_status(7), -1);
  EXPECT_EQ(rk_set_4g_status(-1), -1);
  EXPECT_EQ(rk_get_4g_status(), 4);
  EXPECT_EQ(rk_set_4g_status(6), 0);
  EXPECT_EQ(rk_get_4g_status(), 6);
}

// ---------------------------------------------------------------- USB monitor

struct UsbCase {
  const char* label;
  std::vector<UsbMonitorInput> seconds;
  std::vector<std::string> expected;  // per second: "" nothing, "gadget", "gadget+wait", "off", "plugged"
};
void PrintTo(const UsbCase& c, std::ostream* os) { *os << c.label; }

// The order ranks the flags, so one word stands for a step with several set: a step that starts
// mass storage reads "gadget" whether or not plugged is set, and the table does not check plugged
// there.
std::string describe(const UsbMonitorStep& s) {
  if (s.request_poweroff) return "off";
  if (s.start_mass_storage) return s.wait_before_gadget ? "gadget+wait" : "gadget";
  if (s.plugged) return "plugged";
  return "";
}

class UsbMonitor : public ::testing::TestWithParam<UsbCase> {};

TEST_P(UsbMonitor, ActsOnPlugAndUnplugOnly) {
  // One state object lives through all seconds of a case; a fresh one per second would make every
  // cable look newly plugged.
  UsbMonitorState state;
  std::vector<std::string> got;
  for (const UsbMonitorInput& in : GetParam().seconds) got.push_back(describe(usb_monitor_step(state, in)));
  EXPECT_EQ(got, GetParam().expected);
}

// By position: cable present, card status, and a USB mode in which 1 means charging.
constexpr UsbMonitorInput kNone{false, 1, 0};
constexpr UsbMonitorInput kCable{true, 1, 0};
constexpr UsbMonitorInput kCableStorageUnknown{true, RK_STORAGE_NOT_KNOWN, 0};
constexpr UsbMonitorInput kCableNoCard{true, 0, 0};
constexpr UsbMonitorInput kCableCharging{true, 1, 1};

// The wait is left out only when mass storage starts in the very first second. In
// storage_not_known_yet the cable is there from the start, but the gadget comes in the second step
// and so waits. In charging mode "plugged" repeats each second, and pulling the cable still ends
// in "off".
INSTANTIATE_TEST_SUITE_P(
    Sequences, UsbMonitor,
    ::testing::Values(
        // A PIR wake-up has no cable: it must not end after a second.
        UsbCase{"no_cable_never_powers_off", {kNone, kNone, kNone}, {"", "", ""}},
        UsbCase{"cable_at_start_no_wait", {kCable, kCable, kNone}, {"gadget", "", "off"}},
        UsbCase{"cable_plugged_later_waits", {kNone, kCable, kCable}, {"", "gadget+wait", ""}},
        UsbCase{"storage_not_known_yet", {kCableStorageUnknown, kCable}, {"", "gadget+wait"}},
        UsbCase{"no_card_no_gadget", {kCableNoCard, kCableNoCard}, {"", ""}},
        UsbCase{"charging_mode_no_gadget", {kCableCharging, kCableCharging, kNone}, {"plugged", "plugged", "off"}},
        UsbCase{"pulled_once_asks_once", {kCable, kNone, kNone}, {"gadget", "off", ""}}),
    ByLabel<UsbCase>());

// The value a run starts with, as the registry holds it before the recorder's first storage
// event: the cable alone does not start mass storage.
TEST(UsbMonitorRegistry, TheRegistrysStartValueIsNotKnownStorage) {
  reset_status_registry();
  UsbMonitorState state;
  const UsbMonitorStep first = usb_monitor_step(state, UsbMonitorInput{true, rk_get_companion_sd_status(), 0});
  EXPECT_FALSE(first.start_mass_storage);
  rk_set_companion_sd_status(1);
  // The state is the same and the cable has stayed in, so what starts mass storage here is the
  // status turning to 1, not a new plug.
  EXPECT_TRUE(usb_monitor_step(state, UsbMonitorInput{true, rk_get_companion_sd_status(), 0}).start_mass_storage);
  // The registry is global: without this the status 1 set above would still be there for later
  // tests.
  reset_status_registry();
}

// ---------------------------------------------------------------- auto power-off

AutoOffInput idle_setup(int counter) {
  AutoOffInput in;
  in.counter = counter;
  // Type 1 is set-up mode; at 180 with type 5 the count only holds. The other fields keep the
  // defaults of AutoOffInput.
  in.poweron_type = 1;
  return in;
}

TEST(AutoPowerOff, SetupModeEndsAfterThreeIdleMinutesWithFiveSecondsOfBlink) {
  AutoOffInput in = idle_setup(0);
  int seconds = 0;
  int blink_started_at = -1;
  // The limit of 1000 keeps the loop finite if no power-off comes; the check for 180 then fails.
  // With the counter starting at 0, the pass numbered n ticks with counter n, so the blink is due
  // at counter 175 and the power-off at 180.
  for (; seconds < 1000; ++seconds) {
    const AutoOffStep s = auto_off_tick(in);
    if (s.start_blink) {
      EXPECT_EQ(blink_started_at, -1) << "the blink starts once";
      blink_started_at = seconds;
      // Plays the caller's part: the input is how the next tick learns that the blink already
      // runs, just as the counter is handed back below.
      in.blink_started_here = true;
    }
    if (s.poweroff) break;
    in.counter = s.counter;
  }
  EXPECT_EQ(seconds, 180);
  EXPECT_EQ(blink_started_at, 175);
}

struct AutoOffCase {
  const char* label;
  AutoOffInput in;
  int counter;
  bool cancel_blink, start_blink, poweroff;
};
void PrintTo(const AutoOffCase& c, std::ostream* os) { *os << c.label; }

// The input is taken by value, so the change lands on a copy. A plain function pointer is enough
// because the lambdas in the table capture nothing.
AutoOffInput with(AutoOffInput in, void (*change)(AutoOffInput&)) {
  change(in);
  return in;
}

class AutoPowerOffStep : public ::testing::TestWithParam<AutoOffCase> {};

TEST_P(AutoPowerOffStep, ActivityResetsAndOnlyIdleSetupModeEnds) {
  const AutoOffCase& c = GetParam();
  const AutoOffStep s = auto_off_tick(c.in);
  EXPECT_EQ(s.counter, c.counter);
  EXPECT_EQ(s.cancel_blink, c.cancel_blink);
  EXPECT_EQ(s.start_blink, c.start_blink);
  EXPECT_EQ(s.poweroff, c.poweroff);
}

// Three outcomes are told apart: an idle tick adds one, activity sets the counter to 0, and a
// running upgrade or another power-on type holds it. A held 180 is the value from which the last
// row powers off. cancel_blink is expected only where blink_started_here is set, so the cloud
// request at 178 resets without it.
INSTANTIATE_TEST_SUITE_P(
    Seconds, AutoPowerOffStep,
    ::testing::Values(
        AutoOffCase{"idle_counts", idle_setup(10), 11, false, false, false},
        AutoOffCase{"switch_off_keeps_zero", with(idle_setup(10), [](AutoOffInput& i) { i.auto_off_switch = 0; }), 0,
                    false, false, false},
        AutoOffCase{"auto_xml_keeps_zero", with(idle_setup(10), [](AutoOffInput& i) { i.auto_xml = 1; }), 0, false,
                    false, false},
        AutoOffCase{"upload_running_keeps_zero", with(idle_setup(100), [](AutoOffInput& i) { i.g4_status = 4; }), 0,
                    false, false, false},
        AutoOffCase{"cable_at_177_cancels_the_blink",
                    with(idle_setup(177),
                         [](AutoOffInput& i) {
                           i.usb_present = true;
                           i.blink_started_here = true;
                         }),
                    0, true, false, false},
        AutoOffCase{"cloud_request_resets", with(idle_setup(178), [](AutoOffInput& i) { i.request_in_progress = true; }),
                    0, false, false, false},
        AutoOffCase{"upgrade_running_holds", with(idle_setup(180), [](AutoOffInput& i) { i.upgrade_status = 2; }), 180,
                    false, false, false},
        AutoOffCase{"not_setup_mode_holds", with(idle_setup(180), [](AutoOffInput& i) { i.poweron_type = 5; }), 180,
                    false, false, false},
        AutoOffCase{"at_180_powers_off", with(idle_setup(180), [](AutoOffInput& i) { i.blink_started_here = true; }),
                    180, false, false, true}),
    ByLabel<AutoOffCase>());

// ---------------------------------------------------------------- card error check

TEST(CardErrorCheck, ThirdErrorInARowRaisesTheFlagAndAGoodCardClearsIt) {
  int count = 0;
  // Statuses 0 and 2 both count as errors. The calls form a row only because each gets the count
  // the one before returned; the third raises the flag and starts the count again from 0.
  CardCheckStep s = card_error_step(0, count);
  EXPECT_FALSE(s.set_error);
  s = card_error_step(2, s.count);
  EXPECT_FALSE(s.set_error);
  s = card_error_step(0, s.count);
  EXPECT_TRUE(s.set_error);
  EXPECT_EQ(s.count, 0);
  // Status 1 is the good card: it clears the flag and drops a count of 2, so earlier errors do not
  // add to later ones.
  s = card_error_step(1, 2);
  EXPECT_TRUE(s.clear_error);
  EXPECT_EQ(s.count, 0);
}

// ---------------------------------------------------------------- time zone

struct ZoneCase {
  const char* label;
  RkTime t;
  int hours, minutes;
  RkTime expected;
};
void PrintTo(const ZoneCase& c, std::ostream* os) { *os << c.label; }

RkTime at(int y, int mo, int d, int h, int mi, int s) {
  RkTime t;
  t.year = static_cast<uint16_t>(y);
  t.month = static_cast<uint16_t>(mo);
  t.day = static_cast<uint16_t>(d);
  t.hour = static_cast<uint16_t>(h);
  t.minute = static_cast<uint16_t>(mi);
  t.second = static_cast<uint16_t>(s);
  return t;
}

class TimeZoneShift : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(TimeZoneShift, ShiftsByHoursAndSignedMinutes) {
  const ZoneCase& c = GetParam();
  RkTime out{};
  ASSERT_EQ(rk_calculate_systime(&c.t, c.hours, c.minutes, &out), 0);
  // Vectors let one check cover all six fields and print both times on a mismatch.
  EXPECT_EQ(std::vector<int>({out.year, out.month, out.day, out.hour, out.minute, out.second}),
            std::vector<int>({c.expected.year, c.expected.month, c.expected.day, c.expected.hour, c.expected.minute,
                              c.expected.second}));
}

// Minutes are given without a sign and follow the hours: -3 and 30 turn 10:00 into 06:30, not
// 07:30. The date carries both ways: 02:00:05 on 1 January less 8 hours is 18:00:05 on 31
// December, and 20:00 plus 9 hours on 28 February 2024 is 05:00 on the 29th.
INSTANTIATE_TEST_SUITE_P(
    Zones, TimeZoneShift,
    ::testing::Values(ZoneCase{"east_half_hour", at(2024, 3, 1, 10, 0, 0), 5, 30, at(2024, 3, 1, 15, 30, 0)},
                      ZoneCase{"west_minutes_count_negative", at(2024, 3, 1, 10, 0, 0), -3, 30, at(2024, 3, 1, 6, 30, 0)},
                      ZoneCase{"back_across_new_year", at(2025, 1, 1, 2, 0, 5), -8, 0, at(2024, 12, 31, 18, 0, 5)},
                      ZoneCase{"into_leap_day", at(2024, 2, 28, 20, 0, 0), 9, 0, at(2024, 2, 29, 5, 0, 0)}),
    ByLabel<ZoneCase>());

// ---------------------------------------------------------------- modem work rule

TEST(ModemWork, StopsForAPcOnUsbAPowerOffOrACompanionUpdate) {
  EXPECT_TRUE(modem_work_allowed(0, 0, 0));
  EXPECT_TRUE(modem_work_allowed(1, 0, 3));  // charging mode and a finished update are fine
  // Each refused call changes one argument of the allowed all-zero call, so every condition is
  // shown to stop the work alone.
  EXPECT_FALSE(modem_work_allowed(2, 0, 0));
  EXPECT_FALSE(modem_work_allowed(0, 1, 0));
  EXPECT_FALSE(modem_work_allowed(0, 0, 1));
}

// ---------------------------------------------------------------- hand-over

class HandOver : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the clock must be declared before the ScopedClock
  // that refers to it.
  rk::platform::VirtualClock vclock;
  rk::platform::ScopedClock scoped{vclock};
  DoneSignal signal;
};

TEST_F(HandOver, ALateWaiterReturnsAtOnce) {
  // The signal comes before anyone waits and must be remembered; a bare condition variable would
  // lose it and cost the full 40 minutes.
  signal.signal();
  const int64_t before = vclock.monotonic_ms();
  EXPECT_TRUE(signal.wait(std::chrono::minutes(40)));
  EXPECT_EQ(vclock.monotonic_ms(), before);
}

TEST_F(HandOver, AMissingSignalCostsTheBoundAndNoMore) {
  const int64_t before = vclock.monotonic_ms();
  EXPECT_FALSE(signal.wait(std::chrono::minutes(40)));
  // The virtual clock must move by exactly 2,400,000 ms: less would mean giving up early, more a
  // wait beyond the bound.
  EXPECT_EQ(vclock.monotonic_ms() - before, 40 * 60 * 1000);
}

TEST(HandOverRealTime, ASignalFromAnotherThreadWakesTheWaiter) {
  DoneSignal signal;
  // The thread may signal before or after the wait begins, and both orders must return true. The
  // join keeps the signal object alive until the thread is done with it.
  std::thread other([&signal] { signal.signal(); });
  EXPECT_TRUE(signal.wait(std::chrono::seconds(30)));
  other.join();
}

TEST_F(HandOver, RegistryNetworkWaitReportsTheBound) {
  reset_app_status();
  EXPECT_EQ(rk_net_reg_finish_cond_wait(std::chrono::seconds(5)), -1);
  rk_net_reg_finish_cond_signal();
  EXPECT_EQ(rk_net_reg_finish_cond_wait(std::chrono::seconds(5)), 0);
  // A signal given once stays set in the registry, so it is cleared here to keep later waits from
  // returning at once.
  reset_app_status();
}

}  // namespace
}  // namespace rk::app
