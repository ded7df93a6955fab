// Registration of the accessors and actions with the SDK, and the same attribute tables
// for the HTTPS daily report and its answer.
#include <cstring>
#include <memory>
#include <string>

#include "pelto_attr_keys.h"
#include "rk_cloud_internal.h"
#include "rk_curl_https_setting.h"
#include "rk_log.h"
#include "rokan_json.h"

namespace {

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// Designated initialisers in declaration order: a slot out of place does not compile.
constexpr RokanRegisterCameraInfo kCameraTable{
    .rokan_camera_set_upload_mode = rokan_camera_set_upload_mode,
    .rokan_camera_get_upload_mode = rokan_camera_get_upload_mode,
    .rokan_camera_set_upload_pic_size = rokan_camera_set_upload_pic_size,
    .rokan_camera_get_upload_pic_size = rokan_camera_get_upload_pic_size,
    .rokan_camera_set_upload_video_size = rokan_camera_set_upload_video_size,
    .rokan_camera_get_upload_video_size = rokan_camera_get_upload_video_size,
    .rokan_camera_set_upload_video_length = rokan_camera_set_upload_video_length,
    .rokan_camera_get_upload_video_length = rokan_camera_get_upload_video_length,
    .rokan_camera_set_video_fps = rokan_camera_set_video_fps,
    .rokan_camera_get_video_fps = rokan_camera_get_video_fps,
    .rokan_camera_set_multi_shot = rokan_camera_set_multi_shot,
    .rokan_camera_get_multi_shot = rokan_camera_get_multi_shot,
    .rokan_camera_set_burst_interval = rokan_camera_set_burst_interval,
    .rokan_camera_get_burst_interval = rokan_camera_get_burst_interval,
    .rokan_camera_set_night_vision_mode = rokan_camera_set_night_vision_mode,
    .rokan_camera_get_night_vision_mode = rokan_camera_get_night_vision_mode,
    .rokan_camera_get_signal_percent = rokan_camera_get_signal_percent,
    .rokan_camera_get_battery_internal_voltage = rokan_camera_get_battery_internal_voltage,
    .rokan_camera_get_battery_internal_percent = rokan_camera_get_battery_internal_percent,
    .rokan_camera_get_battery_external_voltage = rokan_camera_get_battery_external_voltage,
    .rokan_camera_get_emmc_internal_usage = rokan_camera_get_emmc_internal_usage,
    .rokan_camera_get_emmc_internal_remain = rokan_camera_get_emmc_internal_remain,
    .rokan_camera_get_sd_external_usage = rokan_camera_get_sd_external_usage,
    .rokan_camera_get_sd_external_remain = rokan_camera_get_sd_external_remain,
    .rokan_camera_get_pic_taken = rokan_camera_get_pic_taken,
    .rokan_camera_get_pic_sent = rokan_camera_get_pic_sent,
    .rokan_camera_get_gps_data = rokan_camera_get_gps_data,
    .rokan_camera_get_poweron_type = rokan_camera_get_poweron_type,
    .rokan_camera_get_work_timer_1 = rokan_camera_get_work_timer_1,
    .rokan_camera_set_work_timer_1 = rokan_camera_set_work_timer_1,
    .rokan_camera_get_work_timer_2 = rokan_camera_get_work_timer_2,
    .rokan_camera_set_work_timer_2 = rokan_camera_set_work_timer_2,
    .rokan_camera_get_date_time = rokan_camera_get_date_time,
    .rokan_camera_set_date_time = rokan_camera_set_date_time,
    .rokan_camera_set_flash_distance_mode = rokan_camera_set_flash_distance_mode,
    .rokan_camera_get_flash_distance_mode = rokan_camera_get_flash_distance_mode,
    .rokan_camera_set_stamp_switch_enable = rokan_camera_set_stamp_switch_enable,
    .rokan_camera_get_stamp_switch_enable = rokan_camera_get_stamp_switch_enable,
    .rokan_camera_set_battery_type = rokan_camera_set_battery_type,
    .rokan_camera_get_battery_type = rokan_camera_get_battery_type,
    .rokan_camera_set_sdcard_cycle_enable = rokan_camera_set_sdcard_cycle_enable,
    .rokan_camera_get_sdcard_cycle_enable = rokan_camera_get_sdcard_cycle_enable,
    .rokan_camera_set_ac_frequency = rokan_camera_set_ac_frequency,
    .rokan_camera_get_ac_frequency = rokan_camera_get_ac_frequency,
    .rokan_camera_set_sending_frequency = rokan_camera_set_sending_frequency,
    .rokan_camera_get_sending_frequency = rokan_camera_get_sending_frequency,
    .rokan_camera_set_settings_check_frequency = rokan_camera_set_settings_check_frequency,
    .rokan_camera_get_settings_check_frequency = rokan_camera_get_settings_check_frequency,
    .rokan_camera_set_attribute_max_num = rokan_camera_set_attribute_max_num,
    .rokan_camera_get_attribute_max_num = rokan_camera_get_attribute_max_num,
    .rokan_camera_get_delay_time = rokan_camera_get_delay_time,
    .rokan_camera_set_delay_time = rokan_camera_set_delay_time,
    .rokan_camera_get_camera_name = rokan_camera_get_camera_name,
    .rokan_camera_set_camera_name = rokan_camera_set_camera_name,
    .rokan_camera_get_starting_time = rokan_camera_get_starting_time,
    .rokan_camera_set_starting_time = rokan_camera_set_starting_time,
    .rokan_camera_get_time_zone = rokan_camera_get_time_zone,
    .rokan_camera_set_time_zone = rokan_camera_set_time_zone,
    .rokan_camera_set_pirDetection_enable = rokan_camera_set_pirDetection_enable,
    .rokan_camera_get_pirDetection_enable = rokan_camera_get_pirDetection_enable,
    .rokan_camera_set_motion_sensitivity = rokan_camera_set_motion_sensitivity,
    .rokan_camera_get_motion_sensitivity = rokan_camera_get_motion_sensitivity,
    .rokan_camera_set_language = rokan_camera_set_language,
    .rokan_camera_get_language = rokan_camera_get_language,
    .rokan_camera_set_trans_pic = rokan_camera_set_trans_pic,
    .rokan_camera_get_trans_pic = rokan_camera_get_trans_pic,
    .rokan_camera_set_trans_video = rokan_camera_set_trans_video,
    .rokan_camera_get_trans_video = rokan_camera_get_trans_video,
    .rokan_camera_set_multi_shot_load = rokan_camera_set_multi_shot_load,
    .rokan_camera_get_multi_shot_load = rokan_camera_get_multi_shot_load,
    .rokan_camera_set_pir_interval = rokan_camera_set_pir_interval,
    .rokan_camera_get_pir_interval = rokan_camera_get_pir_interval,
    .rokan_camera_set_gps_on = rokan_camera_set_gps_on,
    .rokan_camera_get_gps_on = rokan_camera_get_gps_on,
    .rokan_camera_set_verizon_priority = rokan_camera_set_verizon_priority,
    .rokan_camera_get_verizon_priority = rokan_camera_get_verizon_priority,
    .rokan_camera_save_settings = rokan_camera_save_settings,
};

// Like the camera table this has static storage, so the address handed over at registration stays
// valid for the life of the process.
constexpr RokanRegisterGeneralSettingInfo kGeneralTable{
    .rokan_general_video_hd_request = rokan_general_video_hd_request,
    .rokan_general_module_update = rokan_general_module_update,
    .rokan_general_fw_update = rokan_general_fw_update,
    .rokan_general_delay_shutdown = rokan_general_delay_shutdown,
    .rokan_general_get_pic = rokan_general_get_pic,
    .rokan_general_get_video = rokan_general_get_video,
    .rokan_general_format_sdcard = rokan_general_format_sdcard,
    .rokan_general_reset_to_factory = rokan_general_reset_to_factory,
    .rokan_general_send_mqtt_msg_through_4g = rokan_general_send_mqtt_msg_through_4g,
    .rokan_general_get_mqtt_login_of_4g = rokan_general_get_mqtt_login_of_4g,
    .rokan_general_reboot_camera = rokan_general_reboot_camera,
    .rokan_general_request_ok = rokan_general_request_ok,
    .rokan_general_request_error = rokan_general_request_error,
    .rokan_general_daily_report = rokan_general_daily_report,
    .rokan_general_gps_search = rokan_general_gps_search,
    .rokan_general_set_password = rokan_general_set_password,
    .rokan_general_mqtt_need_read_notify_app = rokan_general_mqtt_need_read_notify_app,
    .rokan_general_mqtt_notify_state_to_app = rokan_general_mqtt_notify_state_to_app,
};

// Commands the HTTPS answer may carry, straight to their actions.
struct HttpsCommand {
  const char* name;
  RokanGeneralAction action;
};
// The names are those of the HTTPS protocol and not always those of the actions, as with format
// and reset. Only actions listed here can be started by an HTTPS answer; the remaining entries of
// kGeneralTable, such as the daily report, are refused there as unsupported.
constexpr HttpsCommand kHttpsCommands[] = {
    {"video_hd_request", rokan_general_video_hd_request},
    {"module_update", rokan_general_module_update},
    {"fw_update", rokan_general_fw_update},
    {"delay_shutdown", rokan_general_delay_shutdown},
    {"get_pic", rokan_general_get_pic},
    {"get_video", rokan_general_get_video},
    {"format", rokan_general_format_sdcard},
    {"reset", rokan_general_reset_to_factory},
    {"reboot", rokan_general_reboot_camera},
};

// Empty text stands for an unknown version, and both users turn it into a null pointer. The hook
// is asked on each call, so one installed after registration still takes effect.
std::string fw_version_text() {
  const auto h = rk::cloud::detail::hooks();
  return h.fw_version ? h.fw_version() : std::string();
}

// The SDK asks through a plain function pointer; each thread gets its own copy of the text.
const char* fw_version_for_sdk() {
  // The text must outlive the return because only its c_str() is handed out. That pointer holds
  // until the same thread asks again, when the assignment may move the buffer.
  thread_local std::string text;
  text = fw_version_text();
  return text.empty() ? nullptr : text.c_str();
}

// The caller owns the returned object. It is null only when it cannot be created; the result of
// fill is not looked at, so whatever fill managed to add is still delivered.
cJSON* make_object(int (*fill)(cJSON*)) {
  cJSON* o = cJSON_CreateObject();
  if (o != nullptr) fill(o);
  return o;
}

// An entry of the answer's "different_settings": {"key": K, "value": V} or {K: V}. The
// result holds the setting as a named item (its ->string is the key), or NULL.
struct SettingEntry {
  // Owns the rebuilt object in the key and value form and stays empty in the others, where item
  // points into the answer's own tree. The entry must therefore live as long as item is used, and
  // so must the answer.
  Json holder{nullptr, cJSON_Delete};
  const cJSON* item = nullptr;
};
// Brings the accepted shapes to one form for the check and apply handlers. Returning the entry by
// value is fine for item, since moving holder does not move the cJSON nodes on the heap.
SettingEntry setting_entry(const cJSON* element) {
  SettingEntry e;
  if (element == nullptr) return e;
  // cJSON names an item only when it is a member of an object. A named element is thus already a
  // setting, as when different_settings is an object instead of an array, and needs no unpacking.
  if (element->string != nullptr) {
    e.item = element;
    return e;
  }
  if (!cJSON_IsObject(element)) return e;
  const cJSON* key = cJSON_GetObjectItemCaseSensitive(element, "key");
  const cJSON* value = cJSON_GetObjectItemCaseSensitive(element, "value");
  // Here the value item carries the name "value", not the setting's key, so it is copied under the
  // right name: {"key": "delay_time", "value": "OFF"} becomes a holder of {"delay_time": "OFF"},
  // and item is its only child. The answer itself stays unmodified.
  if (cJSON_IsString(key) && value != nullptr) {
    e.holder.reset(cJSON_CreateObject());
    cJSON* copy = cJSON_Duplicate(value, true);
    // Until the add succeeds the copy belongs to nobody, so the failure path has to delete it;
    // cJSON_Delete accepts null for the case where the duplication failed. After success the
    // holder frees it, and deleting it here would free it twice.
    if (!e.holder || copy == nullptr || !cJSON_AddItemToObject(e.holder.get(), key->valuestring, copy)) {
      cJSON_Delete(copy);
      return SettingEntry{};
    }
    e.item = e.holder->child;
    return e;
  }
  // The short form must have exactly one member. An empty object, or one with several members and
  // no usable key and value, leaves item null, which the handlers report as -2.
  if (element->child != nullptr && element->child->next == nullptr) e.item = element->child;
  return e;
}

}  // namespace

