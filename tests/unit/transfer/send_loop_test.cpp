// The network search, the file send and the power-off request against a scripted program:
// every call the flows make lands in one event list, and each case scripts the answers
// (a port that never opens, a failed registration, a missing APN, ...). The clock is
// virtual, so the 5 s power-off retry and the 30 s MQTT re-read cost nothing.
#include <gmock/gmock.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "rk_clock.h"
#include "rk_send_loop.h"
#include "transfer_fixture.h"

namespace rk::transfer::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

// Records every call by name; an int-returning call answers from `results` (0 unless set).
struct ScriptedProgram {
  std::vector<std::string> events;
  // Answers by call name, looked up when the call is made, so a test can change one after
  // install(). A key such as full_register#2 answers only the second registration.
  std::map<std::string, int> results;
  int open_failures = 0;  // the first N port openings fail
  rk::platform::CivilTime net_clock = civil(2024, 5, 6, 7, 8, 9);  // local time (QLTS=2)
  rk::platform::CivilTime ntp_clock = civil(2024, 5, 6, 2, 10, 0);  // UTC
  std::vector<rk::platform::CivilTime> clock_set;                 // what the system clock was set to

  // Static, so that the ClockSetup table can build its expected times without a program object.
  static rk::platform::CivilTime civil(int y, int mo, int d, int h, int mi, int s) {
    rk::platform::CivilTime c;
    c.year = y;
    c.month = mo;
    c.day = d;
    c.hour = h;
    c.minute = mi;
    c.second = s;
    return c;
  }

  int count(const std::string& name) const { return static_cast<int>(std::count(events.begin(), events.end(), name)); }
  // Compares the first occurrence of each event. It is false when either is missing, so a passing
  // check also proves that both calls were made.
  bool before(const std::string& a, const std::string& b) const {
    const auto ia = std::find(events.begin(), events.end(), a);
    const auto ib = std::find(events.begin(), events.end(), b);
    return ia != events.end() && ib != events.end() && ia < ib;
  }

