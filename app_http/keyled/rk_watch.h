// The watch threads of interactive use: PIR indication, battery level, the power key's
// power-off countdown, the upgrade-restore indications and the USB mode. Each is a named
// thread with a running flag; all timing goes through the clock.
#pragma once

#include <functional>

namespace rk::http {

// Battery level shown for a percentage: 4 (>= 90), 3 (>= 30), 2 (below), 0 (none).
int battery_level(int percent);

// What the threads need from the rest of the program.
struct WatchHooks {
  std::function<void()> start_net_task;
  std::function<int()> battery_percent;  // RTOS data
  std::function<unsigned()> rtos_word12;
  std::function<int()> sd_state;
};
WatchHooks& watch_hooks();

}  // namespace rk::http

int app_pir_monitoring_start();
int app_pir_monitoring_stop();
int app_batmonitoring_start();
int app_funkey_switch_check_start();
int app_funkey_switch_check_stop();
int app_flash_poweroff_task_IsRun();
int app_upgrade_restore_start();
int app_upgrade_restore_stop();
int app_upgrade_restore_IsRun();
int app_upgrade_ota_restore_start();
int app_upgrade_ota_restore_stop();
int app_upgrade_ota_restore_IsRun();
int app_usb_mode_start();
int app_usb_mode_stop();
int rk_usb_app_mode_set(int mode);
int rk_usb_app_mode_get();
