#include "rk_remote_wiring.h"

#include <string>

#include "rk_app_status.h"
#include "rk_capture.h"
#include "rk_cloud_attrs.h"
#include "rk_cloud_start.h"
#include "rk_flag_executor.h"
#include "rk_log.h"
#include "rk_mcu_ops.h"
#include "rk_mcu_types.h"
#include "rk_modem.h"
#include "rk_param.h"
#include "rk_power_timers.h"
#include "rk_recorder_hooks.h"
#include "rk_remote_env.h"
#include "rk_request_flags.h"
#include "rk_status_registry.h"
#include "rk_transfer.h"
#include "rk_update_threads.h"
#include "rk_upgrade.h"

namespace {

// What a failed upload leaves in the statistics, as the send loop counts it.
void count_send_error(int code) {
  RkStatistics* s = rk_get_rokan_statistics();
  ++s->SendDailyFailCnt;
  if (code == rk::transfer::RK_SEND_TIMEOUT) ++s->SendDailyTimeoutCnt;
  rk_set_static_save_flag();
}

void factory_reset() {
  RK_LOGI("[remote] factory reset\n");
  rk_reset_para();
  rk_daily_report_count_clear();
  RkStatistics* s = rk_get_rokan_statistics();
  s->SynParamFlag = 1;  // the next wake-up reports the reset settings to the cloud
  rk_set_static_save_flag();
  rk_set_param_save_flag();
  rk_set_net_search_step(0);
  rk_set_poweroff_type(RK_POWEROFF_SYNC_PARAM);
}

// rkcmd hdadd: the name goes on the list (if its form is accepted) and the matching request
// flag goes up, as a cloud "video_hd_request" would do.
void hd_add(const std::string& name, int type) {
  if (rk_subscribe_image_add_to_list(name.c_str(), type) >= 0) {
    if (type == 0) {
      rk_subscribe_pic_set_flag(1);
    } else {
      rk_subscribe_video_set_flag(1);
    }
  }
  rk_subscribe_image_list_print();
  rk_subscribe_video_list_print();
}

}  // namespace

void rk_remote_wiring_install() {
  rk::remote::RemoteEnv r;
  r.power_on_type = [] { return static_cast<int>(rk_get_poweron_type()); };
  r.remote_control = [] { return static_cast<int>(rk_get_rokan_param()->RemoteControl); };
  r.mcu_watchdog_set = [](int t) { rk_mcu_watchdog_set(t); };
  r.clear_poweroff_time = [] { rk_clear_poweroff_time(); };
  r.set_auto_poweroff_count = [](int n) { rk_set_auto_poweroff_count(n); };
  // One exchange under the AT channel's exchange lock (the modem's session takes it).
  r.query_iccid = [] { return rk_query_iccid(); };
  r.mqtt_through_4g_init = [] { return rokan_mqtt_through_4g_init(); };
  r.send_check = [] { return rk_send_check(); };
  r.batch_send = [] { return rk_http_batch_pic_send(); };
  r.subscribe_pic_send = [] { return rk_http_subscribe_pic_send(); };
  r.subscribe_video_send = [] { return rk_http_subscribe_video_send(); };
  r.stamp_send = [](bool start) { rk_status_stamp_now(start ? RkStamp::send_start : RkStamp::send_stop); };
  r.send_error = [](int code) { count_send_error(code); };
  r.factory_reset = [] { factory_reset(); };
  r.card_format = [](int kind) { return rk_media_card_format(kind); };
  r.reboot = [] { rk_sys_reboot(); };
  // The cloud has decided: the download-and-update flows run without asking again.
  r.module_update_flow = [] { return rk_upgrade_cloud_module_update(); };
  r.fw_update_flow = [] { return rk_upgrade_cloud_fw_update(); };
  rk::remote::install_remote_env(std::move(r));

  auto& h = rk::recorder::hooks();
  h.hd_add = [](const std::string& name, int type) { hd_add(name, type); };
  h.set_time_zone = [](const std::string& zone) { return rokan_camera_set_date_time(zone.c_str()); };
}
