// The cloud message protocol: JSON commands in on "ka7-<IMEI>/command", everything out on
// "ZP_ka7". Incoming commands are matched on their exact "command_type", queued and handled
// one at a time by the receive worker; every outgoing message is queued and published by
// the send worker. Each message the camera builds carries "imei", "iccid", "model" and the
// per-process counter "msg_id" (1 for the first message of a wake-up).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

using rokan_mqtt_send_cb = int (*)(const char* payload, int length);

inline constexpr const char* ROKAN_MODEL = "ka7";
// Longest message printed and published.
inline constexpr size_t ROKAN_MQTT_MESSAGE_MAX = 2048;

struct RokanAwsMqttCtrl {
  int inited;
  int32_t msg_id;
  rokan_mqtt_send_cb send_cb;
  std::mutex lock;          // over the message counter
  void* topic_callbacks[4]; // per-topic receive callbacks: unused in this program
};
extern RokanAwsMqttCtrl g_RokanAwsMqttCtrl;

// Starts the protocol layer and its two workers (once per process).
// 0; -2 already started; -4 NULL callback; -1 a worker could not be started.
int rokan_aws_mqtt_command_init(rokan_mqtt_send_cb send_callback);
// Stops both workers and forgets everything (tests; the program never stops them).
void rokan_aws_mqtt_command_deinit();

// Every PUBLISH on the command topic. 0 accepted or ignored, -1 NULL payload, -2 not
// JSON, -3 no "command_type". The payload need not be NUL-terminated.
int rokan_aws_command_recv_for_parse(const char* payload, int length, int flag);

// Queues a message for the send worker: 0, -1 NULL argument, -2 worker not running, or
// the queue's code.
int rokan_publich_aws_mqtt_msg(const char* topic, const char* payload, int length);
int rokan_aws_mqtt_message_send(const char* payload, int length);
int aws_mqtt_message_send_callback_register(rokan_mqtt_send_cb callback);

// The next "msg_id".
int32_t get_request_session_id();

int rokan_aws_mqtt_dev_basic_info_report(int flag);
int rokan_aws_mqtt_keep_alive_info_report();

// Handlers of the command table: the whole command payload in, 0 or a negative code.
int rokan_aws_mqtt_set_attr_cb(const char* payload, int length, int flag);
int rokan_aws_mqtt_video_hd_request_cb(const char* payload, int length, int flag);
int rokan_aws_mqtt_module_update_cb(const char* payload, int length, int flag);
int rokan_aws_mqtt_fw_update_cb(const char* payload, int length, int flag);
int rokan_aws_mqtt_delay_shutdown_cb(const char* payload, int length, int flag);
int rokan_aws_mqtt_get_pic_cb(const char* payload, int length, int flag);
int rokan_aws_mqtt_get_video_cb(const char* payload, int length, int flag);
int rokan_aws_mqtt_format_sdcard_cb(const char* payload, int length, int flag);
int rokan_aws_mqtt_reset_to_factory_cb(const char* payload, int length, int flag);
int rokan_aws_mqtt_reboot_camera_cb(const char* payload, int length, int flag);
int rokan_aws_mqtt_request_error_cb(const char* payload, int length, int flag);
int rokan_aws_mqtt_request_ok_cb(const char* payload, int length, int flag);
int rokan_aws_mqtt_daily_report_cb(const char* payload, int length, int flag);
int rokan_aws_mqtt_gps_search_cb(const char* payload, int length, int flag);
int rokan_aws_mqtt_set_password_cb(const char* payload, int length, int flag);

// Answer builders (queue the answer; 0 or -1).
int rokan_aws_mqtt_dev_set_attr_response();
int rokan_aws_mqtt_dev_set_attr_error_response(const char* error_message);
int rokan_aws_mqtt_dev_video_hd_request_response();
int rokan_aws_mqtt_dev_module_update_response();
int rokan_aws_mqtt_dev_fw_update_response();
int rokan_aws_mqtt_dev_delay_shutdown_response();
int rokan_aws_mqtt_dev_get_pic_response();
int rokan_aws_mqtt_dev_get_video_response();
int rokan_aws_mqtt_dev_format_sdcard_response();
int rokan_aws_mqtt_dev_reset_to_factory_response();
int rokan_aws_mqtt_dev_reboot_camera_response();
int rokan_aws_mqtt_dev_daily_report_response();
int rokan_aws_mqtt_dev_gps_search_response();
int rokan_aws_mqtt_dev_set_password_response();

// Diagnostics and tests: commands dropped as repeats of one already taken.
uint32_t rokan_aws_mqtt_duplicates_dropped();
