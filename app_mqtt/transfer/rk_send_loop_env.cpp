/*
 * Holds the installed loop environment and the shutdown mark, and supplies the small decisions and
 * steps used by the search, send and power-off flows. Apart from the HTTPS report, outside
 * functions are reached through call and run, so a missing one is logged and the fallback named at
 * the call site applies. Counters and flags change in the shared statistics or parameter block,
 * which is then marked for saving. rk_report_camera_status delivers a daily report, and
 * daily_report_ending closes such a run, saving before it requests power-off.
 */
#include <atomic>

#include "rk_clock.h"
#include "rk_log.h"
#include "rk_param.h"
#include "rk_send_loop.h"
#include "rk_send_loop_internal.h"
#include "rk_upload_flows.h"
#include "rk_curl_https_setting.h"

namespace rk::transfer {
namespace {

SendLoopEnv g_loop_env;
std::atomic<bool> g_shutdown_mark{false};

constexpr int kMinutesPerDay = 24 * 60;

}  // namespace

SendLoopEnv& loop_env() { return g_loop_env; }
// Swaps the contents in place, so references from loop_env stay valid while the functions behind
// them change. No lock guards this, so install before any flow thread runs.
void install_loop_env(SendLoopEnv e) { g_loop_env = std::move(e); }

int batch_step_hours(int send_mode) {
  switch (send_mode) {
    case 1:
      return 1;
    case 2:
      return 4;
    case 3:
      return 6;
    default:
      return 0;
  }
}

std::optional<HourMinute> next_batch_time(int send_mode, bool from_now, HourMinute now, HourMinute stored) {
  const int step = batch_step_hours(send_mode);
  if (step == 0) return std::nullopt;
  HourMinute next = from_now ? now : stored;
  // Only the hour moves and no day is carried: mode 3 from 22:15 gives (22 + 6) % 24, so 04:15.
  next.hour = (next.hour + step) % 24;
  return next;
}

bool batch_time_too_far(int send_mode, HourMinute now, HourMinute batch) {
  const int interval = send_mode == 1 ? 60 : send_mode == 2 ? 240 : 360;
  const int now_min = now.hour * 60 + now.minute;
  const int batch_min = batch.hour * 60 + batch.minute;
  // The first remainder can be negative, so a day is added before the second: now 23:30 and batch
  // 00:20 give -1390, then 50 minutes ahead. A batch time that passed five minutes ago counts as
  // 1435 ahead, beyond each interval.
  const int ahead = ((batch_min - now_min) % kMinutesPerDay + kMinutesPerDay) % kMinutesPerDay;
  return ahead > interval;
}

HourMinute ten_minutes_after(HourMinute now) {
  HourMinute t = now;
  t.minute += 10;
  // 23:55 becomes minute 65, then 00:05; one subtraction is enough for a minute below 60.
  if (t.minute >= 60) {
    t.minute -= 60;
    t.hour = (t.hour + 1) % 24;
  }
  return t;
}

int companion_signal_for(int signal_status) {
  if (signal_status == 3) return 1;
  if (signal_status == 2) return 2;
  return 3;
}

bool thumb_upload_runs(int poweron_type, int send_mode, int remote_control) {
  const bool capture = poweron_type == 2 || poweron_type == 5;
  // False only for a capture wake-up (2 or 5) with a nonzero send mode and remote control 0.
  return (remote_control == 1 && capture) || send_mode == 0 || remote_control != 0 || !capture;
}

// The exchange reads and sets in one atomic step, so two threads asking together cannot both get
// true.
bool take_shutdown_mark() { return !g_shutdown_mark.exchange(true); }
bool shutdown_mark_taken() { return g_shutdown_mark.load(); }

namespace loop {
void forget_shutdown_mark() { g_shutdown_mark = false; }
}  // namespace loop

namespace loop {

int poweron_type() { return call(e().poweron_type, "poweron_type", 0); }

void set_4g(int status, int companion, const char* text) {
  RK_LOGI("%s", text);
  run(e().set_4g_status, "set_4g_status", status);
  // A negative companion value leaves the companion status as it was.
  if (companion >= 0) run(e().set_companion_4g, "set_companion_4g", companion);
}

void set_companion(int companion, const char* text) {
  RK_LOGI("%s", text);
  run(e().set_companion_4g, "set_companion_4g", companion);
}

void save_all() { run(e().save_all, "save_all"); }

void power_off() {
  RK_LOGI("send power off\n");
  run(e().request_poweroff, "request_poweroff");
}

int mqtt_read_with_retry() {
  int r = call(e().mqtt_read, "mqtt_read", -1);
  if (r == 6) {
    run(e().close_channel, "close_channel");
    rk::platform::clock().sleep_ms(30000);
    call(e().open_channel, "open_channel", -1);
    // The reopen result is not looked at, and a second 6 goes back to the caller, so there is at
    // most one 30 s wait.
    r = call(e().mqtt_read, "mqtt_read", -1);
  }
  return r;
}

void count_send_error(int code) {
  RkStatistics* s = rk_get_rokan_statistics();
  ++s->SendDailyFailCnt;
  if (code == RK_SEND_TIMEOUT) ++s->SendDailyTimeoutCnt;
  rk_set_static_save_flag();
  RK_LOGE("Send Error:%x\n", static_cast<unsigned>(code));
}

void set_alarm_flags() {
  RkStatistics* s = rk_get_rokan_statistics();
  // A missing low_power_alarm_sent answers 1, already sent, so no mark is set on an unknown state.
  if (call(e().lower_level_power, "lower_level_power", 0) != 0 &&
      call(e().low_power_alarm_sent, "low_power_alarm_sent", 1) == 0) {
    run(e().set_low_power_alarm_sent, "set_low_power_alarm_sent", 1);
  }
  if (call(e().card_error, "card_error", 0) != 0 && s->cardErrAlarmFlag == 0) {
    s->cardErrAlarmFlag = 1;
    rk_set_static_save_flag();
  }
}

void clear_alarm_flags() {
  RkStatistics* s = rk_get_rokan_statistics();
  run(e().set_low_power_alarm_sent, "set_low_power_alarm_sent", 0);
  if (s->cardErrAlarmFlag != 0) {
    s->cardErrAlarmFlag = 0;
    rk_set_static_save_flag();
  }
}

void daily_report_again_update(int report_result) {
  RkStatistics* s = rk_get_rokan_statistics();
  // Two failures in a row set the request to 1 and then back to 0, so a broken link cannot ask for
  // repeats endlessly.
  if (report_result != 0 && s->DailyReportAgain == 0) {
    s->DailyReportAgain = 1;
  } else {
    s->DailyReportAgain = 0;
    s->DrNum = 0;
  }
  RK_LOGI("DailyReportAgain:%d\n", s->DailyReportAgain);
  rk_set_static_save_flag();
}

void daily_report_ending() {
  rk_excute_sms_command();
  call(e().sim_ota_check, "sim_ota_check", -1);
  rk_daily_report_instant_module_reset();
  // Saving comes after the steps that may still change parameters or statistics, and before the
  // power goes.
  save_all();
  power_off();
}

}  // namespace loop
}  // namespace rk::transfer

