/*
 * Fills the hook structures of the recorder link, transfer code, send loop, cloud, HTTPS client
 * and log with small lambdas that lead to the program's status, modem and MCU calls. The lambdas
 * capture nothing, so each one reads the state at the moment it is called, not at installation.
 * rk_app_wiring_install runs the installers in order, with the recorder hooks before the cloud
 * because the remote-command layer replaces two of them. Data also flows back: the upload observer
 * collects records in a mutex-guarded list, which the log's 4G provider later copies. The
 * thumbnail functions at the end tie the send thread to the conversion started in this run.
 */
#include "rk_app_wiring.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "rk_app_status.h"
#include "rk_upgrade.h"
#include "rk_upgrade_ota.h"
#include "rk_upgrade_wiring.h"
#include "rk_board.h"
#include "rk_capture.h"
#include "rk_cloud_attrs.h"
#include "rk_cloud_sites.h"
#include "rk_curl_https_setting.h"
#include "rk_files.h"
#include "rk_flag_executor.h"
#include "rk_indicator_wiring.h"
#include "rk_indicators.h"
#include "rk_ipc.h"
#include "rk_log.h"
#include "rk_log_hooks.h"
#include "rk_log_info.h"
#include "rk_mcu_ops.h"
#include "rk_mcu_poweroff.h"
#include "rk_mcu_sources.h"
#include "rk_mcu_types.h"
#include "rk_mcu_uart.h"
#include "rk_modem.h"
#include "rk_modem_param_bridge.h"
#include "rk_module_mqtt.h"
#include "rk_request_flags.h"
#include "rk_param.h"
#include "rk_power_timers.h"
#include "rk_recorder_hooks.h"
#include "rk_recorder_link.h"
#include "rk_remote_wiring.h"
#include "rk_send_loop.h"
#include "rk_startup.h"
#include "rk_status_registry.h"
#include "rk_transfer.h"
#include "rk_update_threads.h"
#include "rokan_sdk_mgr.h"

namespace rk::app {

// Takes plain values so that the rule depends on no global state. Each input can veto alone, and
// only its one listed value does so: (0, 0, 0) and (1, 0, 0) allow work, while (2, 0, 0), (0, 1,
// 0) and (0, 0, 1) forbid it.
bool modem_work_allowed(int usb_status, int poweroff_flag, int companion_update_status) {
  return usb_status != 2 && poweroff_flag != 1 && companion_update_status != 1;
}

// Reads the three states afresh on every call, so a long modem procedure has to ask again between
// its steps to notice a change.
bool AppModemHost::work_allowed() {
  return modem_work_allowed(rk_get_usb_status(), rk_get_poweroff_flag(), rk_get_companion_update_status());
}
// Stricter than work_allowed about USB: status 1 still allows work there but already means abandon
// here. It also looks at the power-off type instead of the power-off flag, so the two answers can
// differ and are not interchangeable.
bool AppModemHost::abandon_modem() { return rk_get_usb_status() != 0 || rk_get_poweroff_type() != RK_POWEROFF_NOT; }
int AppModemHost::mcu_module_reset() { return rk_mcu_module_reset(1); }
void AppModemHost::mcu_watchdog_set(int value) { rk_mcu_watchdog_set(value); }
void AppModemHost::mcu_powerkey_time_set(int value) { rk_gprs_powerkey_time_set(value); }
void AppModemHost::sim_status_set(int status) { rk_set_sim_card_status_by_gpio(status); }
void AppModemHost::netsearch_step_set(int step) { rk_set_net_search_step(step); }
void AppModemHost::pdp_flag_set(int value) { rk_pdp_flg_set(value); }
void AppModemHost::usb_status_set(int value) { rk_set_usb_status(value); }
int AppModemHost::power_on_type() { return static_cast<int>(rk_get_poweron_type()); }
// Copies the modem's parameters into the shared parameter block. The save flag is raised only when
// params_to_block returns true, and nothing is written to flash here. Without a block the call
// does nothing.
void AppModemHost::params_changed() {
  if (gprkParam != nullptr && rk::modem::params_to_block(rk::modem::params(), *gprkParam)) rk_set_param_save_flag();
}
// The opposite direction to params_changed: settings go from the block into the modem's
// parameters. With no block, params keeps the values the caller passed in.
void AppModemHost::refresh_settings(rk::modem::ModemParams& params) {
  if (gprkParam != nullptr) rk::modem::settings_from_block(*gprkParam, params);
}
// Returns true only when a block exists and clear_position_in_block reported success. The save
// flag is raised in that case alone, so a false result leaves no save request behind.
bool AppModemHost::clear_position() {
  if (gprkParam == nullptr || !rk::modem::clear_position_in_block(*gprkParam)) return false;
  rk_set_param_save_flag();
  return true;
}
void AppModemHost::stats_changed() { rk_set_static_save_flag(); }
// Before the module sleeps in instant mode its own MQTT client must be listening, or a
// command sent while the camera is off cannot wake it.
int AppModemHost::module_mqtt_start() { return rokan_mqtt_through_4g_init() == 0 ? 0 : -1; }
// Counts failures in a row: three failures after a success give 3, and the next success sets the
// count back to 0. The count stops at 255 instead of going on, so a long outage stays visible as
// 255. The save flag for the statistics is raised on every call, even when the number did not
// change.
void AppModemHost::keepalive_result(bool ok) {
  RkStatistics* s = rk_get_rokan_statistics();
  if (ok) {
    s->KeepAliveErrorNum = 0;
  } else if (s->KeepAliveErrorNum < 255) {
    ++s->KeepAliveErrorNum;
  }
  rk_set_static_save_flag();
}

}  // namespace rk::app

