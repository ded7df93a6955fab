/*
 * Stores what commands asked for as single locked bytes that one thread sets and another reads
 * later. A flag holds a state and not a count, so two requests set before the reader looks are
 * seen as one. The worker enable flags stand apart as atomics because starting a worker must test
 * and clear in one step, which a separate get and set cannot do.
 */
#include "rk_request_flags.h"

#include <cstdint>
#include <mutex>

#include "rk_log.h"

namespace {

class RequestFlag {
 public:
  int get() {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }
  void set(int v) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the low byte is kept: 255 reads back as 255, but 256 reads back as 0, the same as a
    // cleared flag.
    value_ = static_cast<uint8_t>(v);
  }

 private:
  std::mutex mutex_;
  uint8_t value_ = 0;
};

RequestFlag g_send_pic, g_module_update, g_fw_update, g_delay_shutdown, g_format_sd, g_subscribe_video,
    g_subscribe_pic, g_camera_reboot, g_camera_reset, g_play_video, g_mqtt_handle, g_net_4g_need_reboot,
    g_net_4g_connect_timeout, g_net_4g_mqtt_mod_need_reset, g_need_batch_send;

}  // namespace

// These start at 1, meaning free. The start functions swap 1 for 0 to claim a worker slot, and the
// worker stores 1 again when it ends.
std::atomic<int> rokan_mqtt_module_update_enable_flag{1};
std::atomic<int> rokan_mqtt_fw_update_enable_flag{1};
std::atomic<int> rokan_mqtt_delay_shutdown_enable_flag{1};

int rk_send_pic() { return g_send_pic.get(); }
void rk_send_pic_set_flag(int v) { g_send_pic.set(v); }
int rk_module_update() { return g_module_update.get(); }
void rk_module_update_set_flag(int v) { g_module_update.set(v); }
int rk_fw_update() { return g_fw_update.get(); }
void rk_fw_update_set_flag(int v) { g_fw_update.set(v); }
int rk_delay_shutdown() { return g_delay_shutdown.get(); }
void rk_delay_shutdown_set_flag(int v) { g_delay_shutdown.set(v); }
int rk_format_sd() { return g_format_sd.get(); }
void rk_format_sd_set_flag(int v) { g_format_sd.set(v); }
int rk_subscribe_video() { return g_subscribe_video.get(); }
void rk_subscribe_video_set_flag(int v) { g_subscribe_video.set(v); }
int rk_subscribe_pic() { return g_subscribe_pic.get(); }
void rk_subscribe_pic_set_flag(int v) { g_subscribe_pic.set(v); }
int rk_camera_reboot() { return g_camera_reboot.get(); }
void rk_camera_reboot_set_flag(int v) { g_camera_reboot.set(v); }
int rk_camera_reset() { return g_camera_reset.get(); }
void rk_camera_reset_set_flag(int v) { g_camera_reset.set(v); }
int rk_play_video() { return g_play_video.get(); }
void rk_play_video_set_flag(int v) { g_play_video.set(v); }
int rk_get_mqtt_handle_flag() { return g_mqtt_handle.get(); }
void rk_set_mqtt_handle_flag(int v) { g_mqtt_handle.set(v); }
int rk_get_net_4g_need_reboot_flag() { return g_net_4g_need_reboot.get(); }
void rk_set_net_4g_need_reboot_flag(int v) { g_net_4g_need_reboot.set(v); }
int rk_get_net_4g_connect_timeout_flag() { return g_net_4g_connect_timeout.get(); }
void rk_set_net_4g_connect_timeout_flag(int v) {
  RK_LOGI("flag=%d\n", v);
  g_net_4g_connect_timeout.set(v);
}
int rk_get_net_4g_mqtt_mod_need_reset_flag() { return g_net_4g_mqtt_mod_need_reset.get(); }
void rk_set_net_4g_mqtt_mod_need_reset_flag(int v) { g_net_4g_mqtt_mod_need_reset.set(v); }
int rk_need_batch_send() { return g_need_batch_send.get(); }
void rk_need_batch_send_set_flag(int v) { g_need_batch_send.set(v); }

namespace rk::remote {

// Call this with no worker running: setting an enable flag back to 1 under a live worker would let
// a second of its kind start. The flags are cleared one after another, not as one step.
void reset_request_flags() {
  // The list holds pointers because a mutex cannot be copied. A new flag has to be added here too,
  // or its value carries over into the next test.
  for (RequestFlag* f : {&g_send_pic, &g_module_update, &g_fw_update, &g_delay_shutdown, &g_format_sd,
                         &g_subscribe_video, &g_subscribe_pic, &g_camera_reboot, &g_camera_reset, &g_play_video,
                         &g_mqtt_handle, &g_net_4g_need_reboot, &g_net_4g_connect_timeout,
                         &g_net_4g_mqtt_mod_need_reset, &g_need_batch_send}) {
    f->set(0);
  }
  rokan_mqtt_module_update_enable_flag = 1;
  rokan_mqtt_fw_update_enable_flag = 1;
  rokan_mqtt_delay_shutdown_enable_flag = 1;
}

}  // namespace rk::remote