using namespace rk::transfer;
using namespace rk::transfer::loop;

void rk_excute_sms_command() { run(e().excute_sms_command, "excute_sms_command"); }

void rk_calculate_and_update_daily_report_time() {
  const int t = poweron_type();
  RkCustomerParam* p = rk_get_rokan_param();
  // Zero DailyReportDebugMins leaves the report time alone; otherwise each such wake-up moves it
  // to ten minutes from now.
  if ((t != 8 && t != 10 && t != 1) || p->DailyReportDebugMins == 0) return;
  const rk::platform::CivilTime now = rk::platform::clock().utc_now();
  const HourMinute next = ten_minutes_after({now.hour, now.minute});
  p->DailyReportTime1.Hour = static_cast<uint8_t>(next.hour);
  p->DailyReportTime1.Min = static_cast<uint8_t>(next.minute);
  RK_LOGI("next daily report %02d:%02d\n", next.hour, next.minute);
  rk_set_param_save_flag();
  save_all();
}

int rk_report_camera_status() {
  const RkCustomerParam* p = rk_get_rokan_param();
  int rc = 0;
  if (p->RemoteControl == 1) {
    rc = call(e().mqtt_daily_report, "mqtt_daily_report", -1);
    rk_calculate_and_update_daily_report_time();
    // The cloud answers the report over the session that is still open; a report that did
    // not go out (no session) has no answer to wait for.
    if (rc == 0) rk::platform::clock().sleep_ms(3000);
  } else {
    // Unset does not mean failed here: the program's own HTTPS report runs instead.
    rc = e().https_daily_report ? e().https_daily_report() : rk_daily_report_https_post();
    rk_calculate_and_update_daily_report_time();
  }
  // The outcome of this read is dropped; the caller gets the report's result alone.
  if (call(e().mqtt_handle_flag, "mqtt_handle_flag", 0) == 1) mqtt_read_with_retry();
  return rc;
}

int rk_daily_report_instant_module_reset() {
  // The module's own MQTT client keeps listening while the camera sleeps (instant remote
  // control): it starts from a freshly registered module. Daily mode leaves the module be.
  if (rk_get_rokan_param()->RemoteControl != 1) return 0;
  RK_LOGI("module restart\n");
  call(e().mcu_watchdog_set, "mcu_watchdog_set", -1, 5);
  call(e().module_reset, "module_reset", -1);
  // From here each step needs the one before to return 0, while the watchdog and reset results are
  // ignored.
  int ret = call(e().sim_complete_init, "sim_complete_init", -1);
  if (ret == 0) ret = call(e().full_register, "full_register", -1);
  if (ret == 0 && rk_get_rokan_param()->DateAuto == 1) ret = clock_setup(poweron_type());
  RK_LOGI("Ret:%d \n", ret);
  return ret;
}
