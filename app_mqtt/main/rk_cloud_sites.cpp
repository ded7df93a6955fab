#include "rk_cloud_sites.h"

#include <pthread.h>

#include <atomic>
#include <thread>

#include "rk_clock.h"
#include "rk_log.h"
#include "rk_modem.h"
#include "rk_module_mqtt.h"

namespace {


std::atomic<bool> g_start_taken{false};
std::atomic<bool> g_start_running{false};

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