namespace rk::cloud::detail {
const RokanRegisterCameraInfo& camera_table() { return kCameraTable; }
const RokanRegisterGeneralSettingInfo& general_table() { return kGeneralTable; }
}  // namespace rk::cloud::detail

// The first failing step ends the registration with its code, so later steps do not run after an
// error. The hooks should be installed beforehand: register_sys_table is looked up once, during
// this call, and its result becomes the result of the whole registration. Without that hook the
// call still succeeds.
int rokan_register_all_actionandattribute() {
  int rc = rokan_register_camera_init(&kCameraTable);
  if (rc != 0) return rc;
  rc = rokan_register_general_setting_init(&kGeneralTable);
  if (rc != 0) return rc;
  pelto_attr_set_fw_version_source(fw_version_for_sdk);
  const auto h = rk::cloud::detail::hooks();
  if (h.register_sys_table) return h.register_sys_table();
  RK_LOGW("system table left to the SDK's defaults\n");
  return 0;
}

// Marks the request as coming over HTTPS, as the manager below does, so that checking and applying
// go by the same path.
int rk_internal_attr_check(const cJSON* item, int strict) {
  return pelto::attr::check(item, strict, pelto::attr::Path::Https);
}

// Works on the table registered with the SDK, so an HTTPS setting runs the very same setters as
// one arriving through the SDK.
int rk_internal_attr_mgr(cJSON* result, const cJSON* item, int apply, const cJSON* /*all*/) {
  return pelto::attr::manage(kCameraTable, result, item, apply, pelto::attr::Path::Https);
}