  // Builds the full set of callbacks. They hold a pointer to this object, so it has to outlive the
  // installed environment.
  SendLoopEnv env() {
    SendLoopEnv e;
    // Makes a callback that logs its name and then answers from results. It uses find, since
    // indexing would add an entry to the map for each unscripted call. The name is kept as a bare
    // pointer, which works because string literals are passed.
    auto rec = [this](const char* name) {
      return [this, name] {
        events.emplace_back(name);
        const auto it = results.find(name);
        return it == results.end() ? 0 : it->second;
      };
    };
    auto rec_void = [this](const char* name) { return [this, name] { events.emplace_back(name); }; };
    // Logs the argument with the name, so set_4g_status(5) appears as 4g=5 and a test can look for
    // one particular status.
    auto rec_arg = [this](const char* name) {
      return [this, name](int v) { events.push_back(std::string(name) + "=" + std::to_string(v)); };
    };
    // Answers 5 unless scripted. The count check is needed because indexing a missing key would
    // give 0 instead of the default. The query is not logged, and the same holds for the other
    // state queries written this way.
    e.poweron_type = [this] { return results.count("poweron_type") ? results["poweron_type"] : 5; };
    e.set_4g_status = rec_arg("4g");
    e.set_companion_4g = rec_arg("companion");
    e.set_companion_signal = rec_arg("signal");
    e.set_media_status = rec_arg("media");
    e.set_connect_timeout = rec_void("connect_timeout");
    e.clear_poweroff_timer = rec_void("clear_poweroff_timer");
    e.net_reg_finish_signal = rec_void("net_reg_signal");
    e.net_reg_finish_wait = rec("net_reg_wait");
    e.thumb_wait = rec("thumb_wait");
    e.stamp_tty_open = rec_void("stamp_tty_open");
    e.stamp_registered = rec_void("stamp_registered");
    e.sd_status = [this] { return results.count("sd_status") ? results["sd_status"] : 1; };
    e.sim_card_present = [this] { return results.count("sim_card_present") ? results["sim_card_present"] : 1; };
    e.low_battery_check = rec("low_battery_check");
    e.battery_percent = [] { return 80; };
    e.card_error_check = rec_void("card_error_check");
    e.lower_level_power = rec("lower_level_power");
    e.low_power_alarm_sent = rec("low_power_alarm_sent");
    // Setting the mark is logged with its value, as low_power_alarm_sent=1, which keeps it apart
    // from the plain low_power_alarm_sent event of the query above.
    e.set_low_power_alarm_sent = rec_arg("low_power_alarm_sent");
    e.card_error = rec("card_error");
    e.set_poweroff_type = rec_arg("poweroff_type");
    e.light_led = rec_void("light_led");
    e.close_channel = rec_void("close_channel");
    // Each failure uses up one of open_failures, so 2 would mean that the third attempt succeeds
    // with the handle 7.
    e.open_channel = [this] {
      events.emplace_back("open_channel");
      if (open_failures > 0) {
        --open_failures;
        return -1;
      }
      return 7;
    };
    e.sim_insert_status = [this] { return results.count("sim_insert_status") ? results["sim_insert_status"] : 1; };
    e.set_sim_insert_status = rec_arg("sim_insert_status");
    e.module_name = [] { return std::string("EG91EXGAR08A05M1G"); };
    e.module_info_get = rec("module_info_get");
    e.wait_sim_card = rec("wait_sim_card");
    e.rplmn_clean = rec("rplmn_clean");
    e.csim_sleep_set = [this](int f) { events.push_back("csim_sleep=" + std::to_string(f)); return 0; };
    e.rf_reset = rec("rf_reset");
    e.module_reset = rec("module_reset");
    e.debug_log_control = rec("debug_log_control");
    e.start_qlog = rec("start_qlog");
    e.sim_complete_init = rec("sim_complete_init");
    e.query_iccid = rec("query_iccid");
    // The event is added before counting, so the first call looks for full_register#1. Without a
    // numbered key the plain full_register answer applies, and that is 0 when it is not set.
    e.full_register = [this] {
      events.emplace_back("full_register");
      const int n = count("full_register");
      const std::string key = "full_register#" + std::to_string(n);
      return results.count(key) ? results[key] : results["full_register"];
    };
    e.quick_register = rec("quick_register");
    e.net_generation = [this] { return results.count("net_generation") ? results["net_generation"] : 4; };
    e.usb_net_init = rec("usb_net_init");
    // The time and zone are filled in even when the scripted result is a failure, so a caller that
    // ignores the result would set the clock from them and be noticed.
    e.net_time = [this](rk::platform::CivilTime& out, int& zone) {
      events.emplace_back("net_time");
      out = net_clock;
      zone = 1;
      return results["net_time"];
    };
    e.ntp_time = [this](rk::platform::CivilTime& out) {
      events.emplace_back("ntp_time");
      out = ntp_clock;
      return results["ntp_time"];
    };
    // Only stores the requested time. The virtual clock does not move, so a clock correction
    // cannot disturb the measured waits.
    e.set_system_time = [this](const rk::platform::CivilTime& c) {
      events.emplace_back("set_system_time");
      clock_set.push_back(c);
      return 0;
    };
    e.sync_mcu_time = rec_void("sync_mcu_time");
    e.antenna_signal_get = rec("antenna_signal_get");
    e.signal_status = [] { return 3; };
    e.read_imei = rec("read_imei");
    e.read_module_subversion = rec("read_module_subversion");
    e.sim_ota_check = rec("sim_ota_check");
    e.mcu_module_poweron = rec("mcu_module_poweron");
    e.mcu_watchdog_set = [this](int v) { events.push_back("watchdog=" + std::to_string(v)); return 0; };
    e.summary = [] { return std::string("summary\n"); };
    e.modem_params_store = rec_void("modem_params_store");
    e.mcu_mode_key = rec("mcu_mode_key");
    e.key_short_press = rec("key_short_press");
    e.sync_fs = rec_void("sync_fs");
    e.cloud_source_init = rec("cloud_source_init");
    e.notify_app_state = rec_arg("app_state");
    e.mqtt_daily_report = rec("mqtt_daily_report");
    e.mqtt_read = rec("mqtt_read");
    e.mqtt_handle_flag = rec("mqtt_handle_flag");
    // Yes/no questions are answered without an event. A test sees them only through what the flow
    // does next.
    e.send_pic_request = [this] { return results["send_pic_request"] != 0; };
    e.need_batch_send = [this] { return results["need_batch_send"] != 0; };
    e.clear_batch_send = rec_void("clear_batch_send");
    e.sd_format_pending = [this] { return results["sd_format_pending"] != 0; };
    e.excute_sms_command = rec_void("sms_command");
    e.set_reset_report_mark = rec_void("reset_report_mark");
    e.keepalive_error = rec_void("keepalive_error");
    e.thumb_send = rec("thumb_send");
    e.batch_send = rec("batch_send");
    e.https_daily_report = rec("https_daily_report");
    e.request_poweroff = rec_void("request_poweroff");
    e.battery_pre_voltage_set = rec_void("battery_pre_voltage");
    e.media_housekeeping = rec_void("media_housekeeping");
    e.log_size_check = rec_void("log_size_check");
    e.save_all = rec_void("save_all");
    e.modem_deinit = rec("modem_deinit");
    e.stop_qlog = rec_void("stop_qlog");
    e.notify_recorder_poweroff = rec_void("notify_recorder");
    e.poweroff_type = [] { return 0; };
    e.net_search_step = [] { return 7; };
    // Type and step are logged together. With the fixed answers 0 and 7 above, a power-off request
    // reads mcu_poweroff=0,7.
    e.mcu_poweroff = [this](int type, unsigned step) {
      events.push_back("mcu_poweroff=" + std::to_string(type) + "," + std::to_string(step));
      return 0;
    };
    return e;
  }
};

