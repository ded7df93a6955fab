// What the upgrade flows get from trailcam-mqtt: its status words, the card state, the
// power-off paths and the companion indications.
#include "rk_upgrade_wiring.h"

#include "rk_app_status.h"
#include "rk_files.h"
#include "rk_log.h"
#include "rk_mcu_poweroff.h"
#include "rk_mcu_sources.h"
#include "rk_mcu_types.h"
#include "rk_power_timers.h"
#include "rk_recorder_link.h"
#include "rk_request_flags.h"
#include "rk_send_loop.h"
#include "rk_status_registry.h"
#include "rk_upgrade_env.h"

void rk_upgrade_wiring_install() {
  rk::upgrade::UpgradeEnv e;
  e.battery_percent = [] { return rk_get_power_percent(); };
  e.set_upgrade_status = [](int s) { rk_set_upgrade_status(s); };
  e.get_upgrade_status = [] { return rk_get_upgrade_status(); };
  e.set_update_status = [](int s) { rk_set_companion_update_status(s); };
  e.sd_status = [] { return rk_get_sd_status(); };
  e.sd_mounted = [] { return rk_sd_has_mounted() == 1; };
  e.clear_auto_poweroff = [] { rk_clear_poweroff_time(); };
  e.set_modem_need_reboot = [] { rk_set_net_4g_need_reboot_flag(1); };
  e.run_pending_sms = [] { rk_excute_sms_command(); };
  e.set_network_search_step = [](int step) { rk_set_net_search_step(step); };
  e.request_poweroff = [] { rk_send_poweroff_msg(); };
  e.power_off_now = [](int type) {
    rk_set_poweroff_type(static_cast<unsigned>(type));
    rk::platform::sync_all();
    rk_mcu_poweroff_para_set(type, static_cast<unsigned>(rk_get_net_search_step()));
  };
  // The cloud's update threads decide before they call; the console asks for it outright.
  e.fw_update_due = nullptr;
  e.module_update_due = nullptr;
  e.module_usb_boot = [] {
    RK_LOGW("[upgrade] the module's USB download mode switch is not part of this board support\n");
    return -1;
  };
  rk::upgrade::install_env(std::move(e));
}
