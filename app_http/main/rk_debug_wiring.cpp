// The bench console and the card's configuration file bound to this program: MCU registers
// and clock, the system clock, the application queue, LEDs, the modem's signal and APN steps.
// Bench tests of the device service and the OTA downloads stay "not available" until those
// components install their hooks.
#include <cstdio>
#include <semaphore>

#include "rk_app_http_wiring.h"
#include "rk_com_message.h"
#include "rk_debug.h"
#include "rk_led.h"
#include "rk_log.h"
#include "rk_mcu_ops.h"
#include "rk_mcu_uart.h"
#include "rk_net_flow.h"
#include "rk_app_http.h"
#include "rk_param_cfg.h"
#include "rk_param.h"
#include "rk_param_codec.h"
#include "rk_platform.h"
#include "rk_rtos_data.h"
#include "rk_sdcard.h"
#include "rk_startup_hooks.h"
#include "rk_sys_poweroff.h"
#include "rk_4g_modem.h"
#include "rk_acm_service.h"
#include "rk_ota.h"

namespace rk::http {
namespace {

// Posted by the console's "USBNet" line (the USB network's address script sends it).
std::counting_semaphore<64> gUsbNetAddress{0};

int mcu_clock_set(const rk::platform::CivilTime& t) {
  const rk::mcu::RegValue regs[] = {{8, static_cast<uint8_t>(t.year - 2000)}, {9, static_cast<uint8_t>(t.month)},
                                    {10, static_cast<uint8_t>(t.day)},         {11, static_cast<uint8_t>(t.hour)},
                                    {12, static_cast<uint8_t>(t.minute)},      {13, static_cast<uint8_t>(t.second)}};
  return rk::mcu::write_committed(rk::mcu::link(), regs) == 0 ? 0 : -1;
}

}  // namespace

bool usbnet_address_wait(int timeout_ms) { return gUsbNetAddress.try_acquire_for(std::chrono::milliseconds(timeout_ms)); }

void wire_debug_console() {
  debug::ConsoleHooks& h = debug::console_hooks();
  h.mcu_read = [](int reg) { return rk_commu_get_mcu(reg); };
  h.mcu_write = [](int reg, int value) {
    const int rc = rk_commu_set_mcu(reg, value);
    return rk_commu_set_mcu(84, 1) == 0 && rc == 0 ? 0 : -1;
  };
  h.mcu_clock_get = [](rk::platform::CivilTime* out) {
    RkTime t{};
    if (rk_mcu_rtc_get(&t) != 0) return -1;
    out->year = t.year, out->month = t.month, out->day = t.day;
    out->hour = t.hour, out->minute = t.minute, out->second = t.second;
    return 0;
  };
  h.mcu_clock_set = mcu_clock_set;
  h.system_clock_set = [](const rk::platform::CivilTime& t) {
    const int rc = rk::platform::clock().set_wall_time({rk::platform::from_civil_utc(t), 0});
    rk_sys_rtoscmd_clock(t.year, t.month, t.day, t.hour, t.minute, t.second);
    return rc;
  };
  h.post_app = [](int cmd, int arg) { return rk_post_to_app(static_cast<uint32_t>(cmd), arg); };
  h.led = [](int status, int group, int type) { return rk_led_event_process(status, group, type); };
  h.save_params = [] { return rk_customer_param_save(rk_get_http_param()); };
  h.daily_test = [](int on) { rk_sys_poweroff_daily_test_set(on); };
  h.version = [] { return startup_hooks().version(); };
  h.signal_level = [](int generation, int value, int* level) { return rk_4G_signal_level_get(generation, value, level); };
  h.net_generation = [] { return rk_4G_net_generation_get(); };
  h.net_signal = [] { return rk_4G_signal_get(); };
  h.operator_code = [] {
    const char* code = rk_4G_operator_code_get();
    return std::string(code ? code : "");
  };
  h.other_sim_apn = [] {
    RkNetTask task;
    rk_net_task_init(&task);
    task.disconnectCheck = [] { return 0; };
    return rk_4G_other_sim_apn_cfg(&task);
  };
  h.usbnet_post = [] { gUsbNetAddress.release(); };
  h.delete_oldest_media = [] { return rk_sd_loopremove("/mnt/mmc/DCIM"); };
  h.show_registration_result = [](int code) {
    app_led_net_reg_stop(code);
    return 0;
  };
  // Which card file each sample name would send (the lookup the requested-files send uses).
  h.subscription_check = [](const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      RkSubscribeFile entry{};
      entry.logFileType = kRkSubscribeNoLogFile;
      std::snprintf(entry.fileName, sizeof entry.fileName, "%s", name.c_str());
      const std::string path = rk::acm::requested_file_path(entry);
      RK_FILE_LOGI("subscribe [%s] -> [%s]\n", entry.fileName, path.empty() ? "not found" : path.c_str());
    }
    return 0;
  };
  h.ota_bench = [](int test) { return ota_bench_test(test); };

  StartupHooks& s = startup_hooks();
  s.console = [] {
    if (app_debug_init() == 0) app_debug_create();
  };
  s.console_run = [] {
    if (app_debug_start() != 0) return false;
    app_debug_deinit();
    return true;
  };
}

namespace {

// Damaged backup (the customer block's raw bytes, defaults) for the restore tests.
int write_raw_backup(const char* board_path) {
  RkHttpCustomerParam defaults{};
  rk::param::http_param_defaults(defaults);
  return rk::platform::write_file_atomic(board_path, {reinterpret_cast<const uint8_t*>(&defaults), sizeof defaults});
}

}  // namespace

// The console's update bench tests: 8 apply a downloaded application update, 9 back up and
// 10 restore the carried-over settings, 11 and 12 restore from a raw (damaged) backup, 13
// check the downloaded file.
int ota_bench_test(int test) {
  switch (test) {
    case 8: {
      int rc = rk_upgrade_ota_param_bak();
      if (rc == 0) rc = rk_upgrade_ota_env_set();
      rk::platform::clock().sleep_ms(2000);
      return rc == 0 ? rk_upgrade_ota_deinit() : rc;
    }
    case 9: return rk_upgrade_ota_param_bak();
    case 10: return rk_upgrade_ota_param_recover();
    case 11:
    case 12: return write_raw_backup("/mnt/mmc/backup.txt") == 0 ? rk_upgrade_ota_param_recover() : -1;
    case 13: return rk_upgrade_ota_filecheck();
    default: return 0;
  }
}

void apply_card_parameter_file() {
  if (!rk_file_IsExsit(cfg::kCfgFile)) return;
  app_param_cfg_debug();
  // Applied or refused, the file is used once.
  rk_file_remove(cfg::kCfgFile);
}

}  // namespace rk::http
