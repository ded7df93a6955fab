// The device service bound to this program: what its requests say about the camera, the
// clocks set from its time, the card files it asks for (sent by FTPS), its card format and
// parameter reset, the camera-mode LED after a sync and the disconnection notice.
#include <string>

#include "rk_acm_service.h"
#include "rk_acm_settings.h"
#include "rk_app_http.h"
#include "rk_app_http_wiring.h"
#include "rk_app_state.h"
#include "rk_cardv_fifo.h"
#include "rk_com_message.h"
#include "rk_4g_modem.h"
#include "rk_led.h"
#include "rk_log.h"
#include "rk_mcu_ops.h"
#include "rk_mcu_types.h"
#include "rk_mcu_uart.h"
#include "rk_param.h"
#include "rk_platform.h"
#include "rk_rtos_data.h"
#include "rk_sdcard.h"
#include "rk_startup_hooks.h"
#include "rk_storage.h"

namespace rk::http {
namespace {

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

// The service's time (the camera's local time) into the system clock, the MCU's clock
// (registers 8..13, committed) and the real-time side. The MCU keeps only 2024..2050, so a
// time outside that window changes nothing.
void apply_service_time(const RkHttpTime& t) {
  RkTime r;
  r.year = t.Year, r.month = t.Month, r.day = t.Day, r.hour = t.Hour, r.minute = t.Min, r.second = t.Sec;
  if (!rk::mcu::rtc_valid(r)) {
    RK_FILE_LOGW("service time %d-%d-%d %d:%d:%d refused\n", t.Year, t.Month, t.Day, t.Hour, t.Min, t.Sec);
    return;
  }
  rk::platform::CivilTime c;
  c.year = t.Year, c.month = t.Month, c.day = t.Day, c.hour = t.Hour, c.minute = t.Min, c.second = t.Sec;
  rk::platform::clock().set_wall_time({rk::platform::from_civil_utc(c), 0});
  namespace reg = rk::mcu::reg;
  const rk::mcu::RegValue regs[] = {{reg::kYear, static_cast<uint8_t>(t.Year - 2000)},
                                    {reg::kYear + 1, static_cast<uint8_t>(t.Month)},
                                    {reg::kYear + 2, static_cast<uint8_t>(t.Day)},
                                    {reg::kYear + 3, static_cast<uint8_t>(t.Hour)},
                                    {reg::kYear + 4, static_cast<uint8_t>(t.Min)},
                                    {reg::kYear + 5, static_cast<uint8_t>(t.Sec)}};
  if (rk::mcu::write_committed(rk::mcu::link(), regs) != 0) RK_FILE_LOGE("MCU clock not set\n");
  rk_sys_rtoscmd_clock(c.year, c.month, c.day, c.hour, c.minute, c.second);
}

bool led_engine_runs() {
  const int type = app_state().poweron_type.load();
  return type == RK_MCU_STARTUP_ONKEY || type == RK_MCU_STARTUP_NORMAL || type == RK_MCU_STARTUP_UPGRADE;
}

int mode_colour(int cam_mode) { return cam_mode == 0 ? LED_TYPE_GREEN : cam_mode == 1 ? LED_TYPE_YELLOW : LED_TYPE_RED; }

// A sync changed the camera mode: show it at once (unless a capture is flashing the group)
// and keep it as the group's saved state, which the end of an interactive send restores.
void show_new_cam_mode() {
  if (!led_engine_runs()) return;  // other starts have no LED engine (and no LED current)
  const RkHttpCustomerParam* p = rk_get_http_param();
  if (led_slot(LED_GROUP_CAMMODE).status != LED_STATUS_SLOWFLASH_ON) {
    rk_led_event_process(LED_STATUS_HOLD_ON, LED_GROUP_CAMMODE, mode_colour(p != nullptr ? p->CamMode : 0));
  }
  rk_led_last_status_record(LED_GROUP_CAMMODE);
}

int requested_file(const RkSubscribeFile& f, std::string& path, std::string& remote) {
  RkUploadFile file{};
  const int rc = rk_file_subscribe_check(&file, f.fileType, f.fileName, f.logFileType);
  if (rc != 0) return rc;
  path = file.filePath;
  remote = file.fileName;
  return 0;
}

}  // namespace

void wire_device_service(NetOps& ops) {
  rk::acm::set_device_facts_source(device_facts);
  rk::storage::set_upload_type_source(rk_data_transfer_mode_get);
  rk::acm::ServiceHooks& h = rk::acm::service_hooks();
  h.service_time = apply_service_time;
  h.upload = [](const std::string& remote, const std::string& path) {
    return net_ops().ftp_upload ? net_ops().ftp_upload(remote, path) : -1;
  };
  h.lookup = requested_file;
  h.format_card = [] { rk_cardv_fifo_write("format"); };
  h.sd_state = [] { return rk_sd_status_get(); };
  h.reset_all_params = [] { return rk_all_param_reset(); };
  h.save_params = [] { return rk_customer_param_save(rk_get_http_param()); };
  h.poweroff = [](int type) { rk_post_to_app(CMD_POWEROFF, type); };
  h.cam_mode_changed = show_new_cam_mode;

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
  ops.service_logged_in = [] { return rk_acm_logged_in(); };
  ops.service_clock = [] {
    RkHttpTime t{};
    if (rk_server_time_get(&t) == 0) apply_service_time(t);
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
  ops.cammode_led_after_send = [](int rc) {
    if (rc != 0) {
      rk_post_to_app(CMD_LED, LED_STATUS_QUICKFLASH_ON, LED_GROUP_CAMMODE, LED_TYPE_RED);
    } else if (led_engine_runs()) {
      rk_led_last_status_resume(LED_GROUP_CAMMODE);
    }
  };

  // A reset the service asked for: the power-off takes type 5 once and clears the request.
  app_handlers().take_reset_request = [] {
    RkHttpCustomerParam* p = rk_get_http_param();
    if (p == nullptr || rk::acm::extra_get(*p, rk::acm::ExtraSetting::ResetRequested) != 1) return false;
    rk::acm::extra_set(*p, rk::acm::ExtraSetting::ResetRequested, 0);
    return true;
  };
}

}  // namespace rk::http
