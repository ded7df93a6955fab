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

// What the device-service requests say about this camera.
rk::acm::DeviceFacts device_facts() {
  rk::acm::DeviceFacts f;
  f.rkVersion = startup_hooks().version();
  RtosData d;
  if (rk_sys_rtosdata_get(&d) >= 0) {
    f.mcuVersion = std::to_string(d.mcu_version >> 8) + "." + std::to_string(d.mcu_version & 0xFF) + "." +
                   std::to_string(d.mcu_subversion);
    f.battery = d.battery_percent;
  }
  RkSdInfo sd{};
  if (rk_sd_info_get(&sd) == 0 && sd.status == 0) {
    f.sdCapacityMb = sd.totalMb;
    f.sdFreeMb = sd.freeMb;
  }
  if (RkHttpStatistics* s = rk_get_http_statistics()) f.sdPic = s->StoredMediaCnt;
  int level = 0;
  if (rk_4G_signal_level_get(rk_4G_net_generation_get(), rk_4G_signal_get(), &level) == 0) f.signalLevel = level;
  f.loginType = app_state().poweron_type.load();
  return f;
}

// The flags the message loop and the ring path read, from the service's answer record.
void mirror_service_commands() {
  const RkAcmLoginResponse* a = rk_get_login_reponse();
  app_state().ota_command = a->otaCommand;
  app_state().service_get_pic = a->getPic;
}

// The object store's settings of the log-in answer, kept in the statistics block.
void keep_upload_settings(RkNetTask& t) {
  const RkAcmLoginResponse* a = rk_get_login_reponse();
  if (t.statisticsParam == nullptr || a->name[0] == '\0') return;
  rk_upload_settings_store(t.statisticsParam, a->name, a->passwd, a->port, a->url);
}

bool service_configured(const RkNetTask& t) {
  return (t.statisticsParam != nullptr && t.statisticsParam->WebIP[0] != '\0') || rk_acm_session_get()->acmIp[0] != '\0';
}

void wire_device_service(NetOps& ops) {
  rk::acm::set_device_facts_source(device_facts);
  rk::storage::set_upload_type_source(rk_data_transfer_mode_get);
  rk::acm::ServiceHooks& h = rk::acm::service_hooks();
  h.service_time = [](const RkHttpTime& t) {
    rk::platform::CivilTime c;
    c.year = t.Year;
    c.month = t.Month;
    c.day = t.Day;
    c.hour = t.Hour;
    c.minute = t.Min;
    c.second = t.Sec;
    rk::platform::clock().set_wall_time({rk::platform::from_civil_utc(c), 0});
    rk_sys_rtoscmd_clock(c.year, c.month, c.day, c.hour, c.minute, c.second);
  };
  h.upload = [](const std::string& remote, const std::string& path) {
    return net_ops().ftp_upload ? net_ops().ftp_upload(remote, path) : -1;
  };
  h.format_card = [] { rk_cardv_fifo_write("format"); };
  h.sd_state = [] { return rk_sd_status_get(); };
  h.reset_all_params = [] { return rk_all_param_reset(); };
  h.save_params = [] { return rk_customer_param_save(rk_get_http_param()); };
  h.poweroff = [](int type) { rk_post_to_app(CMD_POWEROFF, type); };

  ops.service_login = [](RkNetTask& t) {
    if (!service_configured(t)) {
      RK_FILE_LOGI("device service not configured; no log-in\n");
      return 0;
    }
    const int rc = rk_acm_login(&t);
    mirror_service_commands();
    if (rc == 0) keep_upload_settings(t);
    return rc;
  };
  ops.service_report = [](RkNetTask& t) {
    const int rc = rk_acm_report_and_sync(&t);
    mirror_service_commands();
    return rc;
  };
  ops.subscription_send = [](RkNetTask& t) {
    return rk_get_sub_report_file_attr()->count == 0 ? 0 : app_file_subscrible_execute(&t);
  };
  ops.service_commands = [](RkNetTask& t) { return rk_acm_service_commands(&t); };
  ops.report_clear = [] { rk_acm_report_clear(); };
  ops.report_sent = [](const FileEntry& e) { rk_acm_report_add(e.type, e.name.c_str(), e.value, 0); };
  ops.disconnection_notice = [](RkNetTask& t) { return rk_acm_disconnection_notice(&t); };
}

}  // namespace

void wire_program() {
  set_usb_insert_query([] { return rk_usb_IsInsert() == 1; });

  NetOps& ops = net_ops();
  ops.module_power_cycle = [] { rk_commu_set_mcu(5, 0); };
  ops.gps_map_update = [](RkNetTask& t) { return app_gps_map_update(&t); };
  ops.gps_info = [](RkNetTask& t) { return app_gps_info_get(&t); };
  ops.gps_antitheft = [](RkNetTask& t) { return rk::gps::anti_theft(&t, app_state().poweron_type.load()); };
  ops.camera_about = [](RkNetTask&) { return 0; };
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
