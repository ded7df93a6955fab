#include "rk_startup.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "rk_app_init.h"
#include "rk_app_status.h"
#include "rk_app_wiring.h"
#include "rk_board.h"
#include "rk_capture.h"
#include "rk_clock.h"
#include "rk_cmd_pipe.h"
#include "rk_files.h"
#include "rk_indicators.h"
#include "rk_ipc.h"
#include "rk_log.h"
#include "rk_mcu_ops.h"
#include "rk_mcu_types.h"
#include "rk_mcu_uart.h"
#include "rk_mcu_sources.h"
#include "rk_measurements.h"
#include "rk_modem.h"
#include "rk_modem_param_bridge.h"
#include "rk_param.h"
#include "rk_recorder_hooks.h"
#include "rk_recorder_link.h"
#include "rk_power_timers.h"
#include "rk_send_list.h"
#include "rk_curl_https_setting.h"
#include "rk_status_registry.h"
#include "rk_sysfs_gpio.h"
#include "rk_upgrade.h"
#include "rk_thread.h"

std::atomic<int> grk_main_running{1};
std::atomic<uint8_t> gCameraStatupMode{0xFF};
uint8_t simInsert = 0;

namespace {

constexpr size_t kAltStackSize = 8192;
constexpr unsigned kUsbDetectGpio = 61;

void park_forever() {
  for (;;) rk::platform::clock().sleep_ms(1000);
}

int battery_percent() { return rk_get_power_percent(); }

// The boot mode the recorder publishes; it may not be there yet right after its start.
int get_amboot_bootmode() {
  int32_t mode = -1;
  int left = 300;
  for (; left > 0; --left) {
    if (rk_ipc_get_globalvariables(SID_RTOS_ST_MODE, &mode, sizeof mode) == 0) break;
    rk::platform::clock().sleep_ms(10);
  }
  RK_LOGI("rtos startup mode:%d, lastime:%d\n", mode, left);
  return mode;
}

int rk_usb_gpio_init() { return rk_gpio_init(kUsbDetectGpio, 0); }

void rk_hw_init(int poweron_type) {
  rk_gpio_init(45, 1);
  rk_gpio_init(13, 1);
  rk_gpio_init(12, 1);
  if (poweron_type == 1) rk_gpio_set(12, 1);
  rk_gpio_init(RK_GPIO_TEST_KEY, 0);
  if (poweron_type == 1 && rk_test_key_status_get() == 1) {
    rk_gpio_set(45, 1);
    rk_gpio_set(12, 1);
  }
  for (unsigned g : {76u, 77u, 62u, 63u, 64u, 65u, 46u, 47u, 42u, 43u}) rk_gpio_init(g, 1);
  rk_gpio_init(3, 0);
  // GPIO 255 (the module's power path) lies above the board helper's range.
  rk::platform::gpio_export(255);
  rk::platform::gpio_set_direction(255, false);
  rk::platform::gpio_set_direction(255, true);
  rk_gpio_init(16, 1);
}

// Waits (1 s steps, at most 10 s) while the card state is not known yet.
void wait_storage_known(bool until_mounted) {
  for (int i = 0; i < 10; ++i) {
    const int s = rk_get_sd_status();
    if (until_mounted ? rk_sd_has_mounted() == 1 : rk_storage_status_known(s)) return;
    rk::platform::clock().sleep_ms(1000);
  }
}

void power_on_upgrades(int poweron_type) {
  if (poweron_type == RK_MCU_STARTUP_UPGRADE) {
    rk_rx_led_mcu_init();
    const int battery = battery_percent();
    wait_storage_known(true);
    if (battery < 40) {
      RK_ERROR("battery low, UPDATE mcu FAIL! battery_percent :%d\n", battery);
    } else {
      rk_mcu_upgrade();
    }
    return;
  }
  const int battery = battery_percent();
  wait_storage_known(false);
  rk_upgrade_flags_at_power_on(battery);
}

void apply_persisted_log_settings(const RkCustomerParam& p) {
  rk_log_level_set(p.LogLevel);
  rk_debug_mode_set(p.DebugMode);
  for (int i = 0; i < 10; ++i) rk_log_mod_switch_set(i, p.LogModSwitch[i]);
}

}  // namespace

void rk_call_site(const char* what) { RK_LOGI("[call site] %s: not part of this build yet\n", what); }

int rk_get_grk_main_running() { return grk_main_running.load(); }

bool rk_rtc_time_valid(int year, int month, int day, int hour, int minute, int second) {
  return year >= 2024 && year <= 2050 && month >= 1 && month <= 12 && day >= 1 && day < 32 && hour >= 0 && hour <= 23 &&
         minute >= 0 && minute < 60 && second >= 0 && second < 60;
}

