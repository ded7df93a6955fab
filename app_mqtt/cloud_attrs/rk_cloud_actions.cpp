// The actions behind cloud commands. They only raise request flags, fill the subscription
// lists or hand over to the remote-command threads, so the SDK's command worker returns at
// once; the work happens on the application's threads.
#include <atomic>
#include <cstring>
#include <memory>

#include "rk_cloud_internal.h"
#include "rk_log.h"
#include "rk_param.h"
#include "rk_request_flags.h"
#include "rk_subscribe.h"
#include "rokan_json.h"

namespace {

using rk::cloud::detail::handle_monitor_start;
using rk::cloud::detail::setup_mode;

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// A null payload and a failed parse both give an empty pointer, so callers need one test. The
// document is freed when the handler returns, and nodes found inside it die with it.
Json parse(const char* payload) {
  return Json(payload != nullptr ? rokan_json_parse(payload, strlen(payload)) : nullptr, cJSON_Delete);
}

constexpr int kMaxRequestedNames = 10;
constexpr size_t kNameSize = 32;

// Last MQTT status, written by the two notify functions and read through rk_get_mqtt_status.
std::atomic<int> g_mqtt_status{0};
// Set once an error has been counted in this run. It blocks a second count and also stops the
// clear function from erasing the first.
std::atomic<bool> g_keep_alive_error_added{false};

// Logs every call, then tells the caller whether to stop. Callers test it first, so a refused
// command neither opens the monitor window nor raises a flag.
bool refused_in_setup_mode(const char* action) {
  RK_LOGI("%s\n", action);
  if (!setup_mode()) return false;
  RK_LOGW("%s refused: set-up mode\n", action);
  return true;
}

// Adds the names of one request array; true when any name was accepted.
bool subscribe_names(const cJSON* doc, const char* key, int kind) {
  char names[kMaxRequestedNames][kNameSize] = {};
  // A zero or negative count skips the loop, and the result is then false.
  const int n = rokan_json_array_get_string_array(doc, key, &names[0][0], kNameSize, kMaxRequestedNames);
  bool any = false;
  for (int i = 0; i < n; ++i) {
    // A rejected name does not stop the rest; one accepted name is enough for true.
    if (rk_subscribe_image_add_to_list(names[i], kind) >= 0) any = true;
  }
  return any;
}

// Raises `flag` unless it is up already ("<what> is doing").
int raise_once(int (*get)(), void (*set)(int), int value, const char* busy_text) {
  // A pending request keeps its value; the later one is turned away with -1.
  if (get() != 0) {
    RK_LOGW("%s", busy_text);
    return -1;
  }
  set(value);
  return 0;
}

}  // namespace

// Answers -2 when the payload cannot be parsed, by which time the monitor start has already been
// called. Once parsed, the result is 0 even if no name was accepted.
int rokan_general_video_hd_request(const char* payload) {
  if (refused_in_setup_mode(__func__)) return -1;
  handle_monitor_start();
  Json doc = parse(payload);
  if (!doc) return -2;
  // Pictures are kind 0 and videos kind 1. The list is filled before its flag goes up, so whoever
  // reacts to the flag finds the names in place.
  if (subscribe_names(doc.get(), "pic_request", 0)) {
    rk_subscribe_image_list_print();
    rk_subscribe_pic_set_flag(1);
  }
  if (subscribe_names(doc.get(), "video_request", 1)) {
    rk_subscribe_video_list_print();
    rk_subscribe_video_set_flag(1);
  }
  return 0;
}

