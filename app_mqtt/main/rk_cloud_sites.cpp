#include "rk_cloud_sites.h"

#include <pthread.h>

#include <atomic>
#include <thread>

#include "rk_clock.h"
#include "rk_log.h"

namespace {

constexpr int kQuietPasses = 10;
constexpr int kPassMs = 500;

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
