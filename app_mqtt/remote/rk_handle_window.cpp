/*
 * Keeps the handle flag at 1 for some seconds after a command, and longer while an update or
 * delayed shutdown is flagged. Opening the window sets flag and countdown and, if no monitor is
 * marked running, starts a detached thread that ticks once a second until a tick returns false.
 * Flag, countdown and running mark share one mutex. Closing only zeroes the countdown and leaves
 * the clearing to the next tick.
 */
#include "rk_handle_window.h"

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "rk_clock.h"
#include "rk_log.h"
#include "rk_remote_env.h"
#include "rk_thread_name.h"

namespace {

// The handle flag, the countdown and whether a monitor runs change together.
std::mutex g_mu;
int g_handle_flag = 0;
int g_countdown = 0;
bool g_monitor_running = false;
std::atomic<bool> g_thread_enabled{true};

bool long_work_flagged() { return rk_module_update() != 0 || rk_fw_update() != 0 || rk_delay_shutdown() != 0; }

void monitor_thread() {
  rk::remote::name_this_thread("rk_mqtt_need_handle_monitor_thread");
  RK_LOGI("rk_mqtt_need_handle_monitor_thread start successful\n");
  // The sleep comes before the first tick, so a new window loses its first second only after that
  // second has passed.
  do {
    rk::platform::clock().sleep_ms(1000);
  } while (rk::remote::handle_window_tick());
  RK_LOGI("rk_mqtt_need_handle_monitor_thread end\n");
}

}  // namespace

int rk_get_mqtt_handle_flag() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_handle_flag;
}

void rk_set_mqtt_handle_flag(int v) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_handle_flag = static_cast<uint8_t>(v);
}

void rk_mqtt_need_handle_monitor_start() {
  RK_LOGI("rk_mqtt_need_handle_monitor_start rk_set_mqtt_handle_flag 1\n");
  bool start_monitor = false;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_handle_flag = 1;
    g_countdown = kHandleWindowSeconds;
    start_monitor = !g_monitor_running;
    g_monitor_running = true;
  }
  const auto& env = rk::remote::remote_env();
  if (rk::remote::call_env(env.power_on_type, "power_on_type", -1) == rk::remote::kSetupModePowerOnType) {
    RK_LOGI("rk_mqtt_need_handle_monitor_start poweron_type = RK_MCU_STARTUP_ONKEY\n");
    // A delayed shutdown sets its own watchdog time, up to 63 minutes in this mode, which a 5 here
    // would cut short.
    if (rk_delay_shutdown() == 0) rk::remote::run_env(env.mcu_watchdog_set, "mcu_watchdog_set", 5);
  }
  if (!start_monitor) {
    RK_LOGI("rk_mqtt_need_handle_monitor_start stop 22222\n");
    return;
  }
  RK_LOGI("rk_mqtt_need_handle_monitor_start stop 11111\n");
  if (g_thread_enabled.load()) {
    try {
      std::thread t(monitor_thread);
      RK_LOGI("%s Create rk_mqtt_need_handle_monitor_thread thrd=%lu Success!\n", __func__,
              static_cast<unsigned long>(t.native_handle()));
      t.detach();
    } catch (const std::system_error&) {
      RK_LOGE(" Create rk_mqtt_need_handle_monitor_thread thrd=%lu Failed!\n", 0UL);
      // Without a monitor nobody would close the window: the camera would stay awake
      // until the MCU's watchdog cut it.
      std::lock_guard<std::mutex> lock(g_mu);
      g_monitor_running = false;
      g_handle_flag = 0;
    }
  }
  RK_LOGI("rk_mqtt_need_handle_monitor_start stop \n");
}

namespace rk::remote {

// A countdown of 5 goes 4, 3, 2, 1 and closes the window on the fifth tick. Long work only stops
// the decrement: a countdown already at 0 still closes, so handle_window_close takes effect even
// while work is flagged.
bool handle_window_tick() {
  const bool hold = long_work_flagged();  // read before taking the window lock: one lock at a time
  std::lock_guard<std::mutex> lock(g_mu);
  if (!hold && g_countdown > 0) --g_countdown;
  RK_LOGD(" rk_mqtt_need_read timeout_seconds %d\n", g_countdown);
  if (g_countdown > 0) return true;
  g_handle_flag = 0;
  g_monitor_running = false;
  return false;
}

void handle_window_close() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_countdown = 0;
}

int handle_window_countdown() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_countdown;
}

bool handle_window_monitor_running() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_monitor_running;
}

// A live monitor keeps its running mark until its next tick, so a start in between extends that
// thread instead of adding a second one.
void reset_handle_window() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_countdown = 0;
  g_handle_flag = 0;
  if (!g_thread_enabled.load()) g_monitor_running = false;  // a live monitor ends by its own tick
}

void set_handle_monitor_thread_enabled(bool enabled) { g_thread_enabled = enabled; }

}  // namespace rk::remote
