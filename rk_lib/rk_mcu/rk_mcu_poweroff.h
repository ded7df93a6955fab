// The power-off parameter set: the registers that tell the MCU, just before it cuts the
// power, when and why to wake the camera next. The register list is a pure function of the
// settings, the statistics, the run's status values and the clock; the senders add the log
// copies, the card unmount and the retry.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rk_clock.h"
#include "rk_mcu_frame.h"
#include "rk_mcu_ops.h"
#include "rk_mcu_port.h"

namespace rk::mcu {

struct HmsTime {
  uint8_t hours = 0;
  uint8_t minutes = 0;
  uint8_t seconds = 0;
};

struct WorkTime {
  bool on = false;
  uint8_t day_mask = 0;  // trailcam-http only (trailcam-mqtt always sends 127)
  uint8_t start_hour = 0;
  uint8_t start_minute = 0;
  uint8_t end_hour = 0;
  uint8_t end_minute = 0;
};

// ---------------------------------------------------------------- trailcam-mqtt

// The camera settings the set reads (parameter block).
struct PowerOffSettings {
  bool pir_switch = false;
  bool timelapse_switch = false;
  HmsTime timelapse;
  bool pir_delay_switch = false;
  HmsTime pir_delay;
  WorkTime work_time[2];
  uint8_t daily_report_hour = 0;  // DR Time 1
  uint8_t daily_report_minute = 0;
  uint8_t daily_report_debug_mins = 0;
  uint8_t send_mode = 0;
  uint8_t remote_control = 0;
  uint8_t batch_hour = 0;  // BT Time 1
  uint8_t batch_minute = 0;
  int pir_sensitivity = 0;
  bool gprs_flag = false;
  uint8_t cam_mode = 0;
  uint8_t flash_led = 0;
  uint8_t sd_loop = 0;
  bool debug_mode = false;
};

// The statistics the set reads.
struct PowerOffStatistics {
  bool daily_report_again = false;  // the last daily report failed
  int keep_alive_error = 0;
};

// Status values of this run.
struct PowerOffState {
  unsigned poweroff_type = 0;
  unsigned net_search_step = 0;
  unsigned poweron_type = 0;
  int sim_status = 0;  // 1: SIM present
  bool sync_mcu_time = false;
  int sd_status = 0;  // 0 absent, 1 mounted, 2 full, 3 error (4, 5 not yet known)
  bool soft_upgrade = false;
  bool module_needs_restart = false;  // the modem asked for an LTE module restart
  bool connection_timeout = false;    // the modem reported a connection time-out
  int mcu_mode = 0;                   // register 4 mode bits as read at start
};

struct PowerOffPlan {
  std::vector<RegValue> pairs;
  std::vector<std::string> notes;  // log lines the decisions produce, in order
  PirMapping pir;                  // the mapped PIR values (written back to the parameters)
};

PowerOffPlan build_poweroff_plan(const PowerOffSettings& settings, const PowerOffStatistics& stats,
                                 const PowerOffState& state, const std::optional<rk::platform::CivilTime>& now);

// What the run's other components provide to the sender. Unset providers give defaults.
struct PowerOffContext {
  int sim_status = 0;
  bool sync_mcu_time = false;
  int sd_status = 0;
  bool module_needs_restart = false;
  bool connection_timeout = false;
  std::string apn;
};

struct PowerOffProviders {
  std::function<PowerOffSettings()> settings;
  std::function<PowerOffStatistics()> statistics;
  std::function<PowerOffContext()> context;
  std::function<void(const PirMapping&)> store_pir_mapping;
};
void set_poweroff_providers(PowerOffProviders providers);
PowerOffProviders poweroff_providers();

inline constexpr const char* kCardMount = "/sdcard/mmcblk0p1/";
inline constexpr const char* kCardProbe = "/sdcard/mmcblk0p1/DCIM/THUMB/SMALL/";
inline constexpr int kUnmountTries = 50;

// Unmounts the card through the board's umount, every 200 ms while it is still visible, at
// most 50 times; returns the tries left.
int unmount_card_for_poweroff();

// The whole power-off of trailcam-mqtt; returns 0 (the MCU cuts the power after the commit).
int poweroff_para_set(RegisterPort& port, unsigned poweroff_type, unsigned net_search_step,
                      const PowerOffProviders& providers);

// ---------------------------------------------------------------- trailcam-http

struct HttpPowerOffInputs {
  unsigned poweroff_type = 0;
  uint8_t functions = 0;         // register 15
  bool gps_reset_mode = false;   // GPSEnterResetModeFlag: 19 and 20, else 19 only
  uint8_t gps_antenna = 0;       // 19
  uint8_t gps_power = 0;         // 20
  uint8_t module_control = 0;    // 21 (PIR level and module bits)
  int gprs_mode = 0;             // 51 is not written in mode 1
  uint8_t module_setting = 0;    // 51
  uint8_t digit_pir_level = 0;   // 22
  uint8_t digit_pir_pulses = 0;  // 23
  bool card_error = false;
  bool bat_volt_by_percent20 = false;
  uint8_t battery_20_percent = 0;  // 29 when the option is on
  HmsTime timelapse;  // all 0 is sent as 5 s
  HmsTime pir_delay;
  HmsTime gps_retry;  // 38..40
  uint8_t daily_report_hour = 0;
  uint8_t daily_report_minute = 0;
  uint8_t batch_hour = 0;
  uint8_t batch_minute = 0;
  WorkTime work_time[2];
};

std::vector<RegValue> build_http_poweroff_list(const HttpPowerOffInputs& in);
// Writes the list one register at a time ("Reg_Data" log lines); 0 or -1 at the first failure.
int http_poweroff_send(RegisterPort& port, const HttpPowerOffInputs& in);

}  // namespace rk::mcu

// trailcam-mqtt: the power-off set with the process's link and providers.
int rk_mcu_poweroff_para_set(int poweroffType, unsigned netSearchStep);
