// The small process-wide values of trailcam-http that its threads share: the power-on type,
// the power-off type (the first non-zero one set wins), capture and upgrade status, the
// once-per-power-cycle markers and the running flags of the network and send threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace rk::http {

struct AppState {
  std::atomic<int> poweron_type{0};
  std::atomic<int> poweroff_type{0};
  std::atomic<bool> poweroff_started{false};
  std::atomic<int> capture_status{0};  // 0 idle, 1 requested, 2 recording
  std::atomic<int> upgrade_status{0};  // 2 running, 3 failed, 5 acknowledged
  std::atomic<bool> sync_held{false};
  std::atomic<bool> card_handled{false};
  std::atomic<bool> removal_handled{false};
  std::atomic<bool> net_task_running{false};
  std::atomic<bool> file_send_running{false};
  std::atomic<int> battery_percent{0};
  std::atomic<int> service_get_pic{0};  // set by a parsed service answer (device service)
  std::atomic<int> ota_command{0};
};

AppState& app_state();
void reset_app_state();  // tests

// The first non-zero power-off type wins; later ones are ignored. Returns the type in force.
int poweroff_type_request(int type);

// USB cable present (GPIO 61); the key/LED component installs the real query.
void set_usb_insert_query(std::function<bool()> query);
bool usb_cable_present();

}  // namespace rk::http
