/*
 * Starts and runs the detached workers for module update, firmware update and delayed shutdown. A
 * start function claims the kind's enable flag, then spawns a thread; the worker raises its
 * request flag, does its work, lowers the flag and frees the slot. The delayed shutdown shares its
 * countdown through an atomic, so a later command can change the time while the worker ticks.
 */
#include "rk_update_threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include "rk_clock.h"
#include "rk_handle_window.h"
#include "rk_log.h"
#include "rk_remote_env.h"
#include "rk_request_flags.h"
#include "rk_thread_name.h"
#include "rk_update_entries.h"

namespace {

using rk::remote::call_env;
using rk::remote::remote_env;
using rk::remote::run_env;

constexpr int kIccidQueryEvery = 10;       // seconds
constexpr int kSetupModeHandBackSeconds = 180;
constexpr int kAutoPoweroffAfterDelay = 177;
constexpr int kHandBackPauseMs = 3000;

std::atomic<int> g_delay_countdown{0};
std::atomic<int> g_delay_requested{0};
std::atomic<int> g_workers{0};  // workers of this file alive (tests wait for 0)

bool setup_mode() { return call_env(remote_env().power_on_type, "power_on_type", -1) == rk::remote::kSetupModePowerOnType; }

// Claims the kind's enable flag (1 -> 0) so two commands racing cannot both start a worker.
bool claim(std::atomic<int>& enable) {
  // The strong form is needed: a weak exchange may fail although the flag is still 1, and the
  // command would be taken for a duplicate.
  int expected = 1;
  return enable.compare_exchange_strong(expected, 0);
}

// Starts `body` detached; false (and the enable flag given back) when it cannot be created.
template <class Body>
bool spawn(std::atomic<int>& enable, Body body, unsigned long* id) {
  // Counted before the thread exists, so wait_remote_workers_idle cannot see 0 between the start
  // and the first step of the body.
  ++g_workers;
  try {
    std::thread t([body] {
      body();
      --g_workers;
    });
    *id = static_cast<unsigned long>(t.native_handle());
    // After detach the object no longer refers to the thread, so the id is read first.
    t.detach();
    return true;
  } catch (const std::system_error&) {
    --g_workers;
    enable = 1;
    return false;
  }
}

// The enable flag is held by reference, and detached workers use these descriptions in place, so
// they must be objects that outlive the thread.
struct UpdateKind {
  const char* thread_name;
  std::atomic<int>& enable;
  void (*set_flag)(int);
  const char* start_text;
  const char* download_text;
  const char* end_text;
  int (*flow)();
};

void update_worker(const UpdateKind& k) {
  rk::remote::name_this_thread(k.thread_name);
  k.enable = 0;
  k.set_flag(1);
  RK_LOGI("%s", k.start_text);
  RK_LOGI("%s", k.download_text);
  const int rc = k.flow();
  if (rc != 0) RK_LOGW("%s: update flow ended with %d\n", k.thread_name, rc);
  // The request flag falls before the slot is freed. The other way round, a new worker could raise
  // the flag and this one would then clear it, ending the hold on the handling window.
  k.set_flag(0);
  k.enable = 1;
  RK_LOGI("%s", k.end_text);
}

const UpdateKind kModuleUpdate{"rokan_mqtt_module_update_thread", rokan_mqtt_module_update_enable_flag,
                               rk_module_update_set_flag, "start\n", "start download\n", "end\n",
                               rk::remote::run_module_update_flow};
const UpdateKind kFwUpdate{"rokan_mqtt_fw_update_thread", rokan_mqtt_fw_update_enable_flag, rk_fw_update_set_flag,
                           "rokan_mqtt_fw_update_thread start successful\n",
                           "rokan_mqtt_fw_update_thread start _download fw_files\n",
                           "rokan_mqtt_fw_update_thread end\n", rk::remote::run_fw_update_flow};

void delay_shutdown_worker() {
  rk::remote::name_this_thread("rokan_mqtt_delay_shutdown_thread");
  RK_LOGI("rokan_mqtt_delay_shutdown_thread start successful\n");
  rokan_mqtt_delay_shutdown_enable_flag = 0;
  rk_delay_shutdown_set_flag(1);
  while (rk::remote::delay_shutdown_tick()) {
  }
  rk_delay_shutdown_set_flag(0);
  rokan_mqtt_delay_shutdown_enable_flag = 1;
  // The requested time decides, not what is left: a request of 179 s skips the hand-back, one of
  // 180 s in set-up mode takes it.
  if (g_delay_requested.load() >= kSetupModeHandBackSeconds && setup_mode()) {
    RK_LOGI("rokan_mqtt_delay_shutdown_thread poweron_type = RK_MCU_STARTUP_ONKEY\n");
    rk::remote::handle_window_close();
    // The monitor ticks about once a second, so this pause gives it time to see the zeroed
    // countdown and clear the handle flag before the power-off count is set.
    rk::platform::clock().sleep_ms(kHandBackPauseMs);
    run_env(remote_env().set_auto_poweroff_count, "set_auto_poweroff_count", kAutoPoweroffAfterDelay);
  }
  RK_LOGI("rokan_mqtt_delay_shutdown_thread end\n");
}

}  // namespace