int rk_packet_all_ipc_attr(cJSON* object) { return pelto::attr::pack_settings(kCameraTable, object); }

int rk_packet_all_ipc_status(cJSON* object) {
  // The string is kept in a local so that the pointer passed on stays valid for the whole call.
  const std::string fw = fw_version_text();
  return pelto::attr::pack_status(kCameraTable, fw.empty() ? nullptr : fw.c_str(), object);
}

// Returns -2 when command_type cannot be read, -1 for an unlisted command or when the text cannot
// be built, and otherwise the action's own result. A caller cannot tell an action's -1 from an
// unsupported command.
int rk_internal_command_mgr(const cJSON* object) {
  char type[128] = {};
  if (rokan_json_get_string(object, "command_type", type, sizeof type) != 0) {
    RK_LOGE("error : recv transfer messag has not command_type \n");
    return -2;
  }
  for (const HttpsCommand& c : kHttpsCommands) {
    if (strcmp(c.name, type) != 0) continue;
    // The action gets the complete command object as text, command_type included, and not only its
    // arguments. The buffer comes from cJSON and must go back through cJSON_free; it is released
    // when this function returns, so the pointer is good only during the action.
    std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintUnformatted(object), cJSON_free);
    if (!text) return -1;
    RK_LOGI("stringer cmd ,cmd is:%s message_payload = %s %d\n", type, text.get(),
            static_cast<int>(strlen(text.get())));
    return c.action(text.get());
  }
  RK_LOGW("unsupported command over https: %s\n", type);
  return -1;
}