// Holds the scripted program and the virtual clock. A test sets its answers and parameters, calls
// install() and then runs one of the flows in its own thread, except where it starts the search
// thread.
class SendLoopTest : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    // The flows keep run-once state between calls, so without this reset a search or power-off
    // from an earlier test would suppress the one under test.
    reset_send_loop_for_tests();
    // Valid defaults that let a send pass its preconditions.
    // MissingApnCountsASendErrorAndPowersOff empties the APN to fail exactly one of them.
    std::snprintf(param().ApnGPRS, sizeof param().ApnGPRS, "internet");
    std::snprintf(param().IMEI, sizeof param().IMEI, "861234567890123");
    std::snprintf(param().ModuleSubversion, sizeof param().ModuleSubversion, "01.001");
    TransferEnv t;
    // A usable signal level. The test without a SIM replaces it by 0 and gets RK_SEND_NO_SIGNAL.
    t.sim_signal = [] { return 25; };
    install_env(std::move(t));
  }
  // The loop environment is replaced by an empty one because its callbacks point into program,
  // which is destroyed with the fixture. The loop state is reset first, while those callbacks are
  // still valid.
  void TearDown() override {
    reset_send_loop_for_tests();
    install_loop_env({});
    TransferTest::TearDown();
  }
  void install() { install_loop_env(program.env()); }

  rk::platform::VirtualClock vclock;
  // Declared after vclock, which it refers to: members are built in this order and destroyed in
  // reverse, so the clock outlives its scope.
  rk::platform::ScopedClock scoped{vclock};
  ScriptedProgram program;
};

// ---------------------------------------------------------------- pure decisions

struct BatchTimeCase {
  const char* label;
  int send_mode;
  bool from_now;
  HourMinute now, stored;
  // No value means that the mode has no batch time at all.
  std::optional<HourMinute> expected;
};
// GoogleTest finds this overload and prints the label in failure messages instead of the raw bytes
// of the struct.
void PrintTo(const BatchTimeCase& c, std::ostream* os) { *os << c.label; }


class NextBatchTime : public ::testing::TestWithParam<BatchTimeCase> {};

TEST_P(NextBatchTime, AdvancesByTheSendInterval) {
  const BatchTimeCase& c = GetParam();
  const auto next = next_batch_time(c.send_mode, c.from_now, c.now, c.stored);
  // Checked with ASSERT, because the lines below read through both optionals.
  ASSERT_EQ(next.has_value(), c.expected.has_value());
  if (next) {
    EXPECT_EQ(next->hour, c.expected->hour);
    EXPECT_EQ(next->minute, c.expected->minute);
  }
}

// The interval is 1, 4 or 6 hours for modes 1, 2 and 3, added to the current or the stored time
// with the minutes kept. 21:40 plus 6 hours is 27:40, which wraps to 3:40.
INSTANTIATE_TEST_SUITE_P(
    Modes, NextBatchTime,
    ::testing::Values(BatchTimeCase{"immediate_has_none", 0, true, {10, 5}, {3, 0}, std::nullopt},
                      BatchTimeCase{"hourly_from_stored", 1, false, {10, 5}, {3, 30}, HourMinute{4, 30}},
                      BatchTimeCase{"four_hours_from_now", 2, true, {10, 5}, {3, 30}, HourMinute{14, 5}},
                      BatchTimeCase{"six_hours_wraps_midnight", 3, true, {21, 40}, {0, 0}, HourMinute{3, 40}}),
    ByLabel());

struct TooFarCase {
  const char* label;
  int send_mode;
  HourMinute now, batch;
  bool too_far;
};
void PrintTo(const TooFarCase& c, std::ostream* os) { *os << c.label; }


class BatchTimeTooFar : public ::testing::TestWithParam<TooFarCase> {};

// The wait runs forward from now to the batch time, across midnight if needed, and is too far only
// when it exceeds the interval. From 22:30 to 1:30 is 3 hours, within the 4 of mode 2. From 10:01
// to 10:00 is 23 hours 59 minutes, so a time that has just passed is too far. A wait equal to the
// interval, 6 hours in mode 3, is still accepted.
TEST_P(BatchTimeTooFar, ComparesTheWaitWithTheInterval) {
  const TooFarCase& c = GetParam();
  EXPECT_EQ(batch_time_too_far(c.send_mode, c.now, c.batch), c.too_far);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, BatchTimeTooFar,
    ::testing::Values(TooFarCase{"hourly_within_the_hour", 1, {10, 0}, {10, 59}, false},
                      TooFarCase{"hourly_just_beyond", 1, {10, 0}, {11, 1}, true},
                      TooFarCase{"four_hours_across_midnight", 2, {22, 30}, {1, 30}, false},
                      TooFarCase{"time_just_passed_wraps_to_a_day", 2, {10, 1}, {10, 0}, true},
                      TooFarCase{"other_modes_six_hours", 3, {0, 0}, {6, 0}, false}),
    ByLabel());

