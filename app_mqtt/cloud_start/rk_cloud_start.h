// The cloud start of a wake-up, application side: the identity record from the parameter
// block, the module and the provisioning file, the SDK start record, the page-cache thread,
// the start-up watchdog (a cloud start that hangs must not keep the camera awake), and the
// system table the SDK runs on (clock, sleep, log, reboot through the platform seams).
//
// The endpoint comes from the provisioning file "/misc/provision.conf":
//   aws_endpoint = <ATS data endpoint host>     (required for the cloud to start)
//   aws_port = 8883
//   aws_verify_name = <name on the server certificate, when it is not the host>
//   cloud_keep_alive_s = 40                     (bench setting: keep-alive report period)
#pragma once

#include <functional>
#include <string>

namespace rk::cloud {

struct CloudStartHooks {
  std::function<std::string()> module_imei;   // read from the module (empty on failure)
  std::function<std::string()> module_iccid;  // read from the module (empty on failure)
  std::function<void()> request_poweroff;     // rk_send_poweroff_msg
};
void set_cloud_start_hooks(CloudStartHooks hooks);

// Provisioning keys of the cloud.
inline constexpr const char* kEndpointKey = "aws_endpoint";
inline constexpr const char* kPortKey = "aws_port";
inline constexpr const char* kVerifyNameKey = "aws_verify_name";
inline constexpr const char* kKeepAliveKey = "cloud_keep_alive_s";

// Seconds the start-up watchdog allows; the files that hold or fail it at once.
inline constexpr int kStartWatchdogSeconds = 90;
inline constexpr const char* kDebugHoldFile = "/tmp/debug_mqtt_init";
inline constexpr const char* kDebugFailFile = "/tmp/debug_mqtt_init_fail";

// 1 once the SDK start has returned.
int sdk_ready();
// The start-up watchdog's body (the thread runs it): returns when the SDK is ready or the
// time is up (then the time-out is recorded and power-off requested).
void run_start_watchdog();
// Forgets the run state (tests).
void reset_cloud_start_for_tests();

}  // namespace rk::cloud

// Once per process; a second call only logs. 0.
int app_aws_rokan_source_init();
int app_aws_rokan_source_start();
// Fills the identity record and hands it to the SDK; the SDK's result.
int load_device_auth(int unused);
// The daily report over the cloud session: 0 queued, -1 not sent.
int app_aws_rokan_daily_report();
int rokan_daily_report_mqtt_sync();
// Registers the SDK's system table. 0.
int rk_cloud_register_sys_table();
// The MQTT path inside the LTE module is not part of this build: logs and returns
// ROKAN_MODULE_PATH_ABSENT.
inline constexpr int ROKAN_MODULE_PATH_ABSENT = -8;
int rokan_mqtt_through_4g_init();
