/*
 * Builds the MCU's register inputs from the parameter block and the current UTC time, then sends
 * them as the last step of a shutdown. The building part has no side effects; rk_sys_poweroff
 * collects the clock reading, the block and the test flag, which is the one piece of state kept
 * here. The misc unmount and the recorder's write command have to come before the registers go
 * out, because the MCU takes the power away afterwards.
 */
#include "rk_sys_poweroff.h"

#include <atomic>

#include "rk_log.h"
#include "rk_mcu_types.h"
#include "rk_mcu_uart.h"
#include "rk_param.h"
#include "rk_platform.h"

namespace rk::cs {
namespace {

// Each part is narrowed to one byte without a range check, so the block must already hold valid
// times.
rk::mcu::HmsTime hms(const RkHttpTime& t) {
  return {static_cast<uint8_t>(t.Hour), static_cast<uint8_t>(t.Min), static_cast<uint8_t>(t.Sec)};
}

rk::mcu::WorkTime work_time(bool on, const RkHttpTime& start, const RkHttpTime& stop) {
  rk::mcu::WorkTime w;
  w.on = on;
  w.day_mask = 0;  // every day: this block keeps no day mask
  w.start_hour = static_cast<uint8_t>(start.Hour);
  w.start_minute = static_cast<uint8_t>(start.Min);
  w.end_hour = static_cast<uint8_t>(stop.Hour);
  w.end_minute = static_cast<uint8_t>(stop.Min);
  return w;
}

constexpr uint8_t kFnPir = 1, kFnTimelapse = 2, kFnPirDelay = 4;

}  // namespace

rk::mcu::HmsTime daily_report_time(const rk::platform::CivilTime& now, const RkHttpTime& interval, bool test_mode) {
  // Hours and minutes are wrapped before the sum, and the modulo brings the result back into one
  // day. At 23:50 with an interval of 1:30 this is 1430 + 90 = 1520, then 80, so the wake-up is at
  // 01:20.
  int add_minutes = test_mode ? 3 : static_cast<int>(interval.Hour % 24) * 60 + static_cast<int>(interval.Min % 60);
  const int at = (now.hour * 60 + now.minute + add_minutes) % (24 * 60);
  return {static_cast<uint8_t>(at / 60), static_cast<uint8_t>(at % 60), 0};
}

rk::mcu::HttpPowerOffInputs http_poweroff_inputs(const RkHttpCustomerParam& p, const PowerOffRun& run,
                                                 const rk::platform::CivilTime& now) {
  rk::mcu::HttpPowerOffInputs in;
  in.poweroff_type = run.poweroff_type;
  uint8_t fn = kFnPir;  // the PIR always wakes this edition; time-lapse and delay by setting
  if (p.TimelapseSwitch) fn |= kFnTimelapse;
  if (p.PirDelaySwitch) fn |= kFnPirDelay;
  in.functions = fn;
  in.gps_reset_mode = p.GPSEnterResetModeFlag != 0;
  in.module_control = rk::mcu::analog_pir_level(p.PirSensitivity);
  in.gprs_mode = p.GprsMode;
  const rk::mcu::PirMapping pir = rk::mcu::pir_mapping(p.PirSensitivity);
  // A stored level of 0 counts as not set and gives way to the level derived from PirSensitivity;
  // the pulse setting below comes from that mapping in either case.
  in.digit_pir_level = p.DigitPirLevel != 0 ? p.DigitPirLevel : pir.digit_sensitivity;
  // The shift binds tighter than the or, so window lands in the upper four bits: config 1 and
  // window 2 give 0x21.
  in.digit_pir_pulses = static_cast<uint8_t>(pir.digit_config | pir.window << 4);
  in.card_error = run.card_error;
  in.timelapse = hms(p.TimelapseTime);
  in.pir_delay = hms(p.PirDelayTime);
  const rk::mcu::HmsTime report = daily_report_time(now, p.DailyReportInterval, run.test_mode);
  in.daily_report_hour = report.hours;
  in.daily_report_minute = report.minutes;
  // The times are copied even for a slot that is switched off; its on flag alone tells the
  // difference.
  in.work_time[0] = work_time(p.WorkTime1Switch != 0, p.WorkTime1Start, p.WorkTime1Stop);
  in.work_time[1] = work_time(p.WorkTime2Switch != 0, p.WorkTime2Start, p.WorkTime2Stop);
  return in;
}

}  // namespace rk::cs

namespace {
std::atomic<bool> gDailyTest{false};
}  // namespace

void rk_sys_poweroff_daily_test_set(int on) { gDailyTest = on != 0; }

int rk_sys_poweroff(int poweroffType, int cardError) {
  // A negative type is sent as 0, while the log line still shows the number that was passed in.
  const unsigned type = poweroffType < 0 ? 0u : static_cast<unsigned>(poweroffType);
  const char* name = rk_poweroff_type_name(type);
  RK_FILE_LOGI("poweroffType = [%d,%s]\n", poweroffType, name ? name : "");
  rk::platform::run_program({"umount", "/misc"}, rk::platform::RunOptions::within(std::chrono::milliseconds(3000)));
  // The recorder writes its own parameters before the power goes.
  rk::platform::append_text("/proc/dualos/rtos", "cli sycmd -wpara\n");

  RkHttpCustomerParam* p = rk_get_http_param();
  // Without a block nothing is sent to the MCU, although misc and the recorder have been dealt
  // with by then.
  if (p == nullptr) return -1;
  const rk::platform::CivilTime now = rk::platform::clock().utc_now();
  rk::cs::PowerOffRun run{type, cardError != 0, gDailyTest.load()};
  const rk::mcu::HttpPowerOffInputs in = rk::cs::http_poweroff_inputs(*p, run, now);
  RK_FILE_LOGI("now time = [%02d:%02d:%02d],DailyReportTime = [%02d:%02d:00]\n", now.hour, now.minute, now.second,
               in.daily_report_hour, in.daily_report_minute);
  return rk::mcu::http_poweroff_send(rk::mcu::link(), in);
}
