/*
 * Forwards the protocol layer's requests to the callbacks the application registered and to the
 * attribute functions. Each callback is looked up at the time of the call, so a new registration
 * takes effect at once, and an empty slot gives a fallback result or does nothing instead of
 * crashing.
 */
#include "pelto_app_bridge.h"

#include "pelto_attr_action.h"
#include "rokan_stddef.h"

namespace pelto::app {

int poweron_type() {
  const auto fn = rokan_camera_info().rokan_camera_get_poweron_type;
  return fn != nullptr ? fn() : -1;
}

int remote_control() {
  const auto fn = rokan_camera_info().rokan_camera_get_settings_check_frequency;
  // An empty slot reads as 0 here, unlike the -1 of poweron_type and save_settings, so callers
  // cannot tell it from a getter that returned 0.
  return fn != nullptr ? fn() : 0;
}

int save_settings() {
  const auto fn = rokan_camera_info().rokan_camera_save_settings;
  return fn != nullptr ? fn() : -1;
}

int run_action(Action a, const char* payload) {
  const RokanRegisterGeneralSettingInfo& g = rokan_general_info();
  RokanGeneralAction fn = nullptr;
  // Slots are chosen by name because the table mixes function types and cannot be indexed by the
  // enum value. A new Action needs its own case, otherwise `fn` stays null and the call ends in
  // the warning and -1.
  switch (a) {
    case Action::video_hd_request: fn = g.rokan_general_video_hd_request; break;
    case Action::module_update: fn = g.rokan_general_module_update; break;
    case Action::fw_update: fn = g.rokan_general_fw_update; break;
    case Action::delay_shutdown: fn = g.rokan_general_delay_shutdown; break;
    case Action::get_pic: fn = g.rokan_general_get_pic; break;
    case Action::get_video: fn = g.rokan_general_get_video; break;
    case Action::format_sdcard: fn = g.rokan_general_format_sdcard; break;
    case Action::reset_to_factory: fn = g.rokan_general_reset_to_factory; break;
    case Action::reboot_camera: fn = g.rokan_general_reboot_camera; break;
  }
  if (fn == nullptr) {
    ROKAN_LOGW("general action %d is not registered", static_cast<int>(a));
    return -1;
  }
  return fn(payload);
}

void command_received() {
  const auto fn = rokan_general_info().rokan_general_mqtt_need_read_notify_app;
  // The callback's return value is dropped, so a failure there does not reach the protocol layer.
  if (fn != nullptr) fn();
}

void notify_state(int state) {
  const auto fn = rokan_general_info().rokan_general_mqtt_notify_state_to_app;
  if (fn != nullptr) fn(state);
}

int check_settings(const cJSON* changed, char* error, size_t size) { return pelto_attr_check_settings(changed, error, size); }
int apply_settings(const cJSON* changed) { return pelto_attr_apply_settings(changed); }
int pack_settings(cJSON* object) { return pelto_packet_all_ipc_attr(object); }
int pack_status(cJSON* object) { return pelto_packet_all_ipc_status(object); }

}  // namespace pelto::app
