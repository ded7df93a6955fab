// The one place where trailcam-http's components meet: the flow's operations bound to the
// modem layer, the FTP client, the keys and LEDs and the MCU. Services that belong to
// other components not in this program yet (device service, GPS, OTA) are named
// hooks that log and return their failure code.
#include "rk_app_http_wiring.h"

#include "rk_4g_modem.h"
#include "rk_acm_service.h"
#include "rk_app_http.h"
#include "rk_cardv_fifo.h"
#include "rk_com_message.h"
#include "rk_app_state.h"
#include "rk_binding_qr.h"
#include "rk_board.h"
#include "rk_gps.h"
#include "rk_hal_gpio.h"
#include "rk_key_actions.h"
#include "rk_key_scan.h"
#include "rk_led.h"
#include "rk_log.h"
#include "rk_mcu_ops.h"
#include "rk_mcu_uart.h"
#include "rk_net_flow.h"
#include "rk_ota.h"
#include "rk_ota_mcu.h"
#include "rk_param.h"
#include "rk_qrcode.h"
#include "rk_rtos_data.h"
#include "rk_sdcard.h"
#include "rk_settings.h"
#include "rk_startup_hooks.h"
#include "rk_storage.h"
#include "rk_sys_poweroff.h"
#include "rk_watch.h"

namespace rk::http {
namespace {

int rtos_battery() {
  RtosData d;
  return rk_sys_rtosdata_get(&d) >= 0 ? d.battery_percent : 0;
}

}  // namespace

void wire_program() {
  set_usb_insert_query([] { return rk_usb_IsInsert() == 1; });

  NetOps& ops = net_ops();
  ops.module_power_cycle = [] { rk_commu_set_mcu(5, 0); };
  ops.gps_map_update = [](RkNetTask& t) { return app_gps_map_update(&t); };
  ops.gps_info = [](RkNetTask& t) { return app_gps_info_get(&t); };
  ops.gps_antitheft = [](RkNetTask& t) { return rk::gps::anti_theft(&t, app_state().poweron_type.load()); };
  ops.camera_about = [](RkNetTask&) { return rk_sys_camera_about(); };
  ops.net_led_start = [] { app_led_net_reg_start(); };
  ops.net_led_stop = [](int rc) { app_led_net_reg_stop(rc); };
  wire_modem_and_ftp(ops);
  wire_ota(ops);
  wire_device_service(ops);

  AppHandlers& h = app_handlers();
  h.key = [](const RkComMessage& m) { app_process_cmd_keyctrl(m); };
  h.led = [](int status, int group, int type) { rk_led_event_process(status, group, type); };
  h.sync_key_released = [] { return gpio_read_once(PIN_KEY_SYNC) != 0; };
  h.mcu_poweroff = [](int type, bool card_error) { return rk_sys_poweroff(type, card_error ? 1 : 0); };  // card_error: SD state 4
  h.log_dirs = [] { rk_log_dir_creat(); };
  h.first_mount_work = [] {
    // Settings carried across an application update, before anything else reads them.
    rk_upgrade_ota_param_recover();
    apply_card_parameter_file();
  };

  StartupHooks& s = startup_hooks();
  s.led_register = [] { app_led_group_register(); };
  s.led_pins = [] { app_led_pin_init(); };
  s.key_scanner = [] {
    rk_Key_ctrl_init();
    rk_Key_ctrl_Start();
  };
  s.usb_mode = [] { app_usb_mode_start(); };
  s.onkey_monitors = [] {
    app_pir_monitoring_start();
    if (!app_upgrade_restore_IsRun()) app_batmonitoring_start();
  };
  s.upgrade_restore = [] { app_upgrade_restore_start(); };
  s.version = [] { return std::string(rk_mcu_ver_string_get() ? "trailcam-http" : "trailcam-http"); };

  WatchHooks& w = watch_hooks();
  w.start_net_task = [] { app_RegisterNet_start(); };
  w.battery_percent = rtos_battery;
  w.rtos_word12 = [] {
    RtosData d;
    return rk_sys_rtosdata_get(&d) >= 0 ? d.word12 : 0u;
  };
  w.sd_state = [] { return rk_sd_status_get(); };

  // The bench console, its FIFO and the card's configuration file (rk_debug_wiring.cpp).
  wire_debug_console();

  KeyActionHooks& k = key_action_hooks();
  k.poweroff = [](int type) { app_system_poweroff(type); };
  k.battery_percent = rtos_battery;
  k.light_value = [] { return rk_mcu_luminance_get(); };
  k.show_qr = [] {
    char version[RK_FW_VERSION_SIZE + 1] = {};
    rk_get_rokan_version(version, RK_FW_VERSION_SIZE);
    app_show_binding_qr(version);
  };
  k.mcu_upgrade = [] { rk::ota::start_mcu_transfer(false); };
}

}  // namespace rk::http
