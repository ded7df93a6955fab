// The camera as the cloud sees it, application side: the accessors of the camera table
// (cloud value <-> parameter block gprkParam, with the conversions and fallbacks the cloud
// protocol fixes), the actions of the general table (they only raise request flags or
// hand over to the remote-command threads, so a command handler returns at once), their
// registration with the SDK, and the same attributes for the HTTPS daily report.
//
// What lies outside the parameter and statistics blocks (power-on type, modem signal,
// MCU readings, the recorder, the remote-command threads, the SDK firmware version)
// comes through CloudDeviceHooks, installed by the program's wiring.
#pragma once

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace rk::cloud {

struct CloudDeviceHooks {
  std::function<int()> power_on_type;              // RK_MCU_STARTUP_*; unset: -1
  std::function<int()> signal_percent;             // 0..100, -1 unknown
  // Unset: the readings of the recorder's store (rk_get_bat_value), tenths of a volt.
  std::function<int()> battery_internal_tenths;
  std::function<int()> battery_external_tenths;
  std::function<int()> battery_percent;            // battery percentage
  // False while no card is mounted (rk_sd_has_mounted): the space figures are then 0
  // rather than those of the empty mount point. Unset: the card is taken as present.
  std::function<bool()> card_present;
  // Unset: IPC message 0x7000d with the byte, straight to the recorder.
  std::function<void(uint8_t)> recorder_sd_loop;
  std::function<void(int)> update_batch_time;      // rk_update_batch_time
  std::function<void()> need_handle_monitor_start; // rk_mqtt_need_handle_monitor_start
  std::function<void()> module_update_start;       // rokan_mqtt_module_update_start
  std::function<void()> fw_update_start;           // rokan_mqtt_fw_update_start
  std::function<void(int)> delay_shutdown_start;   // rokan_mqtt_delay_shutdown_start(seconds)
  std::function<std::string()> fw_version;         // rokan_sdk_get_fw_version
  // Registers the SDK's system table (clock, sleep, log, restart through the seams);
  // unset: not registered here, the SDK then uses the platform clock.
  std::function<int()> register_sys_table;
};
void set_cloud_device_hooks(CloudDeviceHooks hooks);

// The status and settings objects into the HTTPS daily report, and its "different_settings"
// and "commands" handled by the attribute and command tables below.
void install_https_attributes();

// Forgets hooks and run state (tests).
void reset_cloud_attrs_for_tests();

}  // namespace rk::cloud

// ---- camera table (slot order of the registration) ----
// Integer setters take the cloud value; integer getters return the cloud value (negative:
// not available). String getters fill `out` (at least 50 bytes).
int rokan_camera_set_upload_mode(int v);
int rokan_camera_get_upload_mode();
int rokan_camera_set_upload_pic_size(int v);
int rokan_camera_get_upload_pic_size();
int rokan_camera_set_upload_video_size(int v);
int rokan_camera_get_upload_video_size();
int rokan_camera_set_upload_video_length(int v);
int rokan_camera_get_upload_video_length();
int rokan_camera_set_video_fps(int v);
int rokan_camera_get_video_fps();
int rokan_camera_set_multi_shot(int v);
int rokan_camera_get_multi_shot();
int rokan_camera_set_burst_interval(int v);
int rokan_camera_get_burst_interval();
int rokan_camera_set_night_vision_mode(int v);
int rokan_camera_get_night_vision_mode();
int rokan_camera_get_signal_percent();
int rokan_camera_get_battery_internal_voltage();  // tenths of a volt
int rokan_camera_get_battery_internal_percent();
int rokan_camera_get_battery_external_voltage();  // tenths of a volt
int rokan_camera_get_emmc_internal_usage();
int rokan_camera_get_emmc_internal_remain();
int rokan_camera_get_sd_external_usage();
int rokan_camera_get_sd_external_remain();
int rokan_camera_get_pic_taken();
int rokan_camera_get_pic_sent();
int rokan_camera_get_gps_data(char* out, size_t size);
int rokan_camera_get_poweron_type();
int rokan_camera_get_work_timer_1(char* out, size_t size);
int rokan_camera_set_work_timer_1(const char* v);
int rokan_camera_get_work_timer_2(char* out, size_t size);
int rokan_camera_set_work_timer_2(const char* v);
int rokan_camera_get_date_time(char* out, size_t size);
int rokan_camera_set_date_time(const char* v);
int rokan_camera_set_flash_distance_mode(int v);
int rokan_camera_get_flash_distance_mode();
int rokan_camera_set_stamp_switch_enable(int v);
int rokan_camera_get_stamp_switch_enable();
int rokan_camera_set_battery_type(int v);
int rokan_camera_get_battery_type();
int rokan_camera_set_sdcard_cycle_enable(int v);
int rokan_camera_get_sdcard_cycle_enable();
int rokan_camera_set_ac_frequency(int v);
int rokan_camera_get_ac_frequency();
int rokan_camera_set_sending_frequency(int v);
int rokan_camera_get_sending_frequency();
int rokan_camera_set_settings_check_frequency(int v);
int rokan_camera_get_settings_check_frequency();
int rokan_camera_set_attribute_max_num(int v);
int rokan_camera_get_attribute_max_num();
int rokan_camera_get_delay_time(char* out, size_t size);
int rokan_camera_set_delay_time(const char* v);
int rokan_camera_get_camera_name(char* out, size_t size);
int rokan_camera_set_camera_name(const char* v);
int rokan_camera_get_starting_time(char* out, size_t size);
int rokan_camera_set_starting_time(const char* v);
int rokan_camera_get_time_zone(char* out, size_t size);
int rokan_camera_set_time_zone(const char* v);
int rokan_camera_set_pirDetection_enable(int v);
int rokan_camera_get_pirDetection_enable();
int rokan_camera_set_motion_sensitivity(int v);
int rokan_camera_get_motion_sensitivity();
int rokan_camera_set_language(int v);
int rokan_camera_get_language();
int rokan_camera_set_trans_pic(int v);
int rokan_camera_get_trans_pic();
int rokan_camera_set_trans_video(int v);
int rokan_camera_get_trans_video();
int rokan_camera_set_multi_shot_load(int v);
int rokan_camera_get_multi_shot_load();
int rokan_camera_set_pir_interval(const char* v);
int rokan_camera_get_pir_interval(char* out, size_t size);
int rokan_camera_set_gps_on(int v);
int rokan_camera_get_gps_on();
int rokan_camera_set_verizon_priority(int v);
int rokan_camera_get_verizon_priority();
// Saves the parameter block (rk_save_para). 0 or -1.
int rokan_camera_save_settings();

