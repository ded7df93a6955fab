// The network work of one wake-up of trailcam-http: per power-on type a table of steps
// (open the module's AT port, initialise, register, bring up the USB network, send the
// thumbnails, pending server work) and the code the task ends with when a step fails.
// The modem, the FTP client and the device service are reached through NetOps, so the
// flow is tested with fakes and wired to the real components in one place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rk_file_list.h"
#include "rk_http_common.h"
#include "rk_param_layout.h"

namespace rk::http {

// Result codes of the network flow.
inline constexpr int kNetOk = kRkNetOk;
inline constexpr int kNetGpsFailed = kRkNetGpsFailed;
inline constexpr int kNetServerFailed = kRkNetServerFailed;
inline constexpr int kNetModuleFailed = kRkNetModuleFailed;
inline constexpr int kNetPortFailed = kRkNetPortFailed;

struct NetOps {
  // Modem layer.
  std::function<int(const std::string& board_dev)> port_open;  // 0 on success
  std::function<int(RkNetTask&)> module_info, complete_init, part_init, sim_register, sim_test;
  std::function<int(RkNetTask&)> usb_net_cfg, qsclk, check_network;
  std::function<int(RkNetTask&)> usb_net_up;  // address up: 0
  std::function<void(int)> modem_status_set;
  std::function<void()> module_power_cycle;  // MCU register 5 = 0 (module power)
  // Services of other components (device service, GPS): named hooks until they exist.
  std::function<int(RkNetTask&)> gps_map_update, gps_info, gps_antitheft;
  std::function<int(RkNetTask&)> server_work;          // pending server work
  std::function<int(RkNetTask&)> disconnection_notice;
  std::function<int(RkNetTask&)> camera_about;
  // The over-the-air update the device service asked for (one per wake-up); 0 when none.
  std::function<int(RkNetTask&)> ota_update;
  // Device service: log-in before the uploads, the report of what was sent (and the sync the
  // service asked for), the files it requested, and its commands (card format, reset, sync).
  std::function<int(RkNetTask&)> service_login, service_report, subscription_send, service_commands;
  // Whether a log-in answer was taken in this power cycle (the command flags are known).
  std::function<bool()> service_logged_in;
  // Sets the system clock and the MCU clock from the service time of the log-in, when one
  // was received (interactive starts whose network work failed keep the service's time).
  std::function<void()> service_clock;
  // The camera-mode LED after an interactive send: quick red flash on failure, else the
  // state it had before.
  std::function<void(int result)> cammode_led_after_send;
  std::function<void()> report_clear;
  std::function<void(const FileEntry&)> report_sent;
  // Media FTP: init with the configuration, then one upload. libcurl's result (0 ok).
  std::function<int(const std::string& remote, const std::string& local_board_path)> ftp_upload;
  // LEDs of the registration (interactive starts).
  std::function<void()> net_led_start;
  std::function<void(int)> net_led_stop;
};

NetOps& net_ops();

// One step of a power-on type's table.
struct NetStep {
  const char* name;
  int (*run)(RkNetTask&);
  int fail_code;  // kOwnCode: the step's own result
};
inline constexpr int kOwnCode = -0x7fff;
// Special result of a step: the table ends here with success.
inline constexpr int kStepStop = -0x7ffe;

const std::vector<NetStep>& net_steps_for(int poweron_type);
// Runs a table; the first failing step's code (or its own result) ends it.
int run_net_steps(const std::vector<NetStep>& steps, RkNetTask& task);

// Entries of the file list that the wake-up sends, in order, for a power-on type and
// capture mode (the choice by CamMode and Multishot, always inside the list).
std::vector<size_t> entries_to_send(int poweron_type, int cam_mode, int multishot, size_t count);

// Source picture of a thumbnail entry ("/mnt/mmc/DCIM/<dir>QPCAM/GHRE<file>"); empty when the
// entry's name does not have the recorder's shape.
std::string thumb_source_for(const std::string& entry_name);

// Zeroes the day's counter when the stored date is not today's (and stores today's date).
void daily_counter_roll(RkHttpStatistics& stats, int year, int month, int day);

}  // namespace rk::http

int app_Register_Net_startup_mode(RkNetTask* task);
int app_ttyusb_IsOpen();
// The module trace on the card when QlogSwitch is on; 0 or -1.
int app_Qlog_procress();
int rk_usb_net_init(RkNetTask* task);
int rk_thumb_file_creat();
int app_file_thumbsend(RkNetTask* task);
int app_file_upload(const rk::http::FileEntry& entry);
int app_file_transfer(RkNetTask* task);
int app_server_excute_cmd(RkNetTask* task);
void rk_net_task_init(RkNetTask* task);
// Forgets the once-per-power-cycle results (tests).
void rk_net_flow_reset_for_tests();