namespace {

using rk::platform::CivilTime;

// Has static storage because the modem code is given its address in rk_app_wiring_install and may
// use it for as long as the program runs. The send-loop hooks also call it directly, so both
// routes share one implementation.
rk::app::AppModemHost g_modem_host;

// Tells the send thread whether a conversion was started at all. rk_app_build_small_thumbnails
// sets it and rk_thumb_cond_wait reads it, possibly on different threads, hence the atomic. It is
// never set back to false.
std::atomic<bool> g_thumb_expected{false};

// Uploads of this run, for the 4G dump.
std::mutex g_files_mu;
// Guarded by g_files_mu, which both the upload observer and the 4G information provider take.
// Entries are appended in the order the uploads are reported and are not removed, so the list
// grows with the number of uploads.
std::vector<rk::log::SentFile> g_files;

// A field-by-field copy without any time zone conversion: the result means whatever the source
// time meant.
CivilTime civil_of(const RkTime& t) {
  CivilTime c;
  c.year = t.year;
  c.month = t.month;
  c.day = t.day;
  c.hour = t.hour;
  c.minute = t.minute;
  c.second = t.second;
  c.millisecond = t.millisecond;
  return c;
}

// Splits milliseconds since the epoch into seconds and nanoseconds: 1500 becomes 1 second and
// 500000000 nanoseconds. The remainder is at most 999, so the product, at most 999000000, fits
// into 32 bits. The result is UTC.
CivilTime civil_of_ms(int64_t ms) {
  return rk::platform::to_civil_utc({ms / 1000, static_cast<int32_t>((ms % 1000) * 1000000)});
}

// The array size is deduced from the argument, so this accepts real arrays and not pointers.
// strnlen stops at the end of the field, which makes a completely filled field without a
// terminator valid: a char[4] holding abcd gives four characters.
template <size_t N>
std::string field_text(const char (&f)[N]) {
  return std::string(f, strnlen(f, N));
}

// The modem's time is copied without a millisecond part and without applying a zone, so
// c.millisecond keeps its default.
CivilTime civil_of_date_time(const rk::modem::DateTime& d) {
  CivilTime c;
  c.year = d.year;
  c.month = d.month;
  c.day = d.day;
  c.hour = d.hour;
  c.minute = d.minute;
  c.second = d.second;
  return c;
}

// Writes at once, unlike the save flags raised by AppModemHost, which only ask for a save.
// Parameters and statistics are two separate stores, and both are needed for a complete save.
void save_all() {
  rk_param_save_flash();
  rk_param_save_static();
}

// Builds one name:value line per item. The identity texts and the APN come from the stored
// parameter block, so this sends no AT command for them and shows what was last recorded there.
std::string modem_summary() {
  const RkCustomerParam* p = rk_get_rokan_param();
  char fw[RK_FW_VERSION_SIZE] = {};
  rk_get_rokan_version(fw, sizeof fw);
  std::string s;
  s += "iccid:" + field_text(p->ICCID) + "\n";
  s += "signal level:" + std::to_string(rk_get_sim_signal()) + "\n";
  s += "version:" + std::string(fw) + "\n";
  s += "IMEI:" + field_text(p->IMEI) + "\n";
  s += "module version:" + field_text(p->ModuleVersion) + "\n";
  s += "sub version:" + field_text(p->ModuleSubversion) + "\n";
  s += "APN:" + field_text(p->ApnGPRS) + "\n";
  return s;
}

// Must run before install_cloud, because the remote-command layer then puts its own functions in
// place of some of these hooks. Installing this set again afterwards would undo that.
void install_recorder_hooks() {
  rk::recorder::RecorderHooks h;
  h.startup_mode = [] { return static_cast<int>(gCameraStatupMode.load()); };
  h.poweron_type = [] { return static_cast<int>(rk_get_poweron_type()); };
  h.media_status = [] { return rk_get_media_status(); };
  h.set_media_status = [](int v) { rk_set_media_status(v); };
  h.g4_status = [] { return rk_get_4g_status(); };
  h.sd_companion = [] { return rk_get_companion_sd_status(); };
  h.set_sd_companion = [](int v) { rk_set_companion_sd_status(v); };
  h.emmc_companion = [] { return rk_get_companion_emmc_status(); };
  h.set_emmc_companion = [](int v) { rk_set_companion_emmc_status(v); };
  h.set_pir_monitor_flag = [](int v) { rk_set_pir_monitor_flag(v); };
  h.set_sync_mcu_time = [](int v) { rk_set_sync_mcu_time_flag(v); };
  h.set_auto_poweroff_count = [](int v) { rk_set_auto_poweroff_count(v); };
  h.register_for_send = [](const std::string& thumb, const std::string& file) {
    rk_set_thumb_file_cfg(thumb.c_str(), file.c_str());
  };
  h.build_small_thumbnails = [] { rk_app_build_small_thumbnails(); };
  h.start_network_search = [] { rk_search_thread(); };
  h.request_poweroff = [] { rk_send_poweroff_msg(); };
  h.busy_led_off = [] { rk_set_busy_led_off(); };
  // Five 1 s yellow blinks on the SD LED while the card is formatted.
  h.sd_led_format_indication = [] { rk_rx_status_led_non_break_set_event(1, 2, 5, 1000); };
  h.mcu_watchdog_set = [](int t) { return rk_mcu_watchdog_set(t); };
  h.mcu_luminance = [] { return rk_mcu_luminance_get(); };
  h.mcu_write = [](int reg, int value) { return rk_commu_set_mcu(reg, value); };
  h.mcu_read = [](int reg) { return rk_commu_get_mcu(reg); };
  // The buffer starts zeroed, so the reply is an empty string when the call stores nothing. The
  // reply is handed over even on failure, which lets the caller look at an error text, and a null
  // reply pointer is allowed. The low-level result 0 becomes true.
  h.at_write_read = [](const std::string& cmd, std::string* reply) {
    char buf[1024] = {};
    const bool ok = rk_4g_tty_write(cmd.c_str(), buf, sizeof buf) == 0;
    if (reply != nullptr) *reply = buf;
    return ok;
  };
  // Same contract as at_write_read, but it only reads and sends no command first.
  h.at_read = [](std::string* reply) {
    char buf[1024] = {};
    const bool ok = rk_4g_tty_read(buf, sizeof buf) == 0;
    if (reply != nullptr) *reply = buf;
    return ok;
  };
  // A default that only logs and returns -1, so a caller sees that nothing was set. It applies
  // until rk_remote_wiring_install, called at the end of install_cloud, sets its own function.
  h.set_time_zone = [](const std::string& zone) {
    RK_LOGI("[cloud] time zone %s: the attribute setter belongs to the cloud session\n", zone.c_str());
    return -1;
  };
  // Firmware and module updates use the same thread starter and differ only in the function passed
  // to it.
  h.start_fw_ota = [] { rk_upgrade_start_ota_thread(rk_download_fw_files_and_fw_update); };
  h.start_module_ota = [] { rk_upgrade_start_ota_thread(rk_download_module_files_and_module_update); };
  rk::recorder::install_hooks(std::move(h));
}

void install_transfer_env() {
  rk::transfer::TransferEnv t;
  t.sim_signal = [] { return rk_get_sim_signal(); };
  t.mark_time = [] { return static_cast<long long>(rk_get_mark_time()); };
  t.module_reset = [] { return rk_module_reset(); };
  // The low-level call reports success with any value from 0 up, while this hook promises exactly
  // 0 or -1: a result of 5 becomes 0. The send loop's open_channel passes the raw value through,
  // so the two hooks must not be compared in the same way.
  t.reopen_channel = [] { return rk_ttyfd_init_tryother() >= 0 ? 0 : -1; };
  t.module_part_init = [] { return rk_4g_module_part_init(); };
  t.usb_net_reinit = [] { return rk_usb_net_reinit(); };
  t.low_battery_check = [] { return rk_low_battery_check(0); };
  t.battery_percent = [] { return rk_get_power_percent(); };
  t.mcu_watchdog_set = [](int v) { return rk_mcu_watchdog_set(v); };
  t.poweron_type = [] { return static_cast<int>(rk_get_poweron_type()); };
  t.send_pic_request = [] { return rk_send_pic() != 0; };
  t.lower_level_power = [] { return rk_get_lower_level_power_flag(); };
  t.low_power_alarm_sent = [] { return rk_get_low_power_alarm_flag(); };
  t.card_error = [] { return rk_get_card_error_flag(); };
  t.thumb_done_signal = [] { rk_thumb_cond_signal(); };
  rk::transfer::install_env(std::move(t));
}

// Gives the send loop everything it needs from the program: status access first, then modem
// bring-up and time, the cloud and command handling, and last the calls for power-off. A new hook
// needs both a member in SendLoopEnv and an assignment here.
void install_loop_env() {
  rk::transfer::SendLoopEnv e;
  e.poweron_type = [] { return static_cast<int>(rk_get_poweron_type()); };
  e.set_4g_status = [](int v) { rk_set_4g_status(v); };
  e.set_companion_4g = [](int v) { rk_set_companion_4g_status(v); };
  e.set_companion_signal = [](int v) { rk_set_companion_signal_status(v); };
  e.set_media_status = [](int v) { rk_set_media_status(v); };
  e.set_connect_timeout = [] { rk_set_connection_timeout_flag(1); };
  e.clear_poweroff_timer = [] { rk_clear_poweroff_time(); };
  e.net_reg_finish_signal = [] { rk_net_reg_finish_cond_signal(); };
  e.net_reg_finish_wait = [] { return rk_net_reg_finish_cond_wait(); };
  e.thumb_wait = [] { return rk_thumb_cond_wait(); };
  e.stamp_tty_open = [] { rk_status_stamp_now(RkStamp::tty_open); };
  e.stamp_registered = [] { rk_status_stamp_now(RkStamp::net_registered); };
  e.sd_status = [] { return rk_get_sd_status(); };
  e.sim_card_present = [] { return static_cast<int>(simInsert); };
  e.low_battery_check = [] { return rk_low_battery_check(0); };
  e.battery_percent = [] { return rk_get_power_percent(); };
  e.card_error_check = [] { rk_card_error_check(); };
  e.lower_level_power = [] { return rk_get_lower_level_power_flag(); };
  e.low_power_alarm_sent = [] { return rk_get_low_power_alarm_flag(); };
  e.set_low_power_alarm_sent = [](int v) { rk_set_low_power_alarm_flag(v); };
  e.card_error = [] { return rk_get_card_error_flag(); };
  e.set_poweroff_type = [](int v) { rk_set_poweroff_type(static_cast<unsigned>(v)); };
  e.light_led = [] { RK_LOGI("[indicators] result LED on\n"); };

  e.close_channel = [] { rk_ttyusb_deinit(); };
  e.open_channel = [] { return rk_ttyfd_init_tryother(); };
  e.sim_insert_status = [] { return rk_sim_card_insert_status_get(); };
  e.set_sim_insert_status = [](int v) { rk_sim_card_insert_status_set(v); };
  e.module_name = [] { return rk::modem::params().module_version; };
  e.module_info_get = [] { return rk_4g_module_info_get(); };
  e.wait_sim_card = [] { return rk_4g_module_wait_sim_card(); };
  e.rplmn_clean = [] { return rk_sim_rplmn_clean(); };
  e.csim_sleep_set = [](int f) { return rk_4g_csim_sleep_set(f); };
  e.rf_reset = [] { return rk_4g_freq_clean(); };
  e.module_reset = [] { return rk_module_reset(); };
  e.debug_log_control = [] { return rk_4g_module_qlog_config(); };
  e.start_qlog = [] { return rk_app_qlog_procress(); };
  e.sim_complete_init = [] { return rk_4g_module_complete_init(); };
  e.query_iccid = [] { return rk_query_iccid(); };
  e.full_register = [] { return rk_4g_sim_register_net(); };
  e.quick_register = [] { return rk_4g_module_part_init(); };
  e.net_generation = [] { return rk_get_net_generation(); };
  e.usb_net_init = [] { return rk_usb_net_init(); };
  // The caller's time is changed only when the query returns 0, so on failure the previous value
  // survives. The zone is different: its address goes straight to the query, so rely on it only
  // after a 0 result.
  e.net_time = [](CivilTime& out, int& zone) {
    rk::modem::DateTime d;
    const int rc = rk_get_utc_time(&d, &zone);
    if (rc == 0) out = civil_of_date_time(d);
    return rc;
  };
  // Same rule as net_time for the output and the return code, but there is no zone to deliver.
  e.ntp_time = [](CivilTime& out) {
    rk::modem::DateTime d;
    const int rc = rk_ntp_search(&d);
    if (rc == 0) out = civil_of_date_time(d);
    return rc;
  };
  // Treats the civil time as UTC and sets the fraction of the second to 0. A local time passed in
  // here would shift the system clock by its zone offset.
  e.set_system_time = [](const CivilTime& c) {
    return rk::platform::clock().set_wall_time({rk::platform::from_civil_utc(c), 0});
  };
  e.sync_mcu_time = [] { rk_set_sync_mcu_time_flag(1); };
  e.antenna_signal_get = [] { return rk_4g_antenna_signal_get(); };
  // The local starts at 0, so the hook returns 0 rather than a random value if the call leaves it
  // untouched. The call's own return code is not passed on.
  e.signal_status = [] {
    unsigned char s = 0;
    rk_get_signal_status(&s);
    return static_cast<int>(s);
  };
  e.read_imei = [] { return rk_get_imei(); };
  e.read_module_subversion = [] { return rk_fill_module_subversion(); };
  e.sim_ota_check = [] { return rk_sim_ota_check(); };
  e.mcu_module_poweron = [] { return rk_mcu_module_poweron(1); };
  e.mcu_watchdog_set = [](int v) { return rk_mcu_watchdog_set(v); };
  e.summary = [] { return modem_summary(); };
  // Goes through the host object so that the copy into the block and the save flag are handled in
  // one place, params_changed.
  e.modem_params_store = [] { g_modem_host.params_changed(); };

  // One MCU call delivers both values, and only the key is passed on. The cast through uint8_t
  // keeps the result within 0 to 255: where char is signed, a key of 0x80 would otherwise arrive
  // as -128 instead of 128.
  e.mcu_mode_key = [] {
    char mode = 0, key = 0;
    rk_mcu_mode_get(&mode, &key);
    return static_cast<int>(static_cast<uint8_t>(key));
  };
  e.key_short_press = [] { return rk_key_sync_short_press(); };
  e.sync_fs = [] { rk::platform::sync_all(); };

  // The cloud comes up on its own thread: the uploads do not wait for the session.
  e.cloud_source_init = [] { return rk_cloud_start_in_background(); };
  e.notify_app_state = [](int s) { rokan_general_mqtt_notify_state_to_app(s); };
  e.mqtt_daily_report = [] { return rk_cloud_daily_report(); };
  e.mqtt_read = [] { return rk_mqtt_read(); };
  e.mqtt_handle_flag = [] { return rk_get_mqtt_handle_flag(); };
  e.send_pic_request = [] { return rk_send_pic() != 0; };
  e.need_batch_send = [] { return rk_need_batch_send() != 0; };
  e.clear_batch_send = [] { rk_need_batch_send_set_flag(0); };
  e.sd_format_pending = [] { return rk_format_sd() != 0; };
  e.excute_sms_command = [] { rk::remote::excute_sms_command(); };
  e.set_reset_report_mark = [] { rk_set_reset_report_mark(); };
  // Reports only the failure side to the shared counter; keepalive_result(true) is what sets it
  // back to 0.
  e.keepalive_error = [] { g_modem_host.keepalive_result(false); };

  e.request_poweroff = [] { rk_send_poweroff_msg(); };
  e.battery_pre_voltage_set = [] { rk_battery_pre_voltage_set(); };
  e.media_housekeeping = [] { rk_media_emmc_loop(); };
  e.log_size_check = [] { rk_sd_log_loop_check(); };
  e.save_all = [] { save_all(); };
  e.modem_deinit = [] {
    // Only a module this run talked to is put to rest: opening a silent port at power-off
    // would only delay the power cut.
    if (rk_get_ttyfd() < 0) return 0;
    return rk_4g_deinit();
  };
  e.stop_qlog = [] { rk_app_stop_qlog(); };
  e.notify_recorder_poweroff = [] { rk_bpi_msg_data_snd(16, nullptr); };
  e.poweroff_type = [] { return static_cast<int>(rk_get_poweroff_type()); };
  e.net_search_step = [] { return rk_get_net_search_step(); };
  e.mcu_poweroff = [](int type, unsigned step) { return rk_mcu_poweroff_para_set(type, step); };
  rk::transfer::install_loop_env(std::move(e));
}

// Installs the start hooks, then the device hooks, and finally the remote-command layer, which
// relies on the recorder hooks already being in place.
void install_cloud() {
  rk::cloud::CloudStartHooks s;
  // The identity comes from the parameter block, which the modem flow keeps current: the
  // cloud starts beside the search thread, and the AT channel has one driver at a time.
  s.request_poweroff = [] { rk_send_poweroff_msg(); };
  // Copies the cloud's identity into the modem's own configuration type, so a field added to one
  // structure must be copied here as well. The last argument turns the 4G connect-timeout flag
  // into a bool: any value other than 0 counts as a timeout.
  s.module_mqtt_start = [](const rk::cloud::ModulePathIdentity& id) {
    rk::modem::ModuleMqttConfig c;
    c.host = id.host;
    c.port = id.port;
    c.imei = id.imei;
    c.thing_prefix = id.thing_prefix;
    c.ca_path = id.ca_path;
    c.cert_path = id.cert_path;
    c.key_path = id.key_path;
    return rk::modem::module_mqtt_init(rk::modem::session(), c, rk_get_net_4g_connect_timeout_flag() != 0);
  };
  rk::cloud::set_cloud_start_hooks(std::move(s));

  rk::cloud::CloudDeviceHooks d;
  d.power_on_type = [] { return static_cast<int>(rk_get_poweron_type()); };
  d.signal_percent = [] { return rk_get_sim_signal(); };
  d.battery_percent = [] { return rk_get_power_percent(); };
  d.update_batch_time = [](int from_now) { rk_update_batch_time(from_now); };
  d.need_handle_monitor_start = [] { rk_mqtt_need_handle_monitor_start(); };
  d.module_update_start = [] { rokan_mqtt_module_update_start(); };
  d.fw_update_start = [] { rokan_mqtt_fw_update_start(); };
  d.delay_shutdown_start = [](int seconds) { rokan_mqtt_delay_shutdown_start(seconds); };
  d.fw_version = [] { return std::string(rokan_sdk_get_fw_version()); };
  d.register_sys_table = [] { return rk_cloud_register_sys_table(); };
  rk::cloud::set_cloud_device_hooks(std::move(d));
  // The remote-command layer, after the recorder hooks: it sets their hd_add and set_time_zone.
  rk_remote_wiring_install();
}

// Supplies the HTTPS client with identity for its reports, a check whether to go on, and two
// observers that bring timing and upload results back to the program.
void install_https() {
  rk::https::ReportProviders r;
  r.imei = [] { return field_text(rk_get_rokan_param()->IMEI); };
  r.iccid = [] { return field_text(rk_get_rokan_param()->ICCID); };
  r.power_on_type = [] { return static_cast<int>(rk_get_poweron_type()); };
  rk::https::set_report_providers(std::move(r));
  // The daily report carries the same status and settings objects as the cloud's messages.
  rk::cloud::install_https_attributes();
  // Only the value 1 means go on; any other value counts as a request to stop. The flag is read
  // again each time the client asks.
  rk::https::set_keep_going([] { return rk_app_while_flag() == 1; });
  // Start and stop pass through the same conversion, from milliseconds to UTC civil time and then
  // to the status code's time type, so they can be compared with each other.
  rk::https::set_post_observer([](int64_t start_ms, int64_t stop_ms) {
    auto stamp = [](int64_t ms) { return rk_time_from_civil(civil_of_ms(ms)); };
    rk_post_response_start_time_set(stamp(start_ms));
    rk_post_response_stop_time_set(stamp(stop_ms));
  });
  // Failed uploads are recorded too, with success set to false. The size is cut down to whole
  // units of 1024 bytes: 1500 bytes give 1, and 1023 bytes give 0. The record is completed before
  // the lock is taken, so the lock covers no more than the append.
  rk::https::set_upload_observer([](const rk::https::UploadRecord& u) {
    rk::log::SentFile f;
    f.name = u.file_name;
    f.size_kb = static_cast<int>(u.size / 1024);
    f.success = u.success;
    f.start = civil_of_ms(u.start_ms);
    f.end = civil_of_ms(u.stop_ms);
    std::lock_guard<std::mutex> lock(g_files_mu);
    g_files.push_back(std::move(f));
  });
}

// Registers functions, not values: each provider gathers its data when the log asks for it, so a
// dump shows the state at that time and not at start-up.
void install_log_providers() {
  // Falls back to 0 while no parameter block exists, so the log can ask for the mode before the
  // parameters are loaded.
  rk::log::set_param_debug_mode_provider([] { return gprkParam != nullptr ? gprkParam->DebugMode : 0; });
  rk::log::set_power_on_info_provider([] {
    rk::log::PowerOnInfo i;
    i.time = civil_of(rk_status_stamp_get(RkStamp::power_on));
    i.type = static_cast<int>(rk_get_poweron_type());
    return i;
  });
  rk::log::set_sys_info_provider([] {
    rk::log::SysInfo s;
    const RkCustomerParam* p = rk_get_rokan_param();
    const int64_t total = rk::platform::disk_total_bytes("/sdcard/mmcblk0p1/");
    const int64_t free = rk::platform::disk_free_bytes("/sdcard/mmcblk0p1/");
    // A negative byte count is raised to 0 first, so a failed query shows as 0 instead of a
    // negative size. Shifting by 20 divides by 1048576: 5242880 bytes give 5.
    s.disk_total_mb = static_cast<int>(std::max<int64_t>(total, 0) >> 20);
    s.disk_free_mb = static_cast<int>(std::max<int64_t>(free, 0) >> 20);
    s.battery_percent = rk_get_power_percent();
    s.light = rk_mcu_luminance_get();
    // Carries the power-on type, the same value as in the power-on information, and not
    // gCameraStatupMode, which the recorder hook startup_mode returns.
    s.start_mode = static_cast<int>(rk_get_poweron_type());
    char fw[RK_FW_VERSION_SIZE] = {};
    rk_get_rokan_version(fw, sizeof fw);
    s.fw_version = fw;
    s.module_subversion = field_text(p->ModuleSubversion);
    s.mcu_version = rk_mcu_ver_string_get();
    s.imei = field_text(p->IMEI);
    const auto b = rk::board::build_time();
    s.compile_time.year = b.year;
    s.compile_time.month = b.month;
    s.compile_time.day = b.day;
    s.compile_time.hour = b.hour;
    s.compile_time.minute = b.minute;
    s.compile_time.second = b.second;
    s.power_on_time = civil_of(rk_status_stamp_get(RkStamp::power_on));
    s.cardv_start_time = civil_of(rk_status_stamp_get(RkStamp::recorder_start));
    s.app_start_time = civil_of(rk_status_stamp_get(RkStamp::app_start));
    // The other times here come from recorded stamps, but this one is the moment of the call. It
    // is therefore close to the real power-off only when the dump is made near the end of the run.
    s.power_off_time = rk::platform::clock().utc_now();
    return s;
  });
  rk::log::set_cam_info_provider([] {
    rk::log::CamInfo c;
    const RkCustomerParam* p = rk_get_rokan_param();
    c.cam_mode = p->CamMode;
    c.image_size = p->ImgSize;
    c.multishot = p->Multishot;
    c.multishot_interval = p->MultishotInterval;
    c.video_size = p->VideoSize;
    c.video_length = p->VideoLenth;
    c.remote_control = p->RemoteControl;
    return c;
  });
  // Combines recorded stamps, stored texts from the parameter block and current signal values with
  // the list of uploads.
  rk::log::set_4g_info_provider([] {
    rk::log::FourGInfo g;
    const RkCustomerParam* p = rk_get_rokan_param();
    g.tty_open = civil_of(rk_status_stamp_get(RkStamp::tty_open));
    g.registered = civil_of(rk_status_stamp_get(RkStamp::net_registered));
    g.iccid = field_text(p->ICCID);
    g.signal = rk_get_sim_signal();
    g.band = rk_get_operator_band();
    g.generation = rk_get_net_generation();
    g.apn = field_text(p->ApnGPRS);
    g.post_response_start = civil_of(rk_status_stamp_get(RkStamp::post_response_start));
    g.post_response_end = civil_of(rk_status_stamp_get(RkStamp::post_response_stop));
    // Copying the list and counting it under one lock keeps pic_num equal to the number of entries
    // in files, even if an upload ends at the same time. The dump gets its own copy and needs no
    // lock afterwards. The count includes failed uploads.
    std::lock_guard<std::mutex> lock(g_files_mu);
    g.files = g_files;
    g.pic_num = static_cast<int>(g_files.size());
    return g;
  });
  rk::log::set_net_info_provider([] {
    rk::log::NetInfo n;
    n.send_start = civil_of(rk_status_stamp_get(RkStamp::send_start));
    n.send_end = civil_of(rk_status_stamp_get(RkStamp::send_stop));
    return n;
  });
}

}  // namespace

