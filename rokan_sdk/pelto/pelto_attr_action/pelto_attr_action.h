// Device attributes and actions of the cloud protocol, SDK side.
//
// The application implements the accessors ("camera table": set/get pairs over the
// parameter block) and the actions ("general table"), fills both tables on its stack and
// registers them; the SDK keeps copies and calls only through them. On top of the camera
// table this module knows the cloud attribute keys (their JSON type and accessor slots),
// checks and applies "changed_settings" entries, and packs the "camera_settings" and
// "status" objects in the order the cloud service expects.
#pragma once

#include <cjson/cJSON.h>

#include <cstddef>

// Size of the buffer a string getter fills.
inline constexpr size_t ROKAN_ATTR_STR_SIZE = 50;
// Size of the wrong-data-type error text.
inline constexpr size_t PELTO_ATTR_ERROR_SIZE = 1024;

using RokanIntSet = int (*)(int value);
using RokanIntGet = int (*)();  // a negative value means "not available"
using RokanStrSet = int (*)(const char* value);
using RokanStrGet = int (*)(char* out, size_t size);  // 0 filled, -1 not available

// The camera table: 77 slots in the order the application registers them.
struct RokanRegisterCameraInfo {
  RokanIntSet rokan_camera_set_upload_mode;                 // 0
  RokanIntGet rokan_camera_get_upload_mode;
  RokanIntSet rokan_camera_set_upload_pic_size;
  RokanIntGet rokan_camera_get_upload_pic_size;
  RokanIntSet rokan_camera_set_upload_video_size;
  RokanIntGet rokan_camera_get_upload_video_size;
  RokanIntSet rokan_camera_set_upload_video_length;
  RokanIntGet rokan_camera_get_upload_video_length;
  RokanIntSet rokan_camera_set_video_fps;                   // 8
  RokanIntGet rokan_camera_get_video_fps;
  RokanIntSet rokan_camera_set_multi_shot;
  RokanIntGet rokan_camera_get_multi_shot;
  RokanIntSet rokan_camera_set_burst_interval;
  RokanIntGet rokan_camera_get_burst_interval;
  RokanIntSet rokan_camera_set_night_vision_mode;
  RokanIntGet rokan_camera_get_night_vision_mode;
  RokanIntGet rokan_camera_get_signal_percent;              // 16
  RokanIntGet rokan_camera_get_battery_internal_voltage;
  RokanIntGet rokan_camera_get_battery_internal_percent;
  RokanIntGet rokan_camera_get_battery_external_voltage;
  RokanIntGet rokan_camera_get_emmc_internal_usage;
  RokanIntGet rokan_camera_get_emmc_internal_remain;
  RokanIntGet rokan_camera_get_sd_external_usage;
  RokanIntGet rokan_camera_get_sd_external_remain;
  RokanIntGet rokan_camera_get_pic_taken;                   // 24
  RokanIntGet rokan_camera_get_pic_sent;
  RokanStrGet rokan_camera_get_gps_data;
  RokanIntGet rokan_camera_get_poweron_type;
  RokanStrGet rokan_camera_get_work_timer_1;                // 28
  RokanStrSet rokan_camera_set_work_timer_1;
  RokanStrGet rokan_camera_get_work_timer_2;
  RokanStrSet rokan_camera_set_work_timer_2;
  RokanStrGet rokan_camera_get_date_time;
  RokanStrSet rokan_camera_set_date_time;
  RokanIntSet rokan_camera_set_flash_distance_mode;         // 34
  RokanIntGet rokan_camera_get_flash_distance_mode;
  RokanIntSet rokan_camera_set_stamp_switch_enable;
  RokanIntGet rokan_camera_get_stamp_switch_enable;
  RokanIntSet rokan_camera_set_battery_type;
  RokanIntGet rokan_camera_get_battery_type;
  RokanIntSet rokan_camera_set_sdcard_cycle_enable;         // 40
  RokanIntGet rokan_camera_get_sdcard_cycle_enable;
  RokanIntSet rokan_camera_set_ac_frequency;
  RokanIntGet rokan_camera_get_ac_frequency;
  RokanIntSet rokan_camera_set_sending_frequency;
  RokanIntGet rokan_camera_get_sending_frequency;
  RokanIntSet rokan_camera_set_settings_check_frequency;
  RokanIntGet rokan_camera_get_settings_check_frequency;
  RokanIntSet rokan_camera_set_attribute_max_num;           // 48
  RokanIntGet rokan_camera_get_attribute_max_num;
  RokanStrGet rokan_camera_get_delay_time;                  // 50
  RokanStrSet rokan_camera_set_delay_time;
  RokanStrGet rokan_camera_get_camera_name;
  RokanStrSet rokan_camera_set_camera_name;
  RokanStrGet rokan_camera_get_starting_time;
  RokanStrSet rokan_camera_set_starting_time;
  RokanStrGet rokan_camera_get_time_zone;
  RokanStrSet rokan_camera_set_time_zone;
  RokanIntSet rokan_camera_set_pirDetection_enable;         // 58
  RokanIntGet rokan_camera_get_pirDetection_enable;
  RokanIntSet rokan_camera_set_motion_sensitivity;
  RokanIntGet rokan_camera_get_motion_sensitivity;
  RokanIntSet rokan_camera_set_language;
  RokanIntGet rokan_camera_get_language;
  RokanIntSet rokan_camera_set_trans_pic;                   // 64
  RokanIntGet rokan_camera_get_trans_pic;
  RokanIntSet rokan_camera_set_trans_video;
  RokanIntGet rokan_camera_get_trans_video;
  RokanIntSet rokan_camera_set_multi_shot_load;
  RokanIntGet rokan_camera_get_multi_shot_load;
  RokanStrSet rokan_camera_set_pir_interval;                // 70
  RokanStrGet rokan_camera_get_pir_interval;
  RokanIntSet rokan_camera_set_gps_on;
  RokanIntGet rokan_camera_get_gps_on;
  RokanIntSet rokan_camera_set_verizon_priority;
  RokanIntGet rokan_camera_get_verizon_priority;
  int (*rokan_camera_save_settings)();                      // 76
};
static_assert(sizeof(RokanRegisterCameraInfo) == 77 * sizeof(void*));