int rokan_mqtt_module_update_start(int /*unused*/) {
  // Each update kind has its own enable flag, so a module update does not keep a firmware update
  // from starting.
  if (!claim(kModuleUpdate.enable)) return 1;
  unsigned long id = 0;
  if (!spawn(kModuleUpdate.enable, [] { update_worker(kModuleUpdate); }, &id)) {
    RK_LOGE(" Create thrd=%lu Failed!\n", id);
    return -1;
  }
  RK_LOGI("Create thrd=%lu Success!\n", id);
  return 0;
}

int rokan_mqtt_fw_update_start(int /*unused*/) {
  if (!claim(kFwUpdate.enable)) return 1;
  unsigned long id = 0;
  if (!spawn(kFwUpdate.enable, [] { update_worker(kFwUpdate); }, &id)) {
    RK_LOGE(" Create rokan_mqtt_fw_update_thread thrd=%lu Failed!\n", id);
    return -1;
  }
  RK_LOGI("%s Create rokan_mqtt_fw_update_thread thrd=%lu Success!\n", __func__, id);
  return 0;
}

int rokan_mqtt_delay_shutdown_start(int seconds) {
  if (seconds < 0) {
    RK_LOGE("delay shutdown: time %d refused\n", seconds);
    return -1;
  }
  if (seconds > kMaxDelayShutdownSeconds) {
    RK_LOGW("delay shutdown: %d s cut to %d s\n", seconds, kMaxDelayShutdownSeconds);
    seconds = kMaxDelayShutdownSeconds;
  }
  // Stored before the worker is claimed or started: a new worker that found 0 here would end on
  // its first tick. A request of 0 s is accepted and ends just that way, without a sleep.
  g_delay_countdown = seconds;
  g_delay_requested = seconds;
  const auto& env = remote_env();
  if (setup_mode()) {
    RK_LOGI("rokan_mqtt_delay_shutdown_start poweron_type = RK_MCU_STARTUP_ONKEY\n");
    run_env(env.clear_poweroff_time, "clear_poweroff_time");
    // The division drops up to 59 s, which the added minutes cover: 200 s gives 3 + 3 = 6 minutes,
    // and the 3600 s limit gives 63.
    run_env(env.mcu_watchdog_set, "mcu_watchdog_set", seconds / 60 + 3);
  } else {
    rk_set_net_4g_need_reboot_flag(1);
    run_env(env.mcu_watchdog_set, "mcu_watchdog_set", seconds / 60 + 2);
  }
  if (!claim(rokan_mqtt_delay_shutdown_enable_flag)) {
    // The running countdown has taken the new time.
    RK_LOGI("Create rokan_mqtt_delay_shutdown_thread Failed\n");
    return 0;
  }
  unsigned long id = 0;
  if (!spawn(rokan_mqtt_delay_shutdown_enable_flag, delay_shutdown_worker, &id)) {
    RK_LOGE(" Create rokan_mqtt_delay_shutdown_thread thrd=%lu Failed!\n", id);
    return -1;
  }
  RK_LOGI("%s Create rokan_mqtt_delay_shutdown_thread thrd=%lu Success!\n", __func__, id);
  return 0;
}

namespace rk::remote {

bool delay_shutdown_tick() {
  const int left = g_delay_countdown.load();
  if (left <= 0) return false;
  // A start at 30 queries at 30, 20 and 10. The query's own time comes on top of the one-second
  // sleep.
  if (left % kIccidQueryEvery == 0) call_env(remote_env().query_iccid, "query_iccid", -1);
  rk::platform::clock().sleep_ms(1000);
  // A new command may have replaced the time meanwhile: count down from what is there now.
  int now = g_delay_countdown.load();
  // A failed exchange reloads the current value, so a time set during the sleep is the one counted
  // down. After success `now` still holds the old value, hence now - 1 below: from 1 the countdown
  // reaches 0 and the tick returns false.
  while (now > 0 && !g_delay_countdown.compare_exchange_weak(now, now - 1)) {
  }
  RK_LOGD(" delay shutdown timeout_seconds %d\n", std::max(now - 1, 0));
  return now - 1 > 0;
}

int delay_shutdown_countdown() { return g_delay_countdown.load(); }

void wait_remote_workers_idle() {
  while (g_workers.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace rk::remote