namespace rk::cloud {

// Connects the HTTPS report and its answer to the same accessors the SDK uses. The lambdas capture
// nothing, so they can be kept and called long after this function has returned.
void install_https_attributes() {
  rk::https::set_attribute_objects(
      {[] { return make_object(rk_packet_all_ipc_status); }, [] { return make_object(rk_packet_all_ipc_attr); }});
  rk::https::AnswerHandlers h;
  h.check_setting = [](const cJSON* element) {
    // The entry stays in a local because item may point into its holder; taking only the pointer
    // from a temporary would leave it dangling. This handler checks strictly and changes nothing.
    SettingEntry e = setting_entry(element);
    return e.item != nullptr ? rk_internal_attr_check(e.item, 1) : -2;
  };
  h.apply_setting = [](const cJSON* element) {
    SettingEntry e = setting_entry(element);
    if (e.item == nullptr) return -2;
    // The manager writes its outcome into a result object, which the HTTPS path has no use for;
    // the scratch object receives it and is freed on return.
    Json scratch(cJSON_CreateObject(), cJSON_Delete);
    return rk_internal_attr_mgr(scratch.get(), e.item, 1, nullptr);
  };
  // Applying an entry does not save it, so saving is a handler of its own and can follow a whole
  // series of applied settings once.
  h.save_settings = [] { return rokan_camera_save_settings(); };
  h.run_command = [](const cJSON* command) { return rk_internal_command_mgr(command); };
  rk::https::set_answer_handlers(std::move(h));
}

}  // namespace rk::cloud
