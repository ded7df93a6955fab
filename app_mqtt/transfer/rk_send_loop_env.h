// What the network search, the file send and the power-off request need from the rest of
// the program: the modem's dialogues, the MCU, the status registry, the recorder, the
// cloud side and the uploads. The program installs them at start (one place wires them);
// a missing one is logged by name and answers "failed" or "not there", never a made-up
// success, so the flows still end and still release the threads waiting on them.
#pragma once

#include <functional>
#include <string>

#include "rk_clock.h"

namespace rk::transfer {

struct SendLoopEnv {
  // ---- registry
  std::function<int()> poweron_type;
  std::function<void(int)> set_4g_status;          // rk_set_4g_status
  std::function<void(int)> set_companion_4g;       // rk_qd480_set_4g_status
  std::function<void(int)> set_companion_signal;   // rk_qd480_set_signal_status
  std::function<void(int)> set_media_status;
  std::function<void()> set_connect_timeout;       // 4G-connect-timeout flag
  std::function<void()> clear_poweroff_timer;      // auto power-off counter to 0
  std::function<void()> net_reg_finish_signal;
  std::function<int()> net_reg_finish_wait;        // 0 signalled, -1 bound passed
  std::function<int()> thumb_wait;                 // 0 done (or none expected), -1 bound passed
  std::function<void()> stamp_tty_open;
  std::function<void()> stamp_registered;
  std::function<int()> sd_status;                  // rk_get_sd_status
  std::function<int()> sim_card_present;           // simInsert: 1 when a SIM is assumed
  std::function<int()> low_battery_check;          // rk_low_battery_check(0): 1 too low
  std::function<int()> battery_percent;
  std::function<void()> card_error_check;          // rk_card_error_check
  std::function<int()> lower_level_power;          // battery at or below 20 %
  std::function<int()> low_power_alarm_sent;
  std::function<void(int)> set_low_power_alarm_sent;
  std::function<int()> card_error;                 // card error flag
  std::function<void(int)> set_poweroff_type;
  std::function<void()> light_led;                 // set-up mode: the user sees the result

  // ---- the modem
  std::function<void()> close_channel;
  std::function<int()> open_channel;               // rk_ttyfd_init_tryother: descriptor or < 0
  std::function<int()> sim_insert_status;          // rk_sim_card_insert_status_get
  std::function<void(int)> set_sim_insert_status;
  std::function<std::string()> module_name;        // "EG915GEU", ...
  std::function<int()> module_info_get;
  std::function<int()> wait_sim_card;
  std::function<int()> rplmn_clean;
  std::function<int(int)> csim_sleep_set;
  std::function<int()> rf_reset;                   // RF parameter reset (rk_4g_freq_clean)
  std::function<int()> module_reset;
  std::function<int()> debug_log_control;          // rk_4g_module_qlog_config
  std::function<int()> start_qlog;                 // module log collector
  std::function<int()> sim_complete_init;          // rk_4g_module_complete_init
  std::function<int()> query_iccid;
  std::function<int()> full_register;              // rk_4g_sim_register_net
  std::function<int()> quick_register;             // rk_4g_module_part_init
  std::function<int()> net_generation;
  std::function<int()> usb_net_init;
  // Network time: 0 with the UTC time and the zone in hours; NTP gives UTC only.
  std::function<int(rk::platform::CivilTime&, int&)> net_time;
  std::function<int(rk::platform::CivilTime&)> ntp_time;
  std::function<int(const rk::platform::CivilTime&)> set_system_time;  // UTC
  std::function<void()> sync_mcu_time;             // rk_set_sync_mcu_time_flag(1)
  std::function<int()> antenna_signal_get;
  std::function<int()> signal_status;              // 3 strong, 2 weak (Part of registration)
  std::function<int()> read_imei;
  std::function<int()> read_module_subversion;
  std::function<int()> sim_ota_check;
  std::function<int()> mcu_module_poweron;
  std::function<int(int)> mcu_watchdog_set;
  std::function<std::string()> summary;            // ICCID, signal, versions, APN for the log
  // The modem's view of the parameters back into the block (changed fields only).
  std::function<void()> modem_params_store;

  // ---- MCU and recorder
  std::function<int()> mcu_mode_key;               // key value of register 4
  std::function<int()> key_short_press;            // rk_key_sync_short_press
  std::function<void()> sync_fs;

  // ---- cloud (the MQTT side is a later subsystem; its call sites log and answer "none")
  std::function<int()> cloud_source_init;          // app_aws_rokan_source_init
  std::function<void(int)> notify_app_state;       // rokan_general_mqtt_notify_state_to_app
  std::function<int()> mqtt_daily_report;          // app_aws_rokan_daily_report
  std::function<int()> mqtt_read;                  // rk_mqtt_read; 6 = read again after 30 s
  std::function<int()> mqtt_handle_flag;           // an MQTT read is due
  std::function<bool()> send_pic_request;          // rk_send_pic
  std::function<bool()> need_batch_send;           // rk_need_batch_send
  std::function<void()> clear_batch_send;
  std::function<bool()> sd_format_pending;
  std::function<void()> excute_sms_command;        // pending remote commands
  std::function<void()> set_reset_report_mark;
  std::function<void()> keepalive_error;           // a keep-alive error to count

  // ---- uploads and reports (unset: the program's own flows)
  std::function<int()> thumb_send;                 // rk_http_thumb_pic_send
  std::function<int()> batch_send;                 // rk_http_batch_pic_send
  std::function<int()> https_daily_report;         // rk_daily_report_https_post

  // ---- power
  std::function<void()> request_poweroff;          // rk_send_poweroff_msg
  // Steps of the power-off request.
  std::function<void()> battery_pre_voltage_set;
  std::function<void()> media_housekeeping;        // rk_media_emmc_loop
  std::function<void()> log_size_check;            // rk_sd_log_loop_check
  std::function<void()> save_all;                  // parameters and statistics
  std::function<int()> modem_deinit;               // rk_4g_deinit
  std::function<void()> stop_qlog;                 // the collector this program started, by its id
  std::function<void()> notify_recorder_poweroff;  // notice 16
  std::function<int()> poweroff_type;
  std::function<int()> net_search_step;
  std::function<int(int, unsigned)> mcu_poweroff;  // rk_mcu_poweroff_para_set
};

SendLoopEnv& loop_env();
// Replaces every member (tests give each case a fresh set).
void install_loop_env(SendLoopEnv e);

}  // namespace rk::transfer
