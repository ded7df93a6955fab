// What the recorder link, the capture requests and the command console need from the rest
// of the program (status registry, send list, network threads, indicators, cloud, modem,
// upgrades). The spine installs these at start; a missing one is logged as a named call
// site that did nothing, never as a result.
#pragma once

#include <functional>
#include <string>

namespace rk::recorder {

struct RecorderHooks {
  // Start-up mode (gCameraStatupMode) and power-on type.
  std::function<int()> startup_mode;
  std::function<int()> poweron_type;

  // Status registry.
  std::function<int()> media_status;
  std::function<void(int)> set_media_status;
  std::function<int()> g4_status;  // 3 registered, 4 sending, 5 searching
  std::function<int()> sd_companion;
  std::function<void(int)> set_sd_companion;
  std::function<int()> emmc_companion;
  std::function<void(int)> set_emmc_companion;
  std::function<void(int)> set_pir_monitor_flag;
  std::function<void(int)> set_sync_mcu_time;
  std::function<void(int)> set_auto_poweroff_count;

  // Media hand-over (send list, thumbnails).
  std::function<void(const std::string& thumb, const std::string& file)> register_for_send;
  std::function<void()> build_small_thumbnails;
  std::function<void(const std::string& name, int type)> hd_add;

  // Threads and power.
  std::function<void()> start_network_search;
  std::function<void()> request_poweroff;

  // Indicators.
  std::function<void()> busy_led_off;
  std::function<void()> sd_led_format_indication;

  // MCU.
  std::function<int(int)> mcu_watchdog_set;
  std::function<int()> mcu_luminance;
  std::function<int(int reg, int value)> mcu_write;
  std::function<int(int reg)> mcu_read;  // value, or -1

  // Modem AT port: write a command and read the reply, or read what is pending. False when
  // the port cannot be opened.
  std::function<bool(const std::string& cmd, std::string* reply)> at_write_read;
  std::function<bool(std::string* reply)> at_read;

  // Cloud and upgrades.
  std::function<int(const std::string& zone)> set_time_zone;
  std::function<void()> start_fw_ota;
  std::function<void()> start_module_ota;
};

RecorderHooks& hooks();
// Replaces every hook (tests give each case a fresh set).
void install_hooks(RecorderHooks h);

// Logs that a call site had nothing installed.
void missing_hook(const char* name);

template <class R, class... A, class... Args>
R call_hook(const std::function<R(A...)>& f, const char* name, R fallback, Args&&... args) {
  if (f) return f(std::forward<Args>(args)...);
  missing_hook(name);
  return fallback;
}

template <class... A, class... Args>
void call_hook_void(const std::function<void(A...)>& f, const char* name, Args&&... args) {
  if (f) {
    f(std::forward<Args>(args)...);
  } else {
    missing_hook(name);
  }
}

}  // namespace rk::recorder