int rokan_general_module_update(const char* /*payload*/) {
  if (refused_in_setup_mode(__func__)) return -1;
  handle_monitor_start();
  // Module and firmware updates exclude each other: both handlers check both flags before raising
  // their own.
  if (rk_module_update() != 0) {
    RK_LOGW("module update is doing.............\n");
    return -1;
  }
  if (rk_fw_update() != 0) {
    RK_LOGW("formware update is doing.............\n");
    return -1;
  }
  // Raised before the hook is called, so the flag is already up when the worker starts.
  rk_module_update_set_flag(1);
  if (rokan_mqtt_module_update_enable_flag == 1) {
    // A local copy, so the function tested is the one called.
    const auto h = rk::cloud::detail::hooks();
    if (h.module_update_start) h.module_update_start();
    else RK_LOGW("module update worker not available\n");
  }
  return 0;
}

int rokan_general_fw_update(const char* /*payload*/) {
  if (refused_in_setup_mode(__func__)) return -1;
  handle_monitor_start();
  if (rk_fw_update() != 0) {
    RK_LOGW("formware update is doing.............\n");
    return -1;
  }
  // Same pair of checks as the module update in reverse order; with both flags up, only the logged
  // message differs.
  if (rk_module_update() != 0) {
    RK_LOGW("module update is doing.............\n");
    return -1;
  }
  rk_fw_update_set_flag(1);
  if (rokan_mqtt_fw_update_enable_flag == 1) {
    const auto h = rk::cloud::detail::hooks();
    if (h.fw_update_start) h.fw_update_start();
    else RK_LOGW("firmware update worker not available\n");
  }
  return 0;
}

int rokan_general_delay_shutdown(const char* payload) {
  RK_LOGI("%s\n", __func__);
  handle_monitor_start();
  // Tested before the payload is parsed, so a shutdown in progress answers -1 even for a malformed
  // command.
  if (rk_delay_shutdown() != 0) {
    RK_LOGW("delay shutdown is doing.............\n");
    return -1;
  }
  Json doc = parse(payload);
  if (!doc) {
    RK_LOGE("error :arg is NULL !!!!\n");
    return -2;
  }
  const cJSON* time = rokan_json_get_obj(doc.get(), "shutdown_time");
  if (time == nullptr) {
    RK_LOGE("error : shutdown_time is not exit !!!!\n");
    return -2;
  }
  // A quoted number such as "60" is a JSON string and ends here with -2.
  if (!cJSON_IsNumber(time)) {
    RK_LOGE("error : shutdown_time type is incorrect !!!!\n");
    return -2;
  }
  if (rokan_mqtt_delay_shutdown_enable_flag == 1) {
    const auto h = rk::cloud::detail::hooks();
    // valueint drops any fraction, so 30.7 is passed on as 30. The value is handed over as a plain
    // int and does not depend on the document's lifetime.
    if (h.delay_shutdown_start) h.delay_shutdown_start(time->valueint);
    else RK_LOGW("delayed shutdown worker not available\n");
  }
  return 0;
}

int rokan_general_get_pic(const char* /*payload*/) {
  if (refused_in_setup_mode(__func__)) return -1;
  handle_monitor_start();
  return raise_once(rk_send_pic, rk_send_pic_set_flag, 1, "get pic is doing.............\n");
}

int rokan_general_get_video(const char* /*payload*/) {
  RK_LOGI("%s\n", __func__);
  // Set-up mode only skips the monitor start; the answer is the same in both cases.
  if (!setup_mode()) handle_monitor_start();
  return -1;  // getting a video on request is not supported
}

int rokan_general_format_sdcard(const char* /*payload*/) {
  if (refused_in_setup_mode(__func__)) return -1;
  handle_monitor_start();
  // The cloud always asks for format kind 2.
  return raise_once(rk_format_sd, rk_format_sd_set_flag, 2, "format sdcard is doing.............\n");
}

int rokan_general_reset_to_factory(const char* /*payload*/) {
  if (refused_in_setup_mode(__func__)) return -1;
  handle_monitor_start();
  return raise_once(rk_camera_reset, rk_camera_reset_set_flag, 1, "format sdcard is doing.............\n");
}

int rokan_general_reboot_camera(const char* /*payload*/) {
  if (refused_in_setup_mode(__func__)) return -1;
  handle_monitor_start();
  return raise_once(rk_camera_reboot, rk_camera_reboot_set_flag, 1, "camera reboot is doing.............\n");
}