namespace {

int set_clock(const rk::platform::CivilTime& c) {
  return rk::platform::clock().set_wall_time({rk::platform::from_civil_utc(c), 0});
}

}  // namespace

int rk_rtc_adjust() {
  const rk::platform::CivilTime now = rk::platform::clock().utc_now();
  if (rk_rtc_time_valid(now.year, now.month, now.day, now.hour, now.minute, now.second)) {
    RK_LOGI("RTC time:%d-%d-%d %d:%d:%d\n", now.year, now.month, now.day, now.hour, now.minute, now.second);
    return 0;
  }
  RK_ERROR("RTC time:%d-%d-%d %d:%d:%d\n", now.year, now.month, now.day, now.hour, now.minute, now.second);
  RkTime mcu{};
  if (rk_mcu_rtc_get(&mcu) != 0) {
    RK_LOGE("Get MCU RTC Time Error.\n");
    rk::platform::CivilTime def;
    def.year = 2024;
    def.month = 3;
    def.day = 1;
    def.hour = 10;
    RK_LOGI("Set Time: %d-%d-%d %d:%d:%d\n", def.year, def.month, def.day, def.hour, def.minute, def.second);
    if (set_clock(def) != 0) {
      RK_LOGE("Set RTC Error.\n");
      return -1;
    }
    rk_set_sync_mcu_time_flag(1);
    RK_LOGI("Set Deault Time\n");
    return 0;
  }
  rk::platform::CivilTime c;
  c.year = mcu.year;
  c.month = mcu.month;
  c.day = mcu.day;
  c.hour = mcu.hour;
  c.minute = mcu.minute;
  c.second = mcu.second;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    if (set_clock(c) == 0) {
      RK_MODLOG(RK_LOG_INFO, RK_LOG_MOD_SYS, "MCU time %d Recovery:%d-%d-%d %d:%d:%d\n", attempt, c.year, c.month, c.day,
                c.hour, c.minute, c.second);
      return 0;
    }
    RK_LOGE("Set RTC Error.\n");
    rk::platform::clock().sleep_ms(100);
  }
  RK_LOGE("Set RTC Error 2 times.\n");
  return -1;
}

