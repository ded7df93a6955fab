/*
 * Supplies the MCU layer with application state and judges the battery. The converters copy the
 * parameter and statistics blocks into plain structs, and install_mcu_sources registers callbacks
 * that run them on gprkParam and gprkStat at the moment the MCU layer asks, so later changes to
 * the blocks are seen. The battery functions read the board's ADC values or the recorder's
 * published variables and leave thresholds, percentages and verdicts to rk::mcu. A missing block
 * is answered with default values instead of an error.
 */
#include "rk_mcu_sources.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "rk_board.h"
#include "rk_ipc.h"
#include "rk_log.h"
#include "rk_mcu_ops.h"
#include "rk_measurements.h"
#include "rk_mcu_types.h"
#include "rk_mcu_uart.h"
#include "rk_param.h"
#include "rk_status_registry.h"

namespace rk::app {
namespace {

constexpr uint8_t kMcuDataReadyMsg = 3;

rk::mcu::HmsTime hms(const RkParamTime& t) { return {t.Hour, t.Min, t.Sec}; }

// The seconds of start and stop are not carried over: 08:30:45 becomes hour 8, minute 30.
rk::mcu::WorkTime work_time(uint8_t on, const RkParamTime& start, const RkParamTime& stop) {
  rk::mcu::WorkTime w;
  w.on = on != 0;
  w.start_hour = start.Hour;
  w.start_minute = start.Min;
  w.end_hour = stop.Hour;
  w.end_minute = stop.Min;
  return w;
}

// A text field of the block, which need not be terminated.
template <size_t N>
std::string field_text(const char (&f)[N]) {
  // strnlen stops at N, so a field filled to its last byte gives N characters and the next member
  // is not read.
  return std::string(f, strnlen(f, N));
}

}  // namespace

rk::mcu::PowerOffSettings poweroff_settings_from(const RkCustomerParam& p) {
  rk::mcu::PowerOffSettings s;
  s.pir_switch = p.PirSwitch != 0;
  s.timelapse_switch = p.TimelapseSwitch != 0;
  s.timelapse = hms(p.TimelapseTime);
  s.pir_delay_switch = p.PirDelaySwitch != 0;
  s.pir_delay = hms(p.PirDelayTime);
  s.work_time[0] = work_time(p.WorkTime1Switch, p.WorkTime1Start, p.WorkTime1Stop);
  s.work_time[1] = work_time(p.WorkTime2Switch, p.WorkTime2Start, p.WorkTime2Stop);
  s.daily_report_hour = p.DailyReportTime1.Hour;
  s.daily_report_minute = p.DailyReportTime1.Min;
  s.daily_report_debug_mins = p.DailyReportDebugMins;
  s.send_mode = p.SendMode;
  s.remote_control = p.RemoteControl;
  // Only the first entry of the batch time arrays goes into the power-off set.
  s.batch_hour = p.BatchTimeHour[0];
  s.batch_minute = p.BatchTimeMinute[0];
  s.pir_sensitivity = p.PirSensitivity;
  s.gprs_flag = p.GprsFlag != 0;
  s.cam_mode = p.CamMode;
  s.flash_led = p.FlashLed;
  s.sd_loop = p.SdLoop;
  s.debug_mode = p.DebugMode != 0;
  return s;
}

rk::mcu::PowerOffStatistics poweroff_statistics_from(const RkStatistics& s) {
  rk::mcu::PowerOffStatistics st;
  st.daily_report_again = s.DailyReportAgain != 0;
  st.keep_alive_error = s.KeepAliveErrorNum;
  return st;
}

rk::mcu::PowerOffContext poweroff_context_from_registry(const RkCustomerParam* p) {
  rk::mcu::PowerOffContext c;
  c.sim_status = rk_get_sim_card_status_by_gpio();
  c.sync_mcu_time = rk_get_sync_mcu_time_flag() != 0;
  c.sd_status = rk_get_companion_sd_status();
  c.module_needs_restart = rk_get_module_restart_flag() != 0;
  c.connection_timeout = rk_get_connection_timeout_flag() != 0;
  // Without a block the APN keeps its default, while the registry values above are still filled
  // in.
  if (p != nullptr) c.apn = field_text(p->ApnGPRS);
  return c;
}

void install_mcu_sources() {
  rk::mcu::PowerOffProviders providers;
  providers.settings = [] {
    const RkCustomerParam* p = gprkParam;
    return p != nullptr ? poweroff_settings_from(*p) : rk::mcu::PowerOffSettings{};
  };
  providers.statistics = [] {
    const RkStatistics* s = gprkStat;
    return s != nullptr ? poweroff_statistics_from(*s) : rk::mcu::PowerOffStatistics{};
  };
  providers.context = [] { return poweroff_context_from_registry(gprkParam); };
  providers.store_pir_mapping = [](const rk::mcu::PirMapping& m) {
    // Changes the block in memory and requests no save. These are the same four fields
    // rk_set_pir_sensitivity writes, so the two places must be changed together.
    if (RkCustomerParam* p = gprkParam) {
      p->PirSensitivity = m.level;
      p->DigitPirSensitivity = m.digit_sensitivity;
      p->DigitPirConfig = m.digit_config;
      p->DigitPirWindow = m.window;
    }
  };
  rk::mcu::set_poweroff_providers(std::move(providers));
  rk::mcu::link().set_poweron_type_source([] { return rk_get_poweron_type(); });
  // A mode report is handled by the app message loop (message 3): the reaction makes MCU
  // requests of its own, which the link's receive thread must not wait for.
  rk::mcu::link().set_report_listener([](rk::mcu::RegValue) {
    rk_app_msg_data_snd(kMcuDataReadyMsg, nullptr);
  });
}

}  // namespace rk::app

