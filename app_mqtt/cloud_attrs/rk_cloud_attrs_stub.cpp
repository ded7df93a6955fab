// Placeholder bodies: each door answers with its failure value until filled in.
#include "rk_cloud_attrs.h"

namespace rk::cloud {
// The hooks are taken by value and destroyed on return, so none of the callbacks is ever called
// from here.
void set_cloud_device_hooks(CloudDeviceHooks) {}
// Nothing is connected to the HTTPS report, and with a void result the caller gets no sign of it.
void install_https_attributes() {}
// There is no state to forget, as no function here keeps any; calling it repeatedly or before the
// others makes no difference.
void reset_cloud_attrs_for_tests() {}
}  // namespace rk::cloud

// Integer setters drop the value and report failure, so a set followed by a get does not return
// what was set.
int rokan_camera_set_upload_mode(int /*v*/) { return -1; }
// For integer getters a negative result means not available, so callers must test the sign before
// using the number as a setting.
int rokan_camera_get_upload_mode() { return -1; }
int rokan_camera_set_upload_pic_size(int /*v*/) { return -1; }
int rokan_camera_get_upload_pic_size() { return -1; }
int rokan_camera_set_upload_video_size(int /*v*/) { return -1; }
int rokan_camera_get_upload_video_size() { return -1; }
int rokan_camera_set_upload_video_length(int /*v*/) { return -1; }
int rokan_camera_get_upload_video_length() { return -1; }
int rokan_camera_set_video_fps(int /*v*/) { return -1; }
int rokan_camera_get_video_fps() { return -1; }
int rokan_camera_set_multi_shot(int /*v*/) { return -1; }
int rokan_camera_get_multi_shot() { return -1; }
int rokan_camera_set_burst_interval(int /*v*/) { return -1; }
int rokan_camera_get_burst_interval() { return -1; }
int rokan_camera_set_night_vision_mode(int /*v*/) { return -1; }
int rokan_camera_get_night_vision_mode() { return -1; }
// The same -1 that the signal_percent hook uses for an unknown signal.
int rokan_camera_get_signal_percent() { return -1; }
// To be read as no reading, not as a voltage of minus one tenth.
int rokan_camera_get_battery_internal_voltage() { return -1; }
int rokan_camera_get_battery_internal_percent() { return -1; }
int rokan_camera_get_battery_external_voltage() { return -1; }
// The storage figures report not available, which differs from the 0 that the header gives for an
// unmounted card.
int rokan_camera_get_emmc_internal_usage() { return -1; }
int rokan_camera_get_emmc_internal_remain() { return -1; }
int rokan_camera_get_sd_external_usage() { return -1; }
int rokan_camera_get_sd_external_remain() { return -1; }
int rokan_camera_get_pic_taken() { return -1; }
int rokan_camera_get_pic_sent() { return -1; }
// String getters leave out untouched and do not even terminate it. A caller must check the result
// before reading the buffer, or initialise it beforehand.
int rokan_camera_get_gps_data(char* /*out*/, size_t /*size*/) { return -1; }
int rokan_camera_get_poweron_type() { return -1; }
int rokan_camera_get_work_timer_1(char* /*out*/, size_t /*size*/) { return -1; }
// String setters never dereference their argument, so a null pointer gets the same -1 as a valid
// text.
int rokan_camera_set_work_timer_1(const char* /*v*/) { return -1; }
int rokan_camera_get_work_timer_2(char* /*out*/, size_t /*size*/) { return -1; }
int rokan_camera_set_work_timer_2(const char* /*v*/) { return -1; }
int rokan_camera_get_date_time(char* /*out*/, size_t /*size*/) { return -1; }
// The clock is not changed.
int rokan_camera_set_date_time(const char* /*v*/) { return -1; }
int rokan_camera_set_flash_distance_mode(int /*v*/) { return -1; }
int rokan_camera_get_flash_distance_mode() { return -1; }
int rokan_camera_set_stamp_switch_enable(int /*v*/) { return -1; }
int rokan_camera_get_stamp_switch_enable() { return -1; }
int rokan_camera_set_battery_type(int /*v*/) { return -1; }
int rokan_camera_get_battery_type() { return -1; }
int rokan_camera_set_sdcard_cycle_enable(int /*v*/) { return -1; }
int rokan_camera_get_sdcard_cycle_enable() { return -1; }
int rokan_camera_set_ac_frequency(int /*v*/) { return -1; }
int rokan_camera_get_ac_frequency() { return -1; }
int rokan_camera_set_sending_frequency(int /*v*/) { return -1; }
int rokan_camera_get_sending_frequency() { return -1; }
int rokan_camera_set_settings_check_frequency(int /*v*/) { return -1; }
int rokan_camera_get_settings_check_frequency() { return -1; }
int rokan_camera_set_attribute_max_num(int /*v*/) { return -1; }
int rokan_camera_get_attribute_max_num() { return -1; }
int rokan_camera_get_delay_time(char* /*out*/, size_t /*size*/) { return -1; }
int rokan_camera_set_delay_time(const char* /*v*/) { return -1; }
int rokan_camera_get_camera_name(char* /*out*/, size_t /*size*/) { return -1; }
int rokan_camera_set_camera_name(const char* /*v*/) { return -1; }
int rokan_camera_get_starting_time(char* /*out*/, size_t /*size*/) { return -1; }
int rokan_camera_set_starting_time(const char* /*v*/) { return -1; }
int rokan_camera_get_time_zone(char* /*out*/, size_t /*size*/) { return -1; }
int rokan_camera_set_time_zone(const char* /*v*/) { return -1; }
int rokan_camera_set_pirDetection_enable(int /*v*/) { return -1; }
int rokan_camera_get_pirDetection_enable() { return -1; }
int rokan_camera_set_motion_sensitivity(int /*v*/) { return -1; }
int rokan_camera_get_motion_sensitivity() { return -1; }
int rokan_camera_set_language(int /*v*/) { return -1; }
int rokan_camera_get_language() { return -1; }
int rokan_camera_set_trans_pic(int /*v*/) { return -1; }
int rokan_camera_get_trans_pic() { return -1; }
int rokan_camera_set_trans_video(int /*v*/) { return -1; }
int rokan_camera_get_trans_video() { return -1; }
int rokan_camera_set_multi_shot_load(int /*v*/) { return -1; }
int rokan_camera_get_multi_shot_load() { return -1; }
int rokan_camera_set_pir_interval(const char* /*v*/) { return -1; }
int rokan_camera_get_pir_interval(char* /*out*/, size_t /*size*/) { return -1; }
int rokan_camera_set_gps_on(int /*v*/) { return -1; }
int rokan_camera_get_gps_on() { return -1; }
int rokan_camera_set_verizon_priority(int /*v*/) { return -1; }
int rokan_camera_get_verizon_priority() { return -1; }
// Nothing is written, and the -1 tells the caller that the settings were not stored.
int rokan_camera_save_settings() { return -1; }
// From here to rk_get_mqtt_status the signatures are the same as in rk_cloud_actions.cpp. One
// program can link only one of the two files, otherwise these symbols are defined twice.
int rokan_general_video_hd_request(const char* /*payload*/) { return -1; }
int rokan_general_module_update(const char* /*payload*/) { return -1; }
int rokan_general_fw_update(const char* /*payload*/) { return -1; }
// The payload is not parsed, so the -2 that rk_cloud_actions.cpp gives for a bad shutdown_time
// does not occur here.
int rokan_general_delay_shutdown(const char* /*payload*/) { return -1; }
int rokan_general_get_pic(const char* /*payload*/) { return -1; }
// Same result as in rk_cloud_actions.cpp, but without the log line or the monitor start.
int rokan_general_get_video(const char* /*payload*/) { return -1; }
int rokan_general_format_sdcard(const char* /*payload*/) { return -1; }
int rokan_general_reset_to_factory(const char* /*payload*/) { return -1; }
int rokan_general_send_mqtt_msg_through_4g(const char* /*topic*/, const char* /*payload*/) { return -1; }
int rokan_general_get_mqtt_login_of_4g() { return -1; }
int rokan_general_reboot_camera(const char* /*payload*/) { return -1; }
int rokan_general_request_ok(const char* /*payload*/) { return -1; }
int rokan_general_request_error(const char* /*payload*/) { return -1; }
int rokan_general_daily_report(const char* /*payload*/) { return -1; }
int rokan_general_gps_search(const char* /*payload*/) { return -1; }
int rokan_general_set_password(const char* /*payload*/) { return -1; }
// Answers -1 where rk_cloud_actions.cpp answers 0, and does not move the status to 5.
int rokan_general_mqtt_need_read_notify_app() { return -1; }
// The state is dropped, so rk_get_mqtt_status does not follow it and the connect time-out flag is
// left alone.
void rokan_general_mqtt_notify_state_to_app(int /*state*/) {}
// The keep-alive pair leaves the statistics block and its save flag as they are.
void rokan_general_mqtt_keep_alive_error_add() {}
void rokan_general_mqtt_keep_alive_error_clear() {}
// Constant -1, which is distinct from the 0 the header gives for no state yet; a caller comparing
// with 0 sees a different answer.
int rk_get_mqtt_status() { return -1; }
// Reports failure without registering any table, so a caller that requires 0 will not go on.
int rokan_register_all_actionandattribute() { return -1; }
int rk_internal_attr_check(const cJSON* /*item*/, int /*strict*/) { return -1; }
// Neither the result object nor the setting is changed, whatever apply says.
int rk_internal_attr_mgr(cJSON* /*result*/, const cJSON* /*item*/, int /*apply*/, const cJSON* /*all*/) { return -1; }
// The packing functions add no members, so the caller's object stays as it was and still belongs
// to the caller.
int rk_packet_all_ipc_attr(cJSON* /*object*/) { return -1; }
int rk_packet_all_ipc_status(cJSON* /*object*/) { return -1; }
// No action is started, whatever command_type the object holds.
int rk_internal_command_mgr(const cJSON* /*object*/) { return -1; }
