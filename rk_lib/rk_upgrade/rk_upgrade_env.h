// What the upgrade flows need from the application: its status words, the power-off
// request, the cloud's "update due" answers and the indications. The application installs
// these at start; a missing one logs its name and answers with a safe default (no battery,
// no power-off, no update due).
#pragma once

#include <functional>
#include <string>

namespace rk::upgrade {

struct UpgradeEnv {
  std::function<int()> battery_percent;             // recorder's percentage
  std::function<void(int)> set_upgrade_status;      // 0..5
  std::function<int()> get_upgrade_status;
  std::function<void(int)> set_update_status;       // companion update status 1..3
  std::function<int()> sd_status;                   // 4/5: not known yet
  std::function<bool()> sd_mounted;
  std::function<void()> clear_auto_poweroff;
  std::function<void()> set_modem_need_reboot;
  std::function<void()> run_pending_sms;
  std::function<void(int step)> set_network_search_step;
  std::function<void()> request_poweroff;           // the normal power-off request
  std::function<void(int poweroff_type)> power_off_now;  // program the MCU's power-off set now
  // The cloud's answer whether an update is due; unset, the flow runs (the console and the
  // cloud's update threads call it when they have decided).
  std::function<bool()> fw_update_due;
  std::function<bool()> module_update_due;
  std::function<int()> module_usb_boot;             // puts the EG915QNA into USB download mode
};

UpgradeEnv& env();
void install_env(UpgradeEnv e);

void log_missing_hook(const char* name);

// Calls a hook, or logs that it is missing and returns the fallback.
template <class R, class... A, class... Args>
R call(const std::function<R(A...)>& f, const char* name, R fallback, Args&&... args) {
  if (f) return f(std::forward<Args>(args)...);
  log_missing_hook(name);
  return fallback;
}
void call_void(const std::function<void()>& f, const char* name);
void call_void_int(const std::function<void(int)>& f, const char* name, int value);

}  // namespace rk::upgrade