TEST(SendLoopDecisions, TenMinutesLaterCarriesIntoTheNextHourAndDay) {
  // 9:45 stays within the hour, 9:55 carries into 10:05, and 23:55 has to wrap to 0:05 and not
  // give hour 24.
  for (const auto& [now, hour, minute] : {std::tuple{HourMinute{9, 45}, 9, 55}, std::tuple{HourMinute{9, 55}, 10, 5},
                                          std::tuple{HourMinute{23, 55}, 0, 5}}) {
    EXPECT_EQ(ten_minutes_after(now).hour, hour);
    EXPECT_EQ(ten_minutes_after(now).minute, minute);
  }
}

// The arguments are the wake-up type, the send mode and the remote control setting. Types 5 and 2
// are captures, and they are held back only when the mode is not 0 and remote control is off.
TEST(SendLoopDecisions, CaptureInBatchDailyModeUploadsNothingNow) {
  EXPECT_FALSE(thumb_upload_runs(5, 1, 0));
  EXPECT_FALSE(thumb_upload_runs(2, 2, 0));
  EXPECT_TRUE(thumb_upload_runs(5, 0, 0));  // immediate sending
  EXPECT_TRUE(thumb_upload_runs(5, 1, 1));  // instant remote control
  EXPECT_TRUE(thumb_upload_runs(4, 1, 0));  // not a capture wake-up
}

// ---------------------------------------------------------------- network search

struct SearchCase {
  const char* label;
  int poweron_type;
  std::map<std::string, int> results;
  // The value 10 in the table is more than the search is willing to try, so the port stays closed
  // for the whole run.
  int open_failures;
  // Must appear somewhere in the event list. The order is not checked here.
  std::vector<std::string> must_have;
  std::vector<std::string> must_not_have;
  bool powers_off;
};
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.label; }


class NetworkSearch : public SendLoopTest, public ::testing::WithParamInterface<SearchCase> {};

// The send thread blocks in net_reg_wait until the search signals, so a path that left early
// without the signal would leave it waiting. A second signal would be wrong too, hence the exact
// count.
TEST_P(NetworkSearch, EveryPathReleasesTheSendThreadOnce) {
  const SearchCase& c = GetParam();
  program.results = c.results;
  // Has to follow the assignment above, which replaces the whole map.
  program.results["poweron_type"] = c.poweron_type;
  program.open_failures = c.open_failures;
  install();
  rk_search_net();
  EXPECT_EQ(program.count("net_reg_signal"), 1);
  // The send thread goes on as soon as it is released, so the search must have finished its own
  // work by then, including a requested batch or a power-off.
  EXPECT_EQ(program.events.back(), "net_reg_signal") << "the release comes last";
  for (const auto& e : c.must_have) EXPECT_THAT(program.events, Contains(e)) << e;
  for (const auto& e : c.must_not_have) EXPECT_THAT(program.events, Not(Contains(e))) << e;
  EXPECT_EQ(program.count("request_poweroff"), c.powers_off ? 1 : 0);
}