void rk_thumb_cond_signal() { RK_LOGI("rk_thumb_cond_signal\n"); }

// Returns 0 when no conversion was started, when the thumbnails are already finished or when they
// finish during the wait, and -1 on timeout. The blocking itself is done by wait_thumb_finish in
// the transfer code.
int rk_thumb_cond_wait() {
  // Nothing to wait for when this wake-up started no conversion (batch wake, set-up mode
  // without a capture): the send thread goes on at once.
  if (!g_thumb_expected.load() || rk_get_thumb_finish() == 1) return 0;
  // At most 150 seconds, or two and a half minutes, so a conversion that hangs cannot hold the
  // send thread for good. After that the caller gets -1 and decides how to go on.
  if (rk::transfer::wait_thumb_finish(std::chrono::seconds(150))) return 0;
  RK_ERROR("thumbnails not finished in time\n");
  return -1;
}

// The flag is set before the conversion starts. In the other order, a send thread that checks in
// between would see false and go on without waiting for the thumbnails.
void rk_app_build_small_thumbnails() {
  g_thumb_expected = true;
  rk_do_thumb_thread();
}

void rk_app_stop_qlog() {
  // Must be a reference: the reset at the end has to empty the shared owner itself. After that a
  // second call finds no collector and returns at once, so stopping twice does no harm.
  auto& collector = rk::modem::state().qlog_collector;
  if (!collector) return;
  RK_LOGI("stop QLog (pid %d)\n", static_cast<int>(collector->pid()));
  // Stopping comes before the reset because the object is needed to stop its process, and the
  // process id is logged before that while it is still known to be valid.
  collector->stop();
  collector.reset();
}

// Meant to run once at start-up, before the connected parts do any work. When changing the order,
// keep install_recorder_hooks ahead of install_cloud.
void rk_app_wiring_install() {
  rk::modem::install_host(&g_modem_host);
  install_recorder_hooks();
  install_transfer_env();
  install_loop_env();
  install_https();
  install_log_providers();
  rk_app_indicators_install();
  install_cloud();
  rk_upgrade_wiring_install();
}
