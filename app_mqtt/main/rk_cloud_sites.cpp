#include "rk_cloud_sites.h"

#include <pthread.h>

#include <atomic>
#include <thread>

#include "rk_clock.h"
#include "rk_log.h"

namespace {

constexpr int kQuietPasses = 10;
constexpr int kPassMs = 500;
constexpr int kHandleWindowSeconds = 5;

std::atomic<bool> g_start_taken{false};
std::atomic<bool> g_start_running{false};
std::atomic<int> g_handle_countdown{0};
std::atomic<bool> g_handle_thread{false};

bool long_work_flagged() { return rk_module_update() != 0 || rk_fw_update() != 0 || rk_delay_shutdown() != 0; }

void handle_monitor_thread() {
  pthread_setname_np(pthread_self(), "rk_mqtt_handle");
  RK_LOGI("rk_mqtt_need_handle_monitor_thread start successful\n");
  g_handle_countdown.store(kHandleWindowSeconds);
  while (g_handle_countdown.load() > 0) {
    rk::platform::clock().sleep_ms(1000);
    if (!long_work_flagged()) g_handle_countdown.fetch_sub(1);
    RK_LOGD(" rk_mqtt_need_read timeout_seconds %d\n", g_handle_countdown.load());
  }
  rk_set_mqtt_handle_flag(0);
  g_handle_thread.store(false);
  RK_LOGI("rk_mqtt_need_handle_monitor_thread end\n");
}

}  // namespace

int rk_cloud_start_in_background() {
  if (g_start_taken.exchange(true)) return 0;
  g_start_running.store(true);
  try {
    std::thread([] {
      pthread_setname_np(pthread_self(), "cloud_start");
      app_aws_rokan_source_init();
      g_start_running.store(false);
    }).detach();
  } catch (const std::system_error&) {
    g_start_running.store(false);
    RK_LOGE("cloud start thread could not be created\n");
    return -1;
  }
  return 0;
}

int rk_cloud_start_in_progress() { return g_start_running.load() ? 1 : 0; }

void rk_mqtt_need_handle_monitor_start() {
  RK_LOGI("rk_mqtt_need_handle_monitor_start rk_set_mqtt_handle_flag 1\n");
  rk_set_mqtt_handle_flag(1);
  if (g_handle_thread.exchange(true)) {
    g_handle_countdown.store(kHandleWindowSeconds);
    RK_LOGI("rk_mqtt_need_handle_monitor_start stop 22222\n");
    return;
  }
  RK_LOGI("rk_mqtt_need_handle_monitor_start stop 11111\n");
  g_handle_countdown.store(kHandleWindowSeconds);
  try {
    std::thread(handle_monitor_thread).detach();
  } catch (const std::system_error&) {
    g_handle_thread.store(false);
    RK_LOGE(" Create rk_mqtt_need_handle_monitor_thread thrd=%lu Failed!\n", 0UL);
  }
  RK_LOGI("rk_mqtt_need_handle_monitor_start stop \n");
}

// The LTE module's own MQTT path (which would report traffic on the AT port) is not part
// of this build; commands come through the main session, so the wait follows the cloud
// start and the command-handling window.
int rk_mqtt_read() {
  int quiet = 0;
  for (int pass = 0;; ++pass) {
    RK_LOGD("time:%d--MMC:%d\n", quiet, pass);
    if (rk_cloud_start_in_progress() == 1 || rk_get_mqtt_handle_flag() == 1) {
      quiet = 0;
    } else if (++quiet > kQuietPasses) {
      RK_LOGI("timeout, enMmcLocation=%d\n", pass);
      return 0x403;
    }
    rk::platform::clock().sleep_ms(kPassMs);
  }
}

void rk_set_reset_report_mark() { RK_LOGI("[cloud] reset report mark\n"); }