int rokan_general_send_mqtt_msg_through_4g(const char* /*topic*/, const char* /*payload*/) {
  RK_LOGI("%s: not used by this camera\n", __func__);
  return -1;
}
int rokan_general_get_mqtt_login_of_4g() {
  RK_LOGI("%s: not used by this camera\n", __func__);
  return -1;
}

// Answers the SDK handles itself; these slots are never called by it.
int rokan_general_request_ok(const char* /*payload*/) {
  RK_LOGI("%s\n", __func__);
  return -1;
}
int rokan_general_request_error(const char* /*payload*/) {
  RK_LOGI("%s\n", __func__);
  return -1;
}
int rokan_general_daily_report(const char* /*payload*/) {
  RK_LOGI("%s\n", __func__);
  return -1;
}
int rokan_general_gps_search(const char* /*payload*/) {
  RK_LOGI("%s\n", __func__);
  return -1;
}
int rokan_general_set_password(const char* /*payload*/) {
  RK_LOGI("%s\n", __func__);
  return -1;
}

int rokan_general_mqtt_need_read_notify_app() {
  // Stored directly rather than through the state notification, so the connect time-out flag and
  // the error counter stay as they are.
  g_mqtt_status = 5;
  handle_monitor_start();
  return 0;
}

void rokan_general_mqtt_notify_state_to_app(int state) {
  RK_LOGI("mqtt state to app: %d\n", state);
  // Stored before the power-on filter below, so the readable status follows the cloud state for
  // every power-on type.
  g_mqtt_status = state;
  const int type = rk::cloud::detail::power_on_type();
  // For these types neither the time-out flag nor the error counter is touched.
  if (type == 1 || type == 8 || type == 10) return;
  // States 3 and 4 are the failures; any other state lowers the flag. With power-on type 11 and
  // RemoteControl at 1, state 3 may add to the counter and sets the flag; a following state 2
  // lowers the flag but leaves the count.
  if (state == 3 || state == 4) {
    rokan_general_mqtt_keep_alive_error_add();
    RK_LOGE("MQTT ERROR:%d\n", state);
    rk_set_net_4g_connect_timeout_flag(1);
  } else {
    rk_set_net_4g_connect_timeout_flag(0);
  }
}

void rokan_general_mqtt_keep_alive_error_add() {
  // Counted for parameter-synchronisation wakes of a camera that should stay reachable,
  // once per run, and never beyond 3.
  if (rk::cloud::detail::power_on_type() != 11) return;
  if (rk_get_rokan_param()->RemoteControl != 1) return;
  // exchange returns the previous value, so only the first caller passes, even with several
  // threads. It comes after the other two checks so that a call they reject does not use up the
  // single count.
  if (g_keep_alive_error_added.exchange(true)) return;
  RkStatistics* s = rk_get_rokan_statistics();
  // A count of 2 becomes 3, and 3 stays 3; the save flag is raised in both cases.
  if (s->KeepAliveErrorNum < 3) ++s->KeepAliveErrorNum;
  rk_set_static_save_flag();
  RK_LOGI("KeepAliveError:%d\n", s->KeepAliveErrorNum);
}

void rokan_general_mqtt_keep_alive_error_clear() {
  // An error counted in this run must survive a later success, so the reset applies only to counts
  // carried over from before.
  if (g_keep_alive_error_added) return;
  rk_get_rokan_statistics()->KeepAliveErrorNum = 0;
  rk_set_static_save_flag();
  RK_LOGI("KeepAliveError clear\n");
}

int rk_get_mqtt_status() { return g_mqtt_status; }

namespace rk::cloud::detail {

// Restores the starting values, so the keep-alive error can be counted again within the same
// process.
void reset_actions_for_tests() {
  g_mqtt_status = 0;
  g_keep_alive_error_added = false;
}

}  // namespace rk::cloud::detail