// Types 5, 1, 4 and 8 are the motion, key, ring and daily report wake-ups. Motion uses the quick
// registration, while key and daily report use the full one. A failed motion search does not
// request the power-off, since the send path does that after its release. Ring and daily report
// have no such follow-up and power off here, unless they press the key to take a picture, which
// keeps the camera on.
INSTANTIATE_TEST_SUITE_P(
    Paths, NetworkSearch,
    ::testing::Values(
        SearchCase{"pir_quick_registration", 5, {}, 0,
                   {"4g=5", "quick_register", "usb_net_init", "cloud_source_init", "4g=3"},
                   {"full_register", "connect_timeout", "module_reset"}, false},
        SearchCase{"port_never_opens", 5, {}, 10,
                   {"mcu_module_poweron", "companion=5", "4g=3"}, {"quick_register"}, false},
        SearchCase{"quick_registration_fails", 5, {{"quick_register", 261}}, 0,
                   {"keepalive_error", "connect_timeout"}, {"usb_net_init", "cloud_source_init"}, false},
        SearchCase{"usb_network_fails", 5, {{"usb_net_init", -1}}, 0,
                   {"keepalive_error", "connect_timeout"}, {"cloud_source_init"}, false},
        SearchCase{"sim_missing_earlier", 5, {{"sim_insert_status", 0}}, 0,
                   {"thumb_wait"}, {"open_channel"}, true},
        SearchCase{"key_on_3g_resets_once", 1, {{"net_generation", 3}}, 0,
                   {"module_reset", "full_register", "usb_net_init", "companion=1", "signal=1"}, {"connect_timeout"},
                   false},
        SearchCase{"key_sim_absent", 1, {{"sim_complete_init", 258}}, 0,
                   {"sim_insert_status=0", "companion=6", "app_state=4", "connect_timeout"}, {"full_register"},
                   false},
        SearchCase{"ring_reads_mqtt_then_powers_off", 4, {}, 0, {"mqtt_read", "sms_command"}, {}, true},
        SearchCase{"ring_with_picture_request_presses_the_key", 4, {{"send_pic_request", 1}}, 0,
                   {"key_short_press"}, {"sms_command"}, false},
        SearchCase{"daily_report_with_picture_presses_the_key", 8, {}, 0,
                   {"full_register", "mcu_mode_key", "key_short_press"}, {"https_daily_report"}, false},
        SearchCase{"daily_report_switched_to_setup_powers_off", 8, {{"mcu_mode_key", 1}}, 0, {},
                   {"https_daily_report", "key_short_press"}, true},
        SearchCase{"daily_report_failed_search_still_powers_off", 8, {{"full_register", -1}}, 0,
                   {"connect_timeout", "https_daily_report"}, {"mcu_mode_key"}, true},
        SearchCase{"requested_batch_runs_after_the_work", 5, {{"need_batch_send", 1}}, 0,
                   {"clear_batch_send", "batch_send"}, {}, false}),
    ByLabel());

TEST_F(SendLoopTest, DailyReportFailureAsksForItAgainOnceThenGivesUp) {
  // Without a picture the report goes out directly over HTTPS. With one, the search would press
  // the key instead and send no report here.
  param().PicUponDailyReport = 0;
  program.results = {{"poweron_type", 8}, {"https_daily_report", -1}};
  install();
  rk_search_net();
  EXPECT_TRUE(program.before("https_daily_report", "sim_ota_check"));
  EXPECT_EQ(program.count("request_poweroff"), 1);
  // The first failure sets the flag, so the report is tried once more. The run below fails with
  // the flag already set and clears it, which stops the retries.
  EXPECT_EQ(stat().DailyReportAgain, 1);
  // Lets the same test run the search a second time as if in a new wake-up. The stored flag is
  // kept, since it belongs to the statistics and not to the loop state.
  reset_send_loop_for_tests();
  rk_search_net();
  EXPECT_EQ(stat().DailyReportAgain, 0);
  program.results["https_daily_report"] = 0;
  // Set by hand, so that the zero expected below proves that a successful report clears it.
  stat().DailyReportAgain = 1;
  reset_send_loop_for_tests();
  rk_search_net();
  EXPECT_EQ(stat().DailyReportAgain, 0);
}

TEST_F(SendLoopTest, SecondRegistrationFailureAfterTheResetEndsTheKeySearch) {
  // Both attempts are scripted on their own. The search registers once, resets the module and
  // registers again, and the second failure is final.
  program.results = {{"poweron_type", 1}, {"full_register#1", -1}, {"full_register#2", -1}};
  install();
  EXPECT_NE(rk_search_net(), 0);
  EXPECT_EQ(program.count("full_register"), 2);
  EXPECT_THAT(program.events, Contains("companion=2"));
  EXPECT_THAT(program.events, Contains("connect_timeout"));
  EXPECT_THAT(program.events, Not(Contains("usb_net_init")));
}

TEST_F(SendLoopTest, NetworkTimeFallsBackToNtpAndAKeyWakeupGoesOnWithout) {
  program.results = {{"poweron_type", 1}, {"net_time", -1}, {"ntp_time", -1}};
  install();
  EXPECT_EQ(rk_search_net(), 0);
  EXPECT_TRUE(program.before("net_time", "ntp_time"));
  // The scripted net_time and ntp_time fill in a time although they fail, so this shows that
  // neither value was used. The key wake-up then goes on with the clock as it is and reports
  // success.
  EXPECT_THAT(program.events, Not(Contains("set_system_time")));
  EXPECT_THAT(program.events, Not(Contains("connect_timeout")));
}

TEST_F(SendLoopTest, NetworkTimeSetsTheClockAndMarksTheMcuForSync) {
  program.results = {{"poweron_type", 10}};
  install();
  rk_search_net();
  EXPECT_TRUE(program.before("set_system_time", "sync_mcu_time"));
  // The scripted network reports zone 1, which replaces the stored one.
  EXPECT_EQ(param().TimeZone, 1);  // the zone the network reported
}

