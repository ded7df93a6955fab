/*
 * Holds the values the threads share as separate atomics, so each is consistent alone but not as a
 * group, and keeps the replaceable USB query behind a mutex.
 */
#include "rk_app_state.h"

#include <mutex>

namespace rk::http {
namespace {
AppState gState;
std::mutex gQueryMutex;
std::function<bool()> gUsbQuery;
}  // namespace

AppState& app_state() { return gState; }

void reset_app_state() {
  gState.poweron_type = 0;
  gState.poweroff_type = 0;
  gState.poweroff_started = false;
  gState.capture_status = 0;
  gState.upgrade_status = 0;
  gState.sync_held = false;
  gState.card_handled = false;
  gState.removal_handled = false;
  gState.net_task_running = false;
  gState.file_send_running = false;
  gState.battery_percent = 0;
  gState.service_get_pic = 0;
  gState.ota_command = 0;
}

int poweroff_type_request(int type) {
  int expected = 0;
  // Swaps only while the stored type is 0: requests 0, 3, 5 leave 3 in force. A request of 0 just
  // reads the current type.
  if (type != 0) gState.poweroff_type.compare_exchange_strong(expected, type);
  return gState.poweroff_type.load();
}

void set_usb_insert_query(std::function<bool()> query) {
  std::lock_guard lock(gQueryMutex);
  gUsbQuery = std::move(query);
}

bool usb_cable_present() {
  std::function<bool()> q;
  {
    std::lock_guard lock(gQueryMutex);
    // Copied under the lock and called outside it, so a slow query doesn't block
    // set_usb_insert_query.
    q = gUsbQuery;
  }
  return q ? q() : false;
}

}  // namespace rk::http

#include "rk_startup_hooks.h"
namespace rk::http {
StartupHooks& startup_hooks() {
  static StartupHooks hooks;
  return hooks;
}
}  // namespace rk::http
