// What the media-transfer flows need from the rest of the program: the modem (signal,
// registration mark, module reset and re-registration), the MCU (battery, watchdog), the
// status registry (power-on type, alarm flags, thumbnail hand-over), the cloud side
// (send-picture request) and the upload service address. The program installs them at
// start; a missing one is logged by name and answers "not available" (no signal, no
// address, a failed reset), never a made-up success.
#pragma once

#include <functional>
#include <string>

namespace rk::transfer {

struct TransferEnv {
  // Modem.
  std::function<int()> sim_signal;         // SimSignal; 0 = no signal
  std::function<long long()> mark_time;    // wall seconds of the last registration
  std::function<int()> module_reset;       // rk_module_reset
  std::function<int()> reopen_channel;     // reopen the AT port after the reset
  std::function<int()> module_part_init;   // rk_4g_module_part_init (quick registration)
  std::function<int()> usb_net_reinit;     // rk_usb_net_reinit

  // MCU.
  std::function<int()> low_battery_check;  // rk_low_battery_check(0): 1 too low
  std::function<int()> battery_percent;    // rk_get_power_percent
  std::function<int(int)> mcu_watchdog_set;

  // Registry and cloud.
  std::function<int()> poweron_type;
  std::function<bool()> send_pic_request;      // rk_send_pic
  std::function<int()> lower_level_power;      // battery at or below 20 %
  std::function<int()> low_power_alarm_sent;   // the low-battery alarm went out already
  std::function<int()> card_error;             // card error flag of the registry
  std::function<void()> thumb_done_signal;     // rk_thumb_cond_signal

  // Upload service base address ("https://.../", ending in '/'). Unset: the provisioning
  // setting "upload_url".
  std::function<std::string()> upload_base_url;
  // The upload itself. Unset: rk_curl_https_upload.
  std::function<int(const std::string& url, const std::string& board_file, int timeout_s)> upload;
  // A recorder global variable into buf; 0 or -1. Unset: rk_ipc_get_globalvariables.
  std::function<int(const char* name, void* buf, int len)> read_recorder_variable;
};

TransferEnv& env();
// Replaces every member (tests give each case a fresh set).
void install_env(TransferEnv e);

// Logs that a provider was not installed.
void missing_provider(const char* name);

template <class R, class... A, class... Args>
R call_env(const std::function<R(A...)>& f, const char* name, R fallback, Args&&... args) {
  if (f) return f(std::forward<Args>(args)...);
  missing_provider(name);
  return fallback;
}

// Results of the flows (the system's codes).
inline constexpr int RK_SEND_NO_SIGNAL = 0x601;    // 1537
inline constexpr int RK_SEND_NO_APN = 0x607;       // 1543
inline constexpr int RK_SEND_TIMEOUT = 0x901;      // 2305
inline constexpr int RK_SEND_LIST_ERROR = 0xffff;
// The module could not be reset or re-registered: nothing to retry with.
inline constexpr int RK_SEND_NOT_AVAILABLE = -1;

}  // namespace rk::transfer