// The clock holds local time on both paths: the network's time is local already, an NTP
// reading is UTC and takes the stored zone.
struct ClockCase {
  const char* label;
  bool network_time;
  // The first three are the detailed zone fields and the last is the whole-hour zone. The table
  // shows which of them wins.
  int zone_sign, zone_h, zone_m, time_zone;
  rk::platform::CivilTime expected;
};
void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.label; }

class ClockSetup : public SendLoopTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(ClockSetup, TheTimeSetIsLocal) {
  const ClockCase& c = GetParam();
  // A failing network time makes the search fall back to the NTP reading, which is the other path
  // under test.
  program.results = {{"poweron_type", 10}, {"net_time", c.network_time ? 0 : 0x104}};
  param().DateAuto = 1;
  param().TimeZoneSign = static_cast<uint8_t>(c.zone_sign);
  param().TimeZoneH = static_cast<int8_t>(c.zone_h);
  param().TimeZoneM = static_cast<uint8_t>(c.zone_m);
  param().TimeZone = static_cast<int8_t>(c.time_zone);
  install();
  rk_search_net();
  // Exactly one setting: correcting the clock in two steps would leave a wrong time in between.
  // ASSERT guards the index below.
  ASSERT_EQ(program.clock_set.size(), 1u);
  const auto& got = program.clock_set[0];
  // Compared as one tuple, so a failure prints the whole time and a wrong carry into hour or day
  // is visible.
  EXPECT_EQ(std::make_tuple(got.year, got.month, got.day, got.hour, got.minute, got.second),
            std::make_tuple(c.expected.year, c.expected.month, c.expected.day, c.expected.hour, c.expected.minute,
                            c.expected.second));
}

