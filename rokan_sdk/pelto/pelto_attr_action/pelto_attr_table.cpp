/*
 * Maps cloud attribute keys to setter and getter slots of a camera table, and checks, applies and
 * reports attributes through that one mapping. find_key selects the entry for a name and path,
 * manage passes a value to the entry's setter, and read_back fetches the current value, which
 * pack_settings repeats for the reported keys. manage and the two pack functions take the camera
 * table as an argument; the pelto_* functions at the end supply the registered one and the MQTT
 * path. pack_status calls its getters directly, without the key table.
 */
#include <atomic>
#include <cstring>

#include "pelto_attr_action.h"
#include "pelto_attr_keys.h"
#include "rokan_json.h"
#include "rokan_stddef.h"

namespace pelto::attr {
namespace {

using C = RokanRegisterCameraInfo;

// Fills the integer accessor pair and leaves the string pair null. The kind decides which pair is
// dereferenced later, so kind and pair must agree; going through a null member pointer is
// undefined.
constexpr Key number(const char* name, bool reported, RokanIntSet C::*set, RokanIntGet C::*get,
                     bool https_only = false) {
  return Key{name, Kind::Number, reported, https_only, set, get, nullptr, nullptr};
}
// The string counterpart of number(), with the integer pair left null; such keys are known on both
// paths.
constexpr Key text(const char* name, bool reported, RokanStrSet C::*set, RokanStrGet C::*get) {
  return Key{name, Kind::String, reported, false, nullptr, nullptr, set, get};
}

// pack_settings walks this array from top to bottom, so moving a row changes the order in which
// settings are reported. Names must stay unique, because find_key stops at the first match.
constexpr Key kKeys[] = {
    number("mode", true, &C::rokan_camera_set_upload_mode, &C::rokan_camera_get_upload_mode),
    number("pic_size", true, &C::rokan_camera_set_upload_pic_size, &C::rokan_camera_get_upload_pic_size),
    number("video_size", true, &C::rokan_camera_set_upload_video_size, &C::rokan_camera_get_upload_video_size),
    number("video_length", true, &C::rokan_camera_set_upload_video_length, &C::rokan_camera_get_upload_video_length),
    number("video_fps", true, &C::rokan_camera_set_video_fps, &C::rokan_camera_get_video_fps),
    number("multi_shot", true, &C::rokan_camera_set_multi_shot, &C::rokan_camera_get_multi_shot),
    number("burst_interval", true, &C::rokan_camera_set_burst_interval, &C::rokan_camera_get_burst_interval),
    number("night_vision", true, &C::rokan_camera_set_night_vision_mode, &C::rokan_camera_get_night_vision_mode),
    number("flash_distance", true, &C::rokan_camera_set_flash_distance_mode, &C::rokan_camera_get_flash_distance_mode),
    number("stamp_switch", true, &C::rokan_camera_set_stamp_switch_enable, &C::rokan_camera_get_stamp_switch_enable),
    number("battery_type", true, &C::rokan_camera_set_battery_type, &C::rokan_camera_get_battery_type),
    number("sd_cycle", true, &C::rokan_camera_set_sdcard_cycle_enable, &C::rokan_camera_get_sdcard_cycle_enable),
    number("ac_frequency", true, &C::rokan_camera_set_ac_frequency, &C::rokan_camera_get_ac_frequency),
    number("motion_sensitivity", true, &C::rokan_camera_set_motion_sensitivity, &C::rokan_camera_get_motion_sensitivity),
    number("pir_switch", true, &C::rokan_camera_set_pirDetection_enable, &C::rokan_camera_get_pirDetection_enable),
    number("language", true, &C::rokan_camera_set_language, &C::rokan_camera_get_language),
    text("delay_time", true, &C::rokan_camera_set_delay_time, &C::rokan_camera_get_delay_time),
    text("pir_interval", true, &C::rokan_camera_set_pir_interval, &C::rokan_camera_get_pir_interval),
    text("work_timer_1", true, &C::rokan_camera_set_work_timer_1, &C::rokan_camera_get_work_timer_1),
    text("work_timer_2", true, &C::rokan_camera_set_work_timer_2, &C::rokan_camera_get_work_timer_2),
    text("date_time", true, &C::rokan_camera_set_date_time, &C::rokan_camera_get_date_time),
    number("transpic", true, &C::rokan_camera_set_trans_pic, &C::rokan_camera_get_trans_pic),
    number("transvideo", true, &C::rokan_camera_set_trans_video, &C::rokan_camera_get_trans_video),
    number("verizon_priority", true, &C::rokan_camera_set_verizon_priority, &C::rokan_camera_get_verizon_priority),
    number("frequency", true, &C::rokan_camera_set_sending_frequency, &C::rokan_camera_get_sending_frequency),
    text("name", true, &C::rokan_camera_set_camera_name, &C::rokan_camera_get_camera_name),
    number("remote_ctrl", true, &C::rokan_camera_set_settings_check_frequency,
           &C::rokan_camera_get_settings_check_frequency),
    number("max_num", true, &C::rokan_camera_set_attribute_max_num, &C::rokan_camera_get_attribute_max_num),
    // Settable, never reported.
    text("starting_time", false, &C::rokan_camera_set_starting_time, &C::rokan_camera_get_starting_time),
    text("time_zone", false, &C::rokan_camera_set_time_zone, &C::rokan_camera_get_time_zone),
    number("multi_shot_upload", false, &C::rokan_camera_set_multi_shot_load, &C::rokan_camera_get_multi_shot_load),
    // Accepted from the HTTPS answer only; its accessors refuse, so it never changes anything.
    number("gps_on", false, &C::rokan_camera_set_gps_on, &C::rokan_camera_get_gps_on, true),
};

std::atomic<const char* (*)()> g_fw_version_source{nullptr};

// The JSON type has to match exactly: for a number key, 5 passes while "5" and true do not.
bool kind_matches(const Key& k, const cJSON* item) {
  return k.kind == Kind::Number ? cJSON_IsNumber(item) != 0 : cJSON_IsString(item) != 0;
}

// Reads the key's current value into `object` under its name; false when unavailable.
bool read_back(const C& camera, const Key& k, cJSON* object) {
  if (k.kind == Kind::Number) {
    RokanIntGet get = camera.*k.int_get;
    if (get == nullptr) return false;
    // A negative value means unavailable and leaves the key out, whereas 0 is a real value and is
    // written.
    const int value = get();
    return value >= 0 && rokan_json_set_int(object, k.name, value) == ROKAN_OK;
  }
  RokanStrGet get = camera.*k.str_get;
  char text[ROKAN_ATTR_STR_SIZE] = {};
  if (get == nullptr || get(text, sizeof text) != 0) return false;
  // Keeps the text terminated even if the getter filled all 50 bytes; at most 49 characters are
  // then reported.
  text[sizeof text - 1] = '\0';
  return rokan_json_set_string(object, k.name, text) == ROKAN_OK;
}

// Follows the same rule as read_back for status values that have no entry in the key table: a null
// getter or a negative value omits the key.
void put_int(cJSON* object, const char* key, RokanIntGet get) {
  if (get == nullptr) return;
  const int value = get();
  if (value >= 0) rokan_json_set_int(object, key, value);
}

}  // namespace

std::span<const Key> keys() { return kKeys; }

const Key* find_key(const char* name, Path path) {
  if (name == nullptr) return nullptr;
  for (const Key& k : kKeys) {
    // Skipping the row makes an HTTPS-only key look unknown on the MQTT path, so "gps_on" sent
    // there fails check with -2 and is ignored by manage.
    if (k.https_only && path != Path::Https) continue;
    if (strcmp(k.name, name) == 0) return &k;
  }
  return nullptr;
}

// Without strict, only the key has to be known. For {"mode":"3"}, strict gives -1 because the
// value is a string, and non-strict gives 0; a misspelt "modes" gives -2 either way.
int check(const cJSON* item, int strict, Path path) {
  ret_val_if_fail(item != nullptr, ROKAN_ERR_PARAM);
  ret_val_if_fail(item->string, ROKAN_ERR_PARAM);
  const Key* k = find_key(item->string, path);
  if (k == nullptr) {
    ROKAN_LOGE("unsupport attr :%s", item->string);
    return ROKAN_ERR_PARAM;
  }
  if (strict != 0 && !kind_matches(*k, item)) {
    ROKAN_LOGE("unsupport attr :%s attr type :%d", item->string, item->type);
    return ROKAN_ERR;
  }
  return ROKAN_OK;
}

int manage(const C& camera, cJSON* result, const cJSON* item, int apply, Path path) {
  ret_val_if_fail(item != nullptr && item->string != nullptr, ROKAN_ERR_PARAM);
  const Key* k = find_key(item->string, path);
  // An unknown key counts as success and leaves `result` untouched, so callers that want it
  // refused must run check first.
  if (k == nullptr) return ROKAN_OK;
  int rc = ROKAN_OK;
  if (apply != 0) {
    // A value of the wrong type never reaches a setter (it would read as 0 or NULL).
    if (!kind_matches(*k, item)) return ROKAN_ERR;
    if (k->kind == Kind::Number) {
      RokanIntSet set = camera.*k->int_set;
      // cJSON's valueint drops the fraction and saturates at the int limits, so 2.9 reaches the
      // setter as 2. Range checks are left to the setter, and an empty slot counts as a failure.
      rc = set != nullptr ? set(item->valueint) : ROKAN_ERR;
    } else {
      RokanStrSet set = camera.*k->str_set;
      rc = set != nullptr ? set(item->valuestring) : ROKAN_ERR;
    }
  }
  // This runs even after the setter failed, so `result` shows what the camera now holds rather
  // than what was requested. An unavailable value just leaves the key out and does not alter the
  // return code.
  if (result != nullptr) read_back(camera, *k, result);
  return rc;
}

int pack_settings(const C& camera, cJSON* object) {
  ret_val_if_fail(object != nullptr, ROKAN_ERR_PARAM);
  for (const Key& k : kKeys) {
    // Unavailable values are skipped one by one, so the object may lack some keys although the
    // function returns 0.
    if (k.reported) read_back(camera, k, object);
  }
  return ROKAN_OK;
}

int pack_status(const C& c, const char* fw_version, cJSON* object) {
  ret_val_if_fail(object != nullptr, ROKAN_ERR_PARAM);
  if (fw_version != nullptr) rokan_json_set_string(object, "firmware_version", fw_version);
  put_int(object, "signal_percent", c.rokan_camera_get_signal_percent);
  // The cloud's "battery_internal_v" carries the percentage, not a voltage.
  put_int(object, "battery_internal_v", c.rokan_camera_get_battery_internal_percent);
  if (c.rokan_camera_get_battery_external_voltage != nullptr) {
    // The getter counts in tenths of a volt: 124 becomes 12.4. Dividing by 10.0 rather than 10
    // keeps the decimal.
    const int tenths = c.rokan_camera_get_battery_external_voltage();
    if (tenths >= 0) rokan_json_set_double(object, "battery_external_v", tenths / 10.0);
  }
  put_int(object, "sd_usage", c.rokan_camera_get_sd_external_usage);
  put_int(object, "sd_remain", c.rokan_camera_get_sd_external_remain);
  put_int(object, "taken", c.rokan_camera_get_pic_taken);
  put_int(object, "sent", c.rokan_camera_get_pic_sent);
  char gps[ROKAN_ATTR_STR_SIZE] = {};
  // The buffer is used only when the getter returns 0; any other result omits "gps_data" instead
  // of sending an empty string.
  if (c.rokan_camera_get_gps_data != nullptr && c.rokan_camera_get_gps_data(gps, sizeof gps) == 0) {
    gps[sizeof gps - 1] = '\0';
    rokan_json_set_string(object, "gps_data", gps);
  }
  return ROKAN_OK;
}

}  // namespace pelto::attr

using pelto::attr::Path;

void pelto_attr_set_fw_version_source(const char* (*source)()) { pelto::attr::g_fw_version_source = source; }

int pelto_internal_attr_check(const cJSON* item, int strict) { return pelto::attr::check(item, strict, Path::Mqtt); }

// Works on the registered camera table; the full settings object is accepted but not used, as each
// item is handled on its own.
int pelto_internal_attr_mgr(cJSON* result, const cJSON* item, int apply, const cJSON* /*all*/) {
  return pelto::attr::manage(rokan_camera_info(), result, item, apply, Path::Mqtt);
}

int pelto_packet_all_ipc_attr(cJSON* object) { return pelto::attr::pack_settings(rokan_camera_info(), object); }

int pelto_packet_all_ipc_status(cJSON* object) {
  // Loaded once, so the pointer tested for null is the same one that gets called, even if the
  // source is replaced meanwhile.
  const auto fw = pelto::attr::g_fw_version_source.load();
  return pelto::attr::pack_status(rokan_camera_info(), fw != nullptr ? fw() : nullptr, object);
}
