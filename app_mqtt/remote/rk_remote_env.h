// What the remote-command layer needs from the rest of the program: the MCU, the power
// timers, the modem, the upload flows, the storage and the upgrade flows. The program's
// wiring installs these; tests install fakes. A missing hook is logged by name and the
// step it serves reports failure, never success.
#pragma once

#include <functional>

namespace rk::remote {

// Power-on type 1 (RK_MCU_STARTUP_ONKEY): the camera was switched on by its key, set-up mode.
inline constexpr int kSetupModePowerOnType = 1;

struct RemoteEnv {
  // ---- state of this wake-up
  std::function<int()> power_on_type;            // RK_MCU_STARTUP_*; 1 is set-up mode
  std::function<int()> remote_control;           // RemoteControl of the parameter block

  // ---- MCU and power timers
  std::function<void(int)> mcu_watchdog_set;     // minutes
  std::function<void()> clear_poweroff_time;     // rk_clear_poweroff_time
  std::function<void(int)> set_auto_poweroff_count;

  // ---- modem: each is one whole exchange under the AT channel's exchange lock
  std::function<int()> query_iccid;              // rk_query_iccid
  std::function<int()> mqtt_through_4g_init;     // rokan_mqtt_through_4g_init

  // ---- uploads
  std::function<int()> send_check;               // rk_send_check: 0 when sending may go on
  std::function<int()> batch_send;               // rk_http_batch_pic_send
  std::function<int()> subscribe_pic_send;       // rk_http_subscribe_pic_send
  std::function<int()> subscribe_video_send;     // rk_http_subscribe_video_send
  std::function<void(bool start)> stamp_send;    // send start / end time of the run
  std::function<void(int code)> send_error;      // statistics of a failed upload

  // ---- storage and system
  std::function<void()> factory_reset;           // parameter block, report count, statistics
  std::function<int(int kind)> card_format;      // 0 formatted
  std::function<void()> reboot;                  // does not return on the camera

  // ---- upgrade flows (the download-and-update of the module and of the firmware)
  std::function<int()> module_update_flow;
  std::function<int()> fw_update_flow;
};

void install_remote_env(RemoteEnv env);
const RemoteEnv& remote_env();

void missing_env(const char* name);

// Calls hook `f`, or logs `name` as not installed and returns `fallback`.
template <class R, class... A>
R call_env(const std::function<R(A...)>& f, const char* name, R fallback, A... args) {
  if (f) return f(args...);
  missing_env(name);
  return fallback;
}

template <class... A>
void run_env(const std::function<void(A...)>& f, const char* name, A... args) {
  if (f) {
    f(args...);
  } else {
    missing_env(name);
  }
}

}  // namespace rk::remote