// The NTP reading is 02:10 UTC. Zone 2 gives 04:10. When the sign field is 1 the hour and minute
// fields replace the whole-hour zone, and the minutes follow the sign of the hour: -5 and 30 mean
// minus 5:30, which gives 20:40 on the day before, while 9 and 30 give 11:40. The network time
// stays 07:08:09 even though zone 8 is stored, because adding a zone again would shift it twice.
INSTANTIATE_TEST_SUITE_P(
    Paths, ClockSetup,
    ::testing::Values(
        ClockCase{"network_time_as_announced", true, 0, 0, 0, 8, ScriptedProgram::civil(2024, 5, 6, 7, 8, 9)},
        ClockCase{"ntp_whole_hour_zone", false, 0, 0, 0, 2, ScriptedProgram::civil(2024, 5, 6, 4, 10, 0)},
        ClockCase{"ntp_zone_fields_west", false, 1, -5, 30, 2, ScriptedProgram::civil(2024, 5, 5, 20, 40, 0)},
        ClockCase{"ntp_zone_fields_east", false, 1, 9, 30, 0, ScriptedProgram::civil(2024, 5, 6, 11, 40, 0)},
        ClockCase{"ntp_utc", false, 0, 0, 0, 0, ScriptedProgram::civil(2024, 5, 6, 2, 10, 0)}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST_F(SendLoopTest, SearchThreadStartsOncePerWakeup) {
  install();
  rk_search_thread();
  rk_search_thread();
  // The search runs in a thread of its own, so the events are counted only after this call, by
  // which time the test relies on that thread being done.
  reset_send_loop_for_tests();
  EXPECT_EQ(program.count("net_reg_signal"), 1);
}

// ---------------------------------------------------------------- file send

TEST_F(SendLoopTest, PirImmediateSendWaitsForTheNetworkThenSendsAndPowersOff) {
  // No wake-up type is scripted, so the default 5 applies, a motion capture.
  install();
  EXPECT_EQ(rk_file_send(), 0);
  EXPECT_TRUE(program.before("thumb_wait", "net_reg_wait"));
  EXPECT_TRUE(program.before("net_reg_wait", "thumb_send"));
  EXPECT_TRUE(program.before("thumb_send", "https_daily_report"));
  EXPECT_TRUE(program.before("https_daily_report", "request_poweroff"));
  // Opening the port is the job of the search thread, which this test does not start. The send
  // path only waits for its signal.
  EXPECT_THAT(program.events, Not(Contains("open_channel")));
}

TEST_F(SendLoopTest, ImmediateModeSendsWhatAnEarlierWakeupLeftListedAfterItsOwn) {
  // A record left on the card with no matching entry in the thumbnail table, so only the batch
  // send can deliver it.
  board.write("/sdcard/mmcblk0p1/DCIM/THUMB/send.list", "0E1000001.JPG\r\n");
  install();
  EXPECT_EQ(rk_file_send(), 0);
  EXPECT_TRUE(program.before("thumb_send", "batch_send"));
  EXPECT_TRUE(program.before("batch_send", "request_poweroff"));
}

TEST_F(SendLoopTest, ImmediateModeWithoutAListSendsNoBatch) {
  install();
  EXPECT_EQ(rk_file_send(), 0);
  EXPECT_THAT(program.events, Not(Contains("batch_send")));
}

TEST_F(SendLoopTest, PirBatchModeListsTheCapturesAndPowersOffWithoutTheModem) {
  // A send mode other than 0 with remote control off is the combination in which thumb_upload_runs
  // holds a capture back.
  param().SendMode = 1;
  param().RemoteControl = 0;
  board.write("/sdcard/mmcblk0p1/DCIM/THUMB/SMALL/E1000001.JPG", "x");
  ASSERT_EQ(rk_set_thumb_file_cfg("/sdcard/mmcblk0p1/DCIM/THUMB/SMALL/E1000001.JPG",
                                  "/sdcard/mmcblk0p1/DCIM/100QPCAM/RXRE0001.JPG"),
            0);
  install();
  rk_file_send();
  // The capture is not lost: it is moved from the thumbnail table to the list on the card, where a
  // later batch wake-up finds it.
  EXPECT_EQ(board.read("/sdcard/mmcblk0p1/DCIM/THUMB/send.list"), "0E1000001.JPG\r\n");
  EXPECT_EQ(program.count("request_poweroff"), 1);
  for (const char* e : {"open_channel", "net_reg_wait", "thumb_send"}) EXPECT_THAT(program.events, Not(Contains(e)));
}

TEST_F(SendLoopTest, PirBatchModeWithAPendingLowBatteryAlarmSearchesItself) {
  param().SendMode = 1;
  // The battery is low and the alarm has not gone out yet. That outweighs the batch mode, so the
  // modem is used after all and the send path runs the search itself.
  program.results = {{"lower_level_power", 1}, {"low_power_alarm_sent", 0}};
  install();
  rk_file_send();
  EXPECT_THAT(program.events, Contains("quick_register"));
  EXPECT_THAT(program.events, Contains("net_reg_signal"));
  // Marks the alarm as sent, so the next capture on a low battery can stay offline again.
  EXPECT_THAT(program.events, Contains("low_power_alarm_sent=1"));
  EXPECT_EQ(program.count("request_poweroff"), 1);
}

TEST_F(SendLoopTest, KeyPowerOnNeverPowersOffFromTheSendPath) {
  // This upload error counts both as a failure and as a timeout in the daily statistics, and it is
  // returned unchanged. On a key power-on the user is at the camera, so even a failed send must
  // not switch it off.
  program.results = {{"poweron_type", 1}, {"thumb_send", 0x901}};
  install();
  EXPECT_EQ(rk_file_send(), 0x901);
  EXPECT_THAT(program.events, Contains("media=1"));
  EXPECT_THAT(program.events, Contains("companion=7"));
  EXPECT_EQ(program.count("request_poweroff"), 0);
  EXPECT_EQ(stat().SendDailyFailCnt, 1);
  EXPECT_EQ(stat().SendDailyTimeoutCnt, 1);
}

TEST_F(SendLoopTest, MissingApnCountsASendErrorAndPowersOff) {
  param().ApnGPRS[0] = '\0';
  install();
  EXPECT_EQ(rk_file_send(), RK_SEND_NO_APN);
  EXPECT_THAT(program.events, Not(Contains("thumb_send")));
  // A send that never started still counts as failed, and the power-off still follows. Otherwise a
  // camera without an APN would stay on and drain its battery.
  EXPECT_EQ(stat().SendDailyFailCnt, 1);
  EXPECT_EQ(program.count("request_poweroff"), 1);
}

TEST_F(SendLoopTest, FailedUploadStillReportsAndPowersOff) {
  ASSERT_EQ(rk_set_thumb_file_cfg("/sdcard/mmcblk0p1/DCIM/THUMB/SMALL/E1000001.JPG",
                                  "/sdcard/mmcblk0p1/DCIM/100QPCAM/RXRE0001.JPG"),
            0);
  program.results = {{"thumb_send", 22}};
  install();
  EXPECT_EQ(rk_file_send(), 22);
  EXPECT_TRUE(program.before("thumb_send", "https_daily_report"));
  EXPECT_EQ(program.count("request_poweroff"), 1);
  // The entry stays in the table after the failure, so the picture can still be sent later.
  EXPECT_EQ(rk_get_thumb_file_cfg().picFileCount, 1);  // nothing forgotten that was not sent
}

TEST_F(SendLoopTest, BatchWakeupSearchesInThisThreadAndSendsTheList) {
  program.results = {{"poweron_type", 12}};
  param().SendMode = 2;
  // The stored batch hour moves on by the four hours of mode 2, so 10 becomes 14 below and the
  // next wake-up is already planned.
  param().BatchTimeHour[0] = 10;
  install();
  rk_file_send();
  EXPECT_TRUE(program.before("quick_register", "batch_send"));
  // The search runs in the calling thread, so there is no other thread whose signal it could wait
  // for.
  EXPECT_THAT(program.events, Not(Contains("net_reg_wait")));
  EXPECT_EQ(param().BatchTimeHour[0], 14);
  EXPECT_EQ(program.count("request_poweroff"), 1);
}

TEST_F(SendLoopTest, NoSimSkipsTheWaitAndThePreconditionFails) {
  program.results = {{"sim_card_present", 0}};
  TransferEnv t;
  // Replaces the signal of 25 from SetUp. Without a SIM there is nothing to wait for, so the flow
  // goes straight to the precondition check, which fails on this value.
  t.sim_signal = [] { return 0; };
  install_env(std::move(t));
  install();
  EXPECT_EQ(rk_file_send(), RK_SEND_NO_SIGNAL);
  EXPECT_THAT(program.events, Not(Contains("net_reg_wait")));
  EXPECT_EQ(program.count("request_poweroff"), 1);
}

// ---------------------------------------------------------------- power-off request

TEST_F(SendLoopTest, PowerOffRunsOnceInItsOrderAndAsksTheMcuAgainWhenStillAlive) {
  // Logging is switched on so that the stop_qlog step takes part in the order checked below.
  param().QLogSwitch = 1;
  install();
  const int64_t before = vclock.monotonic_ms();
  rk_send_poweroff_msg();
  rk_send_poweroff_msg();  // a second request from another thread does nothing
  // The list must match exactly, so the second request added nothing. Settings are saved before
  // the modem and the recorder are shut down, and the MCU comes last because it cuts the power. It
  // appears twice because the camera is still running after the first request.
  EXPECT_THAT(program.events,
              ElementsAre("battery_pre_voltage", "media_housekeeping", "log_size_check", "save_all", "modem_deinit",
                          "stop_qlog", "notify_recorder", "mcu_poweroff=0,7", "mcu_poweroff=0,7"));
  // Only the wait before the second MCU request takes time, and it passes on the virtual clock.
  EXPECT_EQ(vclock.monotonic_ms() - before, 5000);
}

struct PowerOffCase {
  const char* label;
  int poweron_type;
  int send_mode;
  int sd_status;
  // Whether modem_deinit is expected, which is only useful when this wake-up has used the modem.
  bool modem_rest;
  bool housekeeping;
};
void PrintTo(const PowerOffCase& c, std::ostream* os) { *os << c.label; }


class PowerOffRequest : public SendLoopTest, public ::testing::WithParamInterface<PowerOffCase> {};

TEST_P(PowerOffRequest, RestsTheModemAndTidiesTheCardOnlyWhenThereIsSomething) {
  const PowerOffCase& c = GetParam();
  program.results = {{"poweron_type", c.poweron_type}, {"sd_status", c.sd_status}};
  param().SendMode = static_cast<uint8_t>(c.send_mode);
  install();
  rk_send_poweroff_msg();
  EXPECT_EQ(program.count("modem_deinit"), c.modem_rest ? 1 : 0);
  EXPECT_EQ(program.count("media_housekeeping"), c.housekeeping ? 1 : 0);
  // The request and its one repetition come in each case, whatever steps were left out before
  // them.
  EXPECT_EQ(program.count("mcu_poweroff=0,7"), 2);
}

// A motion wake-up in send mode 1 and wake-up type 3 leave the modem out. Housekeeping depends on
// the card alone: status 0 skips it, while 1 and the full card's 2 run it, since a full card needs
// the tidying most.
INSTANTIATE_TEST_SUITE_P(Wakeups, PowerOffRequest,
                         ::testing::Values(PowerOffCase{"pir_immediate", 5, 0, 1, true, true},
                                           PowerOffCase{"pir_batch_leaves_the_modem_asleep", 5, 1, 1, false, true},
                                           PowerOffCase{"pir_walk_test_start", 3, 0, 1, false, true},
                                           PowerOffCase{"no_card", 5, 0, 0, true, false},
                                           PowerOffCase{"card_full_still_tidied", 2, 0, 2, true, true}),
                         ByLabel());

TEST_F(SendLoopTest, PowerOffWaitsForACardNotKnownYetAtMostTenSeconds) {
  // Status 5 means that the card is not known yet, and as the scripted answer stays the same, the
  // wait runs to its limit.
  program.results = {{"sd_status", 5}};
  install();
  const int64_t before = vclock.monotonic_ms();
  rk_send_poweroff_msg();
  // 10 seconds of waiting for the card and then the 5 seconds before the MCU is asked again. The
  // card is still unknown after the wait, so housekeeping is left out.
  EXPECT_EQ(vclock.monotonic_ms() - before, 10000 + 5000);
  EXPECT_EQ(program.count("media_housekeeping"), 0);
}

}  // namespace
}  // namespace rk::transfer::test
