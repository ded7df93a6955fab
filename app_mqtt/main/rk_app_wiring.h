// One place connects the components of trailcam-mqtt: the recorder link's hooks, the
// media-transfer and send-loop environments, the modem's host, the HTTPS client's
// providers and keep-going flag, the log's info-dump providers and the board's measurement
// source. Start-up calls rk_app_wiring_install() before the first of them runs.
#pragma once

#include <memory>

#include "rk_modem_context.h"

namespace rk::app {

// The modem's view of the program: work stops when a PC takes the USB, power-off is
// decided or the companion unit is updated; module resets go through the MCU.
class AppModemHost : public rk::modem::ModemHost {
 public:
  bool work_allowed() override;
  bool abandon_modem() override;
  int mcu_module_reset() override;
  void mcu_watchdog_set(int value) override;
  void mcu_powerkey_time_set(int value) override;
  void sim_status_set(int status) override;
  void netsearch_step_set(int step) override;
  void pdp_flag_set(int value) override;
  void usb_status_set(int value) override;
  int power_on_type() override;
  void params_changed() override;
  void refresh_settings(rk::modem::ModemParams& params) override;
  bool clear_position() override;
  void stats_changed() override;
  void keepalive_result(bool ok) override;
};

// The pure rule of rk_app_while_flag.
bool modem_work_allowed(int usb_status, int poweroff_flag, int companion_update_status);

}  // namespace rk::app

void rk_app_wiring_install();
// The thumbnail hand-over: the conversion thread of this wake-up signals, the send thread
// waits (only when a conversion was started, and never longer than its bound).
void rk_thumb_cond_signal();
int rk_thumb_cond_wait();
// Starts this wake-up's thumbnail conversion (the recorder link's "build small thumbnails").
void rk_app_build_small_thumbnails();
// Stops the module log collector this program started, by its process id.
void rk_app_stop_qlog();