// ---- general table ----
// `payload` is the command's JSON text; actions that need nothing from it ignore it.
// Refused in set-up mode (power-on type 1) with -1 unless noted.
int rokan_general_video_hd_request(const char* payload);
int rokan_general_module_update(const char* payload);
int rokan_general_fw_update(const char* payload);
int rokan_general_delay_shutdown(const char* payload);  // allowed in set-up mode
int rokan_general_get_pic(const char* payload);
int rokan_general_get_video(const char* payload);        // always -1 (not supported)
int rokan_general_format_sdcard(const char* payload);
int rokan_general_reset_to_factory(const char* payload);
int rokan_general_send_mqtt_msg_through_4g(const char* topic, const char* payload);
int rokan_general_get_mqtt_login_of_4g();
int rokan_general_reboot_camera(const char* payload);
int rokan_general_request_ok(const char* payload);       // log only, -1
int rokan_general_request_error(const char* payload);    // log only, -1
int rokan_general_daily_report(const char* payload);     // log only, -1
int rokan_general_gps_search(const char* payload);       // log only, -1
int rokan_general_set_password(const char* payload);     // log only, -1
// Cloud state 5 and the command-handling window.
int rokan_general_mqtt_need_read_notify_app();
// Stores the cloud state (1..7) as the application's MQTT status and keeps the connect
// time-out flag in step with it.
void rokan_general_mqtt_notify_state_to_app(int state);
void rokan_general_mqtt_keep_alive_error_add();
void rokan_general_mqtt_keep_alive_error_clear();
// The application's MQTT status (last cloud state; 0 before any).
int rk_get_mqtt_status();

// Fills and registers the camera table, the general table (and the firmware-version source
// of "status") and the system table through the register_sys_table hook, in that order.
// 0 or the first failure.
int rokan_register_all_actionandattribute();

// ---- the same attributes for the HTTPS daily report ----
// As pelto_internal_attr_check / _mgr / pelto_packet_*, calling the accessors directly;
// they also know "gps_on" (accepted, never changes anything, never reported).
int rk_internal_attr_check(const cJSON* item, int strict);
int rk_internal_attr_mgr(cJSON* result, const cJSON* item, int apply, const cJSON* all);
int rk_packet_all_ipc_attr(cJSON* object);
int rk_packet_all_ipc_status(cJSON* object);
// A command object from the HTTPS answer, by its "command_type", straight to the action.
int rk_internal_command_mgr(const cJSON* object);
