// What the modem dialogues read and write outside the AT port: the host (MCU, status
// registry, power-off state), the camera parameters they use, and the modem's own
// process-wide state. The host is an interface so the dialogues run in tests without the
// MCU link or the parameter block; the program's start-up installs the real one.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rk_at_parse.h"
#include "rk_runner.h"

namespace rk::modem {

struct ModemParams;

class ModemHost {
 public:
  virtual ~ModemHost() = default;
  // rk_app_while_flag: false once a PC takes the USB port, power-off is requested or the
  // companion unit is being updated.
  virtual bool work_allowed() { return true; }
  // rk_disconnect_4g_module: true when the modem must be abandoned at once.
  virtual bool abandon_modem() { return false; }
  virtual int mcu_module_reset() { return -1; }
  virtual void mcu_watchdog_set(int /*value*/) {}
  virtual void mcu_powerkey_time_set(int /*value*/) {}
  virtual void sim_status_set(int /*status*/) {}
  virtual void netsearch_step_set(int /*step*/) {}
  virtual void pdp_flag_set(int /*value*/) {}
  virtual void usb_status_set(int /*value*/) {}
  virtual int power_on_type() { return 0; }
  // The parameter block changed and must be saved (its save flag).
  virtual void params_changed() {}
  // Copies the live send settings (SendMode, RemoteControl) into the modem's parameters just
  // before they decide something: the command pipe and the cloud change them during a run.
  virtual void refresh_settings(ModemParams& /*params*/) {}
  // Clears the stored position of the camera parameters; true when there was one.
  virtual bool clear_position() { return false; }
  virtual void stats_changed() {}
  // The MQTT client of the module itself, started before sleep in instant mode.
  virtual int module_mqtt_start() { return -1; }
  virtual void keepalive_result(bool /*ok*/) {}
};

// The fields of the camera parameters the modem reads and writes. The parameter block
// mirrors them into its own layout.
struct ModemParams {
  std::string imei;               // 15 digits
  std::string module_version;     // model revision text ("ATI")
  std::string module_subversion;  // compact firmware version
  std::string iccid;
  std::string operator_code;      // MCC + first two MNC digits
  std::string apn, apn_user, apn_password;
  bool qlog_switch = false;
  bool at_trace = false;   // DebugMode
  bool security = false;   // rk_is_security
  int verizon_priority = 0;
  int remote_control = 0;  // 0 daily, 1 instant, 2 hybrid
  int send_mode = 0;
  int time_zone = 0;
  int sim_ota_count = 0;
  bool rplmn_cleaned = false;
  int daily_report_hour = -1, daily_report_minute = -1;
  int daily_report_work_hour = -1, daily_report_work_minute = -1;
  std::array<std::string, 2> ntp_servers{"pool.ntp.org", "time.google.com"};
};

// Process-wide modem state of one run.
struct ModemState {
  // Single words read by other threads (indicators, cloud messages, send flows).
  std::atomic<int> net_generation{0};  // 4, 3 or 2
  std::atomic<int> sim_signal{0};
  std::atomic<int> netsearch_step{0};
  std::atomic<int> sim_insert_status{1};
  std::atomic<int> sim_status{-1};
  std::atomic<int> imsi_polling{1};    // gImsiPolling
  std::mutex mu;                       // the texts and the mark time
  std::string operator_name;           // at most 19 characters
  std::string operator_band;           // at most 255 characters
  int64_t mark_time = 0;
  std::array<std::string, 5> seen_operators{};  // strCIMI
  int seen_operator_count = 0;            // CIMIcount
  // Once-per-run flags of the USB data path, valid for the module reset count they were
  // set at (-1: not set).
  int usb_net_done_at = -1;
  int eg915_if_started_at = -1;
  std::optional<rk::platform::BackgroundProcess> connection_manager;
  std::optional<rk::platform::BackgroundProcess> qlog_collector;
};

}  // namespace rk::modem