// An action started by a cloud command; `payload` is the command's JSON text (NUL-terminated).
using RokanGeneralAction = int (*)(const char* payload);

// The general table: 18 slots.
struct RokanRegisterGeneralSettingInfo {
  RokanGeneralAction rokan_general_video_hd_request;   // 0
  RokanGeneralAction rokan_general_module_update;      // 1
  RokanGeneralAction rokan_general_fw_update;          // 2
  RokanGeneralAction rokan_general_delay_shutdown;     // 3
  RokanGeneralAction rokan_general_get_pic;            // 4
  RokanGeneralAction rokan_general_get_video;          // 5
  RokanGeneralAction rokan_general_format_sdcard;      // 6
  RokanGeneralAction rokan_general_reset_to_factory;   // 7
  int (*rokan_general_send_mqtt_msg_through_4g)(const char* topic, const char* payload);  // 8
  int (*rokan_general_get_mqtt_login_of_4g)();         // 9
  RokanGeneralAction rokan_general_reboot_camera;      // 10
  RokanGeneralAction rokan_general_request_ok;         // 11
  RokanGeneralAction rokan_general_request_error;      // 12
  RokanGeneralAction rokan_general_daily_report;       // 13
  RokanGeneralAction rokan_general_gps_search;         // 14
  RokanGeneralAction rokan_general_set_password;       // 15
  int (*rokan_general_mqtt_need_read_notify_app)();    // 16
  void (*rokan_general_mqtt_notify_state_to_app)(int state);  // 17
};
static_assert(sizeof(RokanRegisterGeneralSettingInfo) == 18 * sizeof(void*));

// Copy the table; 0, or -2 for NULL.
int rokan_register_camera_init(const RokanRegisterCameraInfo* info);
int rokan_register_general_setting_init(const RokanRegisterGeneralSettingInfo* info);
// The registered copies (every slot NULL before registration).
const RokanRegisterCameraInfo& rokan_camera_info();
const RokanRegisterGeneralSettingInfo& rokan_general_info();

// Where "status" gets "firmware_version" (the SDK identity block); NULL = key omitted.
void pelto_attr_set_fw_version_source(const char* (*source)());

// 0 known key (and, with strict, the right JSON type); -1 known key of a wrong type;
// -2 unknown key or an item without a key.
int pelto_internal_attr_check(const cJSON* item, int strict);
// For a known key: with apply non-zero, call the setter with the item's value; then read
// the value back into `result` under the same key. The setter's result (0 when not
// applying); unknown keys change nothing and give 0.
int pelto_internal_attr_mgr(cJSON* result, const cJSON* item, int apply, const cJSON* all);
// Fill "camera_settings" / "status" (keys in the cloud's order); -2 for NULL.
int pelto_packet_all_ipc_attr(cJSON* object);
int pelto_packet_all_ipc_status(cJSON* object);

// The attribute part of the "setting_changed" command, in two steps so the answer goes
// out between them:
// 1. Check every entry. 0 when all pass. Otherwise -1 and `error` holds
//    "Error message: Wrong data type." followed by " - <key>" for each failing entry, as
//    many as fit in `size` (always NUL-terminated). -2 when `changed` is not an object.
int pelto_attr_check_settings(const cJSON* changed, char* error, size_t size);
// 2. Apply every entry in order, then save (camera slot 76). 0, or the OR of the failed
//    setter results (a refusing setter does not undo the others); -2 when not an object.
int pelto_attr_apply_settings(const cJSON* changed);
