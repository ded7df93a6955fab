/*
 * Works out the register values the MCU gets before power-off and sends them, in two variants. In
 * the first, poweroff_para_set gathers settings, statistics and state through the registered
 * providers, has build_poweroff_plan compute the whole list without touching hardware, then saves
 * logs, unmounts the card and sends the list in one exchange. In the second,
 * build_http_poweroff_list makes a list from prepared inputs and http_poweroff_send writes it
 * register by register. Both lists end with the commit register, and that order must hold. The
 * providers are shared state behind a mutex, and callers work on a copy.
 */
#include "rk_mcu_poweroff.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "rk_files.h"
#include "rk_log.h"
#include "rk_log_info.h"
#include "rk_mcu_uart.h"
#include "rk_runner.h"

namespace rk::mcu {
namespace {

constexpr uint8_t kBit(unsigned n) { return static_cast<uint8_t>(1u << n); }

// The separate prototype carries the format attribute, which lets the compiler check arguments
// against the format. Results longer than 159 characters are cut.
std::string text(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string text(const char* fmt, ...) {
  char buf[160];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// Keeps pairs in the order they are put and does not merge duplicates, so the order of the put
// calls is the order on the line.
class PlanBuilder {
 public:
  void put(uint8_t reg, uint8_t value) { plan.pairs.push_back({reg, value}); }
  // Fills three registers in a row: first 32 with 0:00:05 gives 32 = 0, 33 = 0 and 34 = 5.
  void put3(uint8_t first, const HmsTime& t) {
    put(first, t.hours);
    put(static_cast<uint8_t>(first + 1), t.minutes);
    put(static_cast<uint8_t>(first + 2), t.seconds);
  }
  void note(std::string s) { plan.notes.push_back(std::move(s)); }
  PowerOffPlan plan;
};

// Function-switch bits of register 15.
enum : uint8_t {
  kFnPir = kBit(0),
  kFnTimelapse = kBit(1),
  kFnPirDelay = kBit(2),
  kFnInterval = kBit(3),
  kFnSim = kBit(4),
  kFnBatch = kBit(5),
};

// Power-off flag bits of register 27.
enum : uint8_t {
  kOffRestartModule = kBit(0),
  kOffLowBattery = kBit(6),
  kOffPowered = kBit(7),
};

// Register 21 bits.
enum : uint8_t {
  kCtlNetworkWake = kBit(5),
  kCtlInstant = kBit(6),
  kCtlModulePower = kBit(7),
};

// Bits 0 to 6 set, seven bits for seven days.
constexpr uint8_t kEveryDay = 127;

}  // namespace

// Depends only on its arguments, apart from constants, and collects log lines in the plan for the
// caller to print. The function bits, off flags and control byte build up across several sections,
// so each is put only after its last contributor.
PowerOffPlan build_poweroff_plan(const PowerOffSettings& s, const PowerOffStatistics& stats, const PowerOffState& st,
                                 const std::optional<rk::platform::CivilTime>& now) {
  PlanBuilder b;
  const bool sim = st.sim_status == 1;
  uint8_t functions = 0;

  // SD bits for register 25.
  uint8_t sd_bits = 0;
  // Status 0 or 3 sets nothing and 1 sets bit 0. Status 2 gives 3 when loop recording is off and 1
  // when it is on.
  if (st.sd_status != 0 && st.sd_status != 3) sd_bits |= kBit(0);
  if (st.sd_status == 2 && s.sd_loop == 0) sd_bits |= kBit(1);

  // The clock, when the system clock has been corrected during this run. A year the MCU's
  // byte cannot hold means the system clock is not usable.
  if (now && st.sync_mcu_time && now->year >= 2000 && now->year <= 2255) {
    // Same layout as rtc_get reads: 2025 goes out as 25, and 2255 as 255, the most a byte holds.
    b.put(8, static_cast<uint8_t>(now->year - 2000));
    b.put(9, static_cast<uint8_t>(now->month));
    b.put(10, static_cast<uint8_t>(now->day));
    b.put(11, static_cast<uint8_t>(now->hour));
    b.put(12, static_cast<uint8_t>(now->minute));
    b.put(13, static_cast<uint8_t>(now->second));
    b.note(text("time:%d-%d-%d %d:%d:%d\n", now->year, now->month, now->day, now->hour, now->minute, now->second));
  }

  // Zeros are sent when the delay is off, so registers 35 to 37 do not keep an earlier delay.
  b.put3(35, s.pir_delay_switch ? s.pir_delay : HmsTime{});

  for (int i = 0; i < 2; ++i) {
    const WorkTime& w = s.work_time[i];
    // Each window takes five registers: 54 to 58 for the first and 59 to 63 for the second. A
    // window that is off gets five zeros.
    const uint8_t first = static_cast<uint8_t>(54 + 5 * i);
    b.put(first, w.on ? kEveryDay : 0);
    b.put(static_cast<uint8_t>(first + 1), w.on ? w.start_hour : 0);
    b.put(static_cast<uint8_t>(first + 2), w.on ? w.start_minute : 0);
    b.put(static_cast<uint8_t>(first + 3), w.on ? w.end_hour : 0);
    b.put(static_cast<uint8_t>(first + 4), w.on ? w.end_minute : 0);
  }
  // These continue the same step of five, so each is the first register of a further slot and gets
  // the 0 that marks a window as off.
  for (uint8_t r : {64, 69, 74, 79}) b.put(r, 0);

  HmsTime lapse = s.timelapse_switch ? s.timelapse : HmsTime{};
  // An interval of zero with time-lapse on becomes 5 seconds. With time-lapse off the zeros stay.
  if (s.timelapse_switch && lapse.hours == 0 && lapse.minutes == 0 && lapse.seconds == 0) lapse.seconds = 5;
  b.put3(32, lapse);

  uint8_t dr_hour = s.daily_report_hour;
  uint8_t dr_minute = s.daily_report_minute;
  // A failed report moves the next one: by 5 minutes in the debug setting, otherwise by one hour.
  // Both wrap at midnight, so 23:57 becomes 00:02 and 23:30 becomes 00:30.
  if (stats.daily_report_again) {
    if (s.daily_report_debug_mins != 0) {
      b.note("send fail,5 mins latter retry\n");
      // From 55 on, adding 5 reaches 60, so the hour has to move too; 54 still gives 59.
      if (dr_minute > 54) {
        dr_minute = static_cast<uint8_t>(dr_minute + 5 - 60);
        dr_hour = static_cast<uint8_t>((dr_hour + 1) % 24);
      } else {
        dr_minute = static_cast<uint8_t>(dr_minute + 5);
      }
    } else {
      b.note("send fail,one hour latter retry\n");
      dr_hour = static_cast<uint8_t>((dr_hour + 1) % 24);
    }
  }
  b.note(text("DailyReportTime.Hour:%d\n", dr_hour));
  b.note(text("DailyReportTime.Min: %d\n", dr_minute));
  b.put(41, dr_hour);
  b.put(42, dr_minute);

  // Batch sending applies only without remote control. It also keeps the module power bit out of
  // register 21 further down.
  const bool batch = s.send_mode != 0 && s.remote_control == 0;
  if (batch) {
    b.put(43, s.batch_hour);
    b.put(44, s.batch_minute);
    functions |= kFnBatch;
  } else {
    for (uint8_t r : {43, 44, 45, 46}) b.put(r, 0);
  }

  if (sim) {
    if (s.remote_control == 1) {
      // Keep-alive interval: 2 hours normally, 30 minutes after error 1 and 1 hour after error 2.
      HmsTime every{2, 0, 0};
      if (stats.keep_alive_error == 1) every = {0, 30, 0};
      if (stats.keep_alive_error == 2) every = {1, 0, 0};
      b.put3(38, every);
      functions |= kFnInterval;
    } else if (s.remote_control == 0) {
      // Without remote control the interval is the debug setting in minutes, or else 6 hours. Any
      // other remote-control value writes neither registers 38 to 40 nor the interval bit.
      if (s.daily_report_debug_mins != 0) {
        b.note(text("B start up mode date.Min---DailyReportTime.Min: %d\n", s.daily_report_debug_mins));
        b.put3(38, HmsTime{0, s.daily_report_debug_mins, 0});
      } else {
        b.note("B start up mode date.Hour---DailyReportTime.Hour:6\n");
        b.put3(38, HmsTime{6, 0, 0});
      }
      functions |= kFnInterval;
    }
  }

  if (s.pir_switch) functions |= kFnPir;
  if (s.timelapse_switch) functions |= kFnTimelapse;
  if (s.pir_delay_switch) functions |= kFnPirDelay;
  if (sim) functions |= kFnSim;
  // With PIR, SIM and remote control on and the other switches off, this is 1 + 8 + 16 = 25.
  b.put(15, functions);
  b.put(16, 0);
  b.put(20, 0);

  // The mapping stays in the plan so the caller can store exactly what registers 22 and 23
  // receive.
  b.plan.pir = pir_mapping(s.pir_sensitivity);
  b.put(22, b.plan.pir.digit_sensitivity);
  // The window sits in the upper four bits and the config in the lower ones.
  b.put(23, static_cast<uint8_t>(b.plan.pir.digit_config | b.plan.pir.window << 4));

  // A pending MCU upgrade request lives in register 25: leave it.
  if (!st.soft_upgrade) b.put(25, sd_bits);

  uint8_t off_flags = 0;
  if (st.poweroff_type == RK_POWEROFF_LOW_BAT) off_flags |= kOffLowBattery;
  if (st.poweroff_type == RK_POWEROFF_AUTO || st.poweroff_type == RK_POWEROFF_KEYON ||
      st.poweroff_type == RK_POWEROFF_SYNC_PARAM) {
    // An automatic power-off at search step 3 gives 128 + 1 = 129; at step 6 it gives 128. This
    // restart bit does not depend on the SIM, unlike the two cases below.
    off_flags |= kOffPowered;
    if (st.net_search_step <= 5) off_flags |= kOffRestartModule;
    if (st.poweroff_type != RK_POWEROFF_AUTO) {
      b.note(text("------NetSearchStatus:%u---------------------------\n", st.net_search_step));
    }
  }
  if (st.module_needs_restart && sim) off_flags |= kOffRestartModule;
  // These wake reasons suppress only the restart caused by a connection time-out; a restart asked
  // for above still stands.
  const bool special_wake = st.poweron_type == RK_MCU_STARTUP_ONKEY || st.poweron_type == RK_MCU_STARTUP_DP ||
                            st.poweron_type == RK_MCU_STARTUP_RESET || st.poweron_type == RK_MCU_STARTUP_SYN_PARAM;
  const bool timeout_with_remote = st.connection_timeout && s.remote_control == 1;
  if (!special_wake && timeout_with_remote && sim) {
    off_flags |= kOffRestartModule;
    b.note("SIMConnectionTimeout---4g. moudle need reboot\n");
  }
  b.put(27, off_flags);

  // The level occupies bits 0 and 1, and the SIM branch adds to the upper bits. Level 5 gives 1;
  // with remote control and a non-zero MCU mode it becomes 0x41, and with module power 0xC1.
  uint8_t control = analog_pir_level(b.plan.pir.level);
  if (sim) {
    if (st.mcu_mode != 0) control |= s.remote_control == 1 ? kCtlInstant : kCtlNetworkWake;
    if (timeout_with_remote) b.note("SIMConnectionTimeout---4g. moudle need power off\n");
    if (s.gprs_flag && !batch && !timeout_with_remote) control |= kCtlModulePower;
    // A module restart overrides keeping its power on. This reads off_flags, so it must come after
    // every restart case above.
    if ((off_flags & kOffRestartModule) != 0) control = static_cast<uint8_t>(control & ~kCtlModulePower);
  }
  b.put(21, control);

  b.put(29, 0);
  b.put(30, kMqttPolicy.poweroff_reg30);
  b.put(24, 0);
  b.put(85, s.cam_mode);
  b.put(86, s.flash_led);
  // Without SIM or with the MCU off, the data connection is forgotten.
  if (!sim || st.mcu_mode == 0) b.put(87, 0);
  // Must stay last: the MCU takes the registers written before the commit.
  b.put(reg::kCommit, 1);
  // A member of a local object is not moved implicitly on return; without std::move the pairs and
  // notes would be copied.
  return std::move(b.plan);
}

// ---- the sender ----

namespace {
std::mutex g_providers_mutex;
PowerOffProviders g_providers;
}  // namespace

void set_poweroff_providers(PowerOffProviders providers) {
  std::scoped_lock lock(g_providers_mutex);
  g_providers = std::move(providers);
}

// Returns a copy so that the callbacks run outside the lock; a callback may then call
// set_poweroff_providers without deadlocking.
PowerOffProviders poweroff_providers() {
  std::scoped_lock lock(g_providers_mutex);
  return g_providers;
}

// Returns the tries left: kUnmountTries when the probe directory is absent or the first umount
// works, 0 when every try failed. A failed try costs up to the 5-second limit plus the 200 ms
// pause, which bounds how long power-off can be held up.
int unmount_card_for_poweroff() {
  int left = kUnmountTries;
  while (left > 0 && rk::platform::dir_exists(kCardProbe)) {
    rk::platform::RunOptions opt;
    opt.timeout = std::chrono::milliseconds(5000);
    if (rk::platform::run_program({"umount", kCardMount}, opt).ok()) break;
    --left;
    rk::platform::clock().sleep_ms(200);
  }
  RK_LOGI("timeLast:%d.\n", left);
  return left;
}

// The order matters: state is collected, the plan built, logs copied, the card unmounted and the
// list sent last, since power may go once the MCU has it. Returns 0 even when both sends fail.
int poweroff_para_set(RegisterPort& port, unsigned poweroff_type, unsigned net_search_step,
                      const PowerOffProviders& providers) {
  // A provider that was not set yields default values, so power-off still goes ahead.
  const PowerOffSettings settings = providers.settings ? providers.settings() : PowerOffSettings{};
  const PowerOffStatistics stats = providers.statistics ? providers.statistics() : PowerOffStatistics{};
  const PowerOffContext ctx = providers.context ? providers.context() : PowerOffContext{};

  PowerOffState st;
  st.poweroff_type = poweroff_type;
  st.net_search_step = net_search_step;
  st.poweron_type = rk_get_poweron_type();
  st.sim_status = ctx.sim_status;
  st.sync_mcu_time = ctx.sync_mcu_time;
  st.sd_status = ctx.sd_status;
  st.soft_upgrade = rk_get_soft_upgrade_flag() != 0;
  st.module_needs_restart = ctx.module_needs_restart;
  st.connection_timeout = ctx.connection_timeout;
  // A negative last mode counts as 0, which makes the plan clear register 87 and leave out both
  // wake bits.
  st.mcu_mode = rk_mcu_last_mode() < 0 ? 0 : rk_mcu_last_mode();

  RK_MODLOG(RK_LOG_INFO, RK_LOG_MOD_4G, "McuPoweroffType:%u NetSearchStatus:%u\n", poweroff_type, net_search_step);
  RK_MODLOG(RK_LOG_INFO, RK_LOG_MOD_4G, "McuPowerOnType:%u apn:%s\n", st.poweron_type, ctx.apn.c_str());
  RK_MODLOG(RK_LOG_INFO, RK_LOG_MOD_4G, "Sim Status:%d\n", st.sim_status);
  if (settings.debug_mode) {
    rk_sys_log_printf();
    rk_iq_log_printf();
    rk_cam_log_printf();
    rk_4g_log_printf();
    rk_net_log_printf();
  }

  const PowerOffPlan plan = build_poweroff_plan(settings, stats, st, rk::platform::clock().utc_now());
  for (const std::string& n : plan.notes) RK_LOGI("%s", n.c_str());
  if (providers.store_pir_mapping) providers.store_pir_mapping(plan.pir);
  if (settings.debug_mode) {
    for (const RegValue& p : plan.pairs) RK_LOGI("add=%d--- data=%x\n", p.reg, p.value);
  }

  // The copies need the mounted card, so they come before the unmount. Other card states skip
  // them.
  if (st.sd_status == 1 || st.sd_status == 2) {
    rk_error_log_copy_to_sd();
    if (settings.debug_mode) rk_full_log_copy_to_sd();
  }
  // The result is not used: the list is sent even if the card would not unmount.
  unmount_card_for_poweroff();

  // One retry after a short pause, with the same complete list, commit included.
  if (send_logged(port, plan.pairs) != 0) {
    rk::platform::clock().sleep_ms(200);
    send_logged(port, plan.pairs);
  }
  return 0;
}

// ---- trailcam-http ----

std::vector<RegValue> build_http_poweroff_list(const HttpPowerOffInputs& in) {
  PlanBuilder b;
  b.put(15, in.functions);
  b.put(19, in.gps_antenna);
  // Outside GPS reset mode register 20 is left out of the list, so it keeps its present value.
  if (in.gps_reset_mode) b.put(20, in.gps_power);

  uint8_t control = in.module_control;
  // For a parameter sync both wake bits are cleared and the rest is kept: 0xE1 becomes 0x81.
  if (in.poweroff_type == RK_POWEROFF_SYNC_PARAM) control = static_cast<uint8_t>(control & ~(kCtlNetworkWake | kCtlInstant));
  b.put(21, control);
  if (in.gprs_mode != 1) b.put(51, in.module_setting);
  b.put(22, in.digit_pir_level);
  b.put(23, in.digit_pir_pulses);
  b.put(24, 0);

  // The later tests override the earlier ones. A full card gives 3 with or without an error, and a
  // missing card loses bit 0, leaving 2 after an error and 0 otherwise.
  uint8_t status = in.card_error ? 3 : 1;
  if (in.poweroff_type == RK_POWEROFF_SD_FULL) status = 3;
  if (in.poweroff_type == RK_POWEROFF_NO_SD) status = in.card_error ? 2 : 0;
  b.put(25, status);

  uint8_t off_flags = 0;
  switch (in.poweroff_type) {
    // 129 combines the powered and restart-module bits, 64 is the low-battery bit and 1 is
    // restart-module alone. Other types send 0.
    case RK_POWEROFF_AUTO: off_flags = 129; break;
    case RK_POWEROFF_LOW_BAT: off_flags = 64; break;
    case RK_POWEROFF_KEYON:
    case RK_POWEROFF_SYNC_PARAM: off_flags = 1; break;
    default: break;
  }
  b.put(27, off_flags);
  b.put(29, in.bat_volt_by_percent20 ? in.battery_20_percent : 0);
  b.put(30, kHttpPolicy.poweroff_reg30);

  HmsTime lapse = in.timelapse;
  // No switch is consulted here, so a zero interval goes out as 5 seconds in every case.
  if (lapse.hours == 0 && lapse.minutes == 0 && lapse.seconds == 0) lapse.seconds = 5;
  b.put3(32, lapse);
  b.put3(35, in.pir_delay);
  b.put3(38, in.gps_retry);
  b.put(41, in.daily_report_hour);
  b.put(42, in.daily_report_minute);
  b.put(43, in.batch_hour);
  b.put(44, in.batch_minute);
  for (int i = 0; i < 2; ++i) {
    const WorkTime& w = in.work_time[i];
    // Same register layout as in the plan above, but a window that is on sends its own day mask:
    // 31 goes out as 31.
    const uint8_t first = static_cast<uint8_t>(54 + 5 * i);
    // A stored mask of 0 means every day in this edition's settings.
    b.put(first, w.on ? (w.day_mask == 0 ? 255 : w.day_mask) : 0);
    b.put(static_cast<uint8_t>(first + 1), w.on ? w.start_hour : 0);
    b.put(static_cast<uint8_t>(first + 2), w.on ? w.start_minute : 0);
    b.put(static_cast<uint8_t>(first + 3), w.on ? w.end_hour : 0);
    b.put(static_cast<uint8_t>(first + 4), w.on ? w.end_minute : 0);
  }
  b.put(reg::kCommit, 1);
  return std::move(b.plan.pairs);
}

// Stops at the first failed write and returns -1. As the commit is the last pair, a broken
// sequence is never committed.
int http_poweroff_send(RegisterPort& port, const HttpPowerOffInputs& in) {
  RK_FILE_LOGI("GPSEnterResetModeFlag = %d\n", in.gps_reset_mode ? 1 : 0);
  if (in.bat_volt_by_percent20) RK_FILE_LOGI("BatVoltByPercent20=%d\n", in.battery_20_percent);
  for (const RegValue& p : build_http_poweroff_list(in)) {
    RK_FILE_LOGI("Reg_Data[%02d,0x%02x]\n", p.reg, p.value);
    if (port.write_register(p.reg, p.value) != 0) return -1;
  }
  return 0;
}

}  // namespace rk::mcu

// A negative type becomes 0, because converting it directly to unsigned would give a huge number.
int rk_mcu_poweroff_para_set(int poweroffType, unsigned netSearchStep) {
  return rk::mcu::poweroff_para_set(rk::mcu::link(), static_cast<unsigned>(poweroffType < 0 ? 0 : poweroffType),
                                    netSearchStep, rk::mcu::poweroff_providers());
}