int rk_startup_sequence() {
  // The wake-up's critical path starts here and leaves this thread at the dispatch.
  rk::platform::critical_path_begin();
  // 1. Banner.
  char version[RK_FW_VERSION_SIZE] = {};
  rk_get_rokan_version(version, sizeof version);
  std::printf("%s\n*         RX300 APP VER:%s         *\n%s\n", std::string(45, '*').c_str(), version,
              std::string(45, '*').c_str());
  std::fflush(stdout);

  // 2, 3. Alternate signal stack and the crash handler.
  static void* alt_stack = std::malloc(kAltStackSize);
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = kAltStackSize;
  if (alt_stack == nullptr || sigaltstack(&ss, nullptr) != 0) return 1;
  registe_sig_handler();

  // 4. Recorder bus, parameters. Every component's hooks are in place before the first
  // message can arrive.
  rk_app_wiring_install();
  if (rk_ipc_init(rk_ipc_callback) != 0) std::fprintf(stderr, "rk_ipc_init failed\n");
  RkCustomerParam* param = rk_get_rokan_param();
  rk_ipc_start();
  rk::recorder::install_recorder_measurements();

  // 5. Logging: debug level, debug mode off, the start-up module switches.
  rk_log_init();
  rk_log_level_set(RK_LOG_DEBUG);
  rk_debug_mode_set(0);
  const int switches[10] = {1, 1, 1, 1, 1, 0, 0, 1, 0, 1};
  for (int i = 0; i < 10; ++i) rk_log_mod_switch_set(i, switches[i]);

  // 6. Command pipe.
  rk_command_task_start();

  // 7. MCU link and a short watchdog.
  rk_mcu_init();
  rk_mcu_watchdog_set(5);

  // 8. Wake reason from the recorder and the MCU.
  const int boot_mode = get_amboot_bootmode();
  char mcu_mode = 0, key = 0;
  rk_mcu_mode_get(&mcu_mode, &key);
  RK_LOGI("bootMode=%d, mode=%d, keyValue=%x.\n", boot_mode, mcu_mode, static_cast<unsigned>(static_cast<uint8_t>(key)));

  // 9. USB cable: set-up mode whatever the MCU says.
  rk_usb_gpio_init();
  const bool usb = rk_usb_is_insert() == 1;
  const rk::app::StartupType startup = rk::app::startup_poweron_type(boot_mode, usb);
  const int type = startup.type;
  if (!startup.boot_mode_known) RK_ERROR("boot mode %d not known: power-on type %d\n", boot_mode, type);
  gCameraStatupMode = static_cast<uint8_t>(type);
  rk_set_poweron_type(static_cast<unsigned>(type));

  // 10. Board GPIO; the SIM is assumed present.
  rk_hw_init(type);
  simInsert = 1;
  rk_set_sim_card_status_by_gpio(1);
  RK_LOGI("Sim Status:%d\n", simInsert);
  RK_MODLOG(RK_LOG_INFO, RK_LOG_MOD_4G, "Sim Status:%d\n", simInsert);

  // 11. App message thread.
  if (!rk::platform::start_detached("rk_app_msg_proc", rk_app_msg_proc)) {
    // Without it no event is handled, but the wake-up's own flow still ends in a power-off.
    RK_ERROR("thread rk_app_msg_proc creat fail!\n");
  }

  // 12. A key power-on the MCU is still switching through: it restarts the camera.
  if (mcu_mode != boot_mode && !usb && mcu_mode == 1) park_forever();
  // 13.
  if (mcu_mode == 1 || mcu_mode == 3) rk_mcu_upgradestatus_set(0);
  // 14.
  rk_get_rokan_comp_version();
  // 15, 16. Upgrades due at power-on.
  power_on_upgrades(type);
  if (type == 1 && rk_test_key_status_get() == 1) {
    if (rk_upgrade_test_key_flow() == 2) return 0;  // the boot loader takes over
    rk_gpio_set(45, 1);
    rk_gpio_set(12, 1);
  }
  // 17, 18. Indicators and keys.
  if (type == 1 && !usb) rk_rx_led_init();
  if (type == 1 || type == RK_MCU_STARTUP_UPGRADE) rk_key_thread_start();
  if (type == RK_MCU_STARTUP_UPGRADE) park_forever();
  // 19. Switched off by the MCU.
  if (mcu_mode == 3) {
    if (usb) {
      rk_usb_monitor_start();
    } else {
      rk_led_poweroff();
    }
    park_forever();
  }
  // 20. Statistics, interrupted upgrade, camera parameters for the recorder.
  rk_get_rokan_statistics();
  rk_upgrade_ota_param_recover();
  rk_ipc_sync_camera_param();
  // 21, 22.
  apply_persisted_log_settings(*param);
  RK_LOGI("StartUp Mode:%d,CamMode:%d,MultiShot:%d\n", type, param->CamMode, param->Multishot);
  RK_MODLOG(RK_LOG_INFO, RK_LOG_MOD_4G, "StartUp Mode:%d,CamMode:%d,MultiShot:%d\n", type, param->CamMode,
            param->Multishot);

  // 23, 24. Cloud, HTTPS client, modem side, kernel modules and the USB monitor. A capture
  // wake-up in batch mode sends nothing now: none of them.
  const bool batch_wake = (type == 2 || type == 5) && param->SendMode != 0;
  if (startup.boot_mode_known && (type == 1 || simInsert == 1)) {
    RK_LOGI("[cloud] cloud logic init: the cloud session component is not in this build\n");
    if (!batch_wake) {
      rk_curl_https_app_init();
      if (!usb) {
        rk::modem::params_from_block(*param, rk::modem::params());
        rk_4g_app_init();
        rk_load_4g_driver();
        if (type == 1) rk_auto_poweroff_start();
      }
    }
  }
  if (!batch_wake) rk_usb_monitor_start();
  // 25. Clock; its result is the power-on time of the dumps.
  rk_rtc_adjust();
  rk_status_stamp_now(RkStamp::power_on);
  rk_status_stamp_now(RkStamp::recorder_start);
  rk_status_stamp_now(RkStamp::app_start);
  // 26. Power-on dispatch.
  if (!usb) {
    if (mcu_mode == 2 || mcu_mode == 5) {
      ++rk_get_rokan_statistics()->TriggerTimes;
      rk_set_static_save_flag();
    }
    rk_app_init();
  }
  rk::platform::critical_path_end();

  // 27. Main loop.
  for (;;) {
    rk::platform::clock().sleep_ms(1000);
    if (rk::platform::file_exists("/tmp/debug_batch")) {
      rk::platform::remove_file("/tmp/debug_batch");
      rk_add_file_to_send_list("/sdcard/mmcblk0p1/DCIM/120QPCAM/GHRB1010.MOV", "GHRB1010.MOV", 6);
    }
    if (rk::platform::file_exists("/tmp/nosleep")) rk_clear_poweroff_time();
  }
}
