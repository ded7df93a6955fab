// Request flags: what a cloud command asked for, kept until the application's threads
// carry it out. One byte each behind its own lock, held only for the single read or write,
// so no two flag locks are ever held together. Every flag starts at 0 in each run.
#pragma once

#include <atomic>

int rk_send_pic();
void rk_send_pic_set_flag(int v);
int rk_module_update();
void rk_module_update_set_flag(int v);
int rk_fw_update();
void rk_fw_update_set_flag(int v);
int rk_delay_shutdown();
void rk_delay_shutdown_set_flag(int v);
// 1 one format kind, 2 the other (the cloud's "format" asks for 2).
int rk_format_sd();
void rk_format_sd_set_flag(int v);
int rk_subscribe_video();
void rk_subscribe_video_set_flag(int v);
int rk_subscribe_pic();
void rk_subscribe_pic_set_flag(int v);
int rk_camera_reboot();
void rk_camera_reboot_set_flag(int v);
int rk_camera_reset();
void rk_camera_reset_set_flag(int v);
int rk_play_video();
void rk_play_video_set_flag(int v);
int rk_get_mqtt_handle_flag();
void rk_set_mqtt_handle_flag(int v);
int rk_get_net_4g_need_reboot_flag();
void rk_set_net_4g_need_reboot_flag(int v);
int rk_get_net_4g_connect_timeout_flag();
void rk_set_net_4g_connect_timeout_flag(int v);  // logs "flag=%d"
int rk_get_net_4g_mqtt_mod_need_reset_flag();
void rk_set_net_4g_mqtt_mod_need_reset_flag(int v);
int rk_need_batch_send();
void rk_need_batch_send_set_flag(int v);

// 1 while a new worker of that kind may be started; each worker clears its flag while it runs.
extern std::atomic<int> rokan_mqtt_module_update_enable_flag;
extern std::atomic<int> rokan_mqtt_fw_update_enable_flag;
extern std::atomic<int> rokan_mqtt_delay_shutdown_enable_flag;

namespace rk::remote {
// Every flag back to 0 and the enable flags to 1 (tests).
void reset_request_flags();
}  // namespace rk::remote