void rk_set_pir_sensitivity(RkCustomerParam* param, int level) {
  if (param == nullptr) return;
  // The level stored is the mapping's, not the argument, so the level and the digit values stay a
  // matching set even when the level was clamped.
  const rk::mcu::PirMapping m = rk::mcu::pir_mapping(level);
  param->PirSensitivity = m.level;
  param->DigitPirSensitivity = m.digit_sensitivity;
  param->DigitPirConfig = m.digit_config;
  param->DigitPirWindow = m.window;
}

namespace {
int battery_type() { return gprkParam != nullptr ? gprkParam->BatteryType : 0; }
}  // namespace

int rk_battery_persent_by_value(int strict, unsigned value, int kind) {
  return rk::mcu::battery_percent(strict != 0, value, kind, battery_type());
}

// Collects the inputs and lets evaluate_low_battery decide. A check from boot uses the kind and
// value handed over by the boot stage; otherwise the pack is measured first, the battery only if
// the pack reads 0, and the DC input only if the battery is below its threshold. Inputs that were
// not needed keep their defaults.
int rk_low_battery_check(int fromBoot) {
  rk::mcu::LowBatteryInput in;
  in.battery_type = battery_type();
  in.from_boot = fromBoot != 0;
  if (in.from_boot) {
    get_amboot_camera_battype(&in.boot_kind);
    get_amboot_camera_batvalue(&in.boot_value);
  } else {
    // A read of the recorder's store that fails leaves the value it was given: start from
    // the last good readings, so a failed read is not taken for an empty battery.
    const rk::board::PowerReadings last = rk::board::last_power_readings();
    unsigned pack = last.pack.value_or(0);
    unsigned battery = last.battery.value_or(0);
    rk_ADC_LI_read(&pack);
    in.pack = static_cast<int>(pack);
    if (pack == 0) {
      rk_ADC_Battery_read(&battery);
      in.battery = static_cast<int>(battery);
      const rk::board::PowerReadings now = rk::board::last_power_readings();
      // Fetched again after both reads, so a first success in this very call counts. A measured 0
      // is still a reading and goes on to the verdict.
      if (!now.pack && !now.battery) {
        // Never measured in this run: nothing says the battery is low.
        RK_LOGW("battery not measured, not judged\n");
        return 0;
      }
      // The DC input is only looked at when the battery alone is too low.
      if (in.battery < rk::mcu::poweroff_threshold(in.battery_type)) {
        unsigned dc = rk::board::last_power_readings().dc.value_or(0);
        rk_ADC_BatteryDC_read(&dc);
        in.dc = static_cast<int>(dc);
      }
    }
  }
  const rk::mcu::LowBatteryVerdict v = rk::mcu::evaluate_low_battery(in);
  if (in.from_boot) {
    RK_MODLOG(RK_LOG_INFO, RK_LOG_MOD_4G, "BatValue:%d, bateType:%d, poweroffValue:%d\n", v.value, in.boot_kind, v.threshold);
  } else {
    RK_MODLOG(RK_LOG_INFO, RK_LOG_MOD_4G, "BatValue:%d,DcValue:%d, poweroffValue:%d\n", v.value, v.dc, v.threshold);
  }
  // The flag is only raised here; a later good reading does not lower it.
  if (v.lower_level_power) rk_set_lower_level_power_flag(1);
  return v.too_low ? 1 : 0;
}

// Each value starts at 0, so a source whose read fails drops out of the maximum: 0, 7400 and 6100
// give 7400, and three failures give 0.
int rk_get_power_voltage() {
  unsigned dc = 0;
  unsigned pack = 0;
  unsigned battery = 0;
  rk_ADC_BatteryDC_read(&dc);
  rk_ADC_LI_read(&pack);
  rk_ADC_Battery_read(&battery);
  RK_LOGI("DC=%u LiPolymer=%u Bat=%u\n", dc, pack, battery);
  return static_cast<int>(std::max({dc, pack, battery}));
}

namespace {
// Stays 0 until the first successful read. Callers then see an empty battery, and the start-up
// sequence refuses the MCU upgrade because 0 is below its limit of 40.
std::atomic<int> g_last_power_percent{0};
}  // namespace

int rk_get_power_percent() {
  int32_t percent = 0;
  if (rk_ipc_get_globalvariables("PWR_PERCENT_VALUE", &percent, sizeof percent) == 0) {
    g_last_power_percent.store(percent);
  }
  return g_last_power_percent.load();
}

int rk_qd480_get_power_status() { return rk::mcu::power_status_from_percent(rk_get_power_percent()); }

int rk_battery_pre_voltage_set() {
  int32_t value = -1;
  // Set again on failure, so that -1 goes out whatever the failed call left in value.
  if (rk_ipc_get_globalvariables("PRE_ADC_BAT_VALUE", &value, sizeof value) != 0) value = -1;
  RK_LOGI("[batfiter] set batVal=%d\n", value);
  return rk_mcu_battery_voltage_set(value);
}
