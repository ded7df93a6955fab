#include "rk_cloud_sites.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "rk_clock.h"
#include "rk_log.h"
#include "rk_modem.h"
#include "rk_module_mqtt.h"

namespace {


std::atomic<bool> g_start_taken{false};
std::atomic<bool> g_start_running{false};
std::mutex g_start_mu;
std::condition_variable g_start_ended;

void start_ended() {
  {
    std::lock_guard<std::mutex> l(g_start_mu);
    g_start_running.store(false);
  }
  g_start_ended.notify_all();
}

}  // namespace

int rk_cloud_start_in_background() {
  if (g_start_taken.exchange(true)) return 0;
  g_start_running.store(true);
  try {
    std::thread([] {
      pthread_setname_np(pthread_self(), "cloud_start");
      app_aws_rokan_source_init();
      start_ended();
    }).detach();
  } catch (const std::system_error&) {
    start_ended();
    RK_LOGE("cloud start thread could not be created\n");
    return -1;
  }
  return 0;
}

int rk_cloud_start_in_progress() { return g_start_running.load() ? 1 : 0; }

int rk_cloud_start_wait(int timeout_ms) {
  std::unique_lock<std::mutex> l(g_start_mu);
  const bool ended = rk::platform::clock().wait_for(g_start_ended, l, std::chrono::milliseconds(timeout_ms),
                                                    [] { return !g_start_running.load(); });
  return ended ? 0 : -1;
}

int rk_cloud_daily_report() {
  // The uploads run beside the cloud start; a status report due while the session is still
  // coming up waits for it instead of being dropped as "not connected".
  if (rk_cloud_start_in_progress() == 1 && rk_cloud_start_wait(kCloudStartWaitMs) != 0) {
    RK_LOGW("cloud start still running after %d ms: status report without a session\n", kCloudStartWaitMs);
  }
  return app_aws_rokan_daily_report();
}

// After a ring wake-up the module reports the traffic that woke the camera; the commands
// themselves come through the main session, so the cloud start and the command-handling
// window keep the camera awake as traffic does.
int rk_mqtt_read() {
  rk::modem::ModuleMqttReadHooks h;
  h.handle_flag = [] { return rk_cloud_start_in_progress() == 1 || rk_get_mqtt_handle_flag() == 1; };
  h.module_updating = [] { return rk_module_update() != 0; };
  return rk::modem::module_mqtt_read(rk::modem::session(), h);
}

void rk_set_reset_report_mark() { RK_LOGI("[cloud] reset report mark\n"); }
