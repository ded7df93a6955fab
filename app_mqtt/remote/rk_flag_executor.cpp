/*
 * Carries out the actions that were requested through flags, in a fixed order: module path, batch
 * send, subscribed uploads, factory reset, card format, reboot. The work itself is done by
 * functions from the remote environment; this code decides whether each one runs and when its flag
 * is cleared. A flagged module or firmware update holds back the reset, the format and the reboot,
 * whose flags then stay set for a later run.
 */
#include "rk_flag_executor.h"

#include <mutex>

#include "rk_files.h"
#include "rk_log.h"
#include "rk_remote_env.h"
#include "rk_request_flags.h"

namespace rk::remote {

namespace {

// The search and the send threads both end with the executor: one run at a time, so a
// flag is never carried out twice.
std::mutex g_run_mu;

bool update_flagged() { return rk_module_update() != 0 || rk_fw_update() != 0; }
// The module's state takes precedence: module 0 and firmware 2 give 2, module 1 and firmware 2
// give 1.
int update_state() { return rk_module_update() != 0 ? rk_module_update() : rk_fw_update(); }

void report_send_result(int rc) {
  if (rc != 0) {
    run_env(remote_env().send_error, "send_error", rc);
    RK_LOGE("Send Error:%x\n", static_cast<unsigned>(rc));
  }
  RK_LOGI("ret:%x\n", static_cast<unsigned>(rc));
}

void module_mqtt_path() {
  if (rk_get_net_4g_mqtt_mod_need_reset_flag() == 0) return;
  RK_LOGD("net 4g mqtt module need reset\n");
  // Handled once: the path now follows the setting, later runs of this wake-up leave it.
  rk_set_net_4g_mqtt_mod_need_reset_flag(0);
  if (call_env(remote_env().remote_control, "remote_control", 0) == 1) {
    call_env(remote_env().mqtt_through_4g_init, "rokan_mqtt_through_4g_init", -1);
  }
}

void batch_send() {
  if (rk_need_batch_send() == 0) return;
  RK_LOGI("batch send start\n");
  // Cleared before sending, so a failed send is reported but not repeated by the next run unless
  // the flag is set again.
  rk_need_batch_send_set_flag(0);
  const auto& env = remote_env();
  run_env(env.stamp_send, "stamp_send", true);
  const int rc = call_env(env.batch_send, "batch_send", -1);
  run_env(env.stamp_send, "stamp_send", false);
  report_send_result(rc);
}

// The lists are consumed entry by entry by the upload flows; the flags stay.
void subscribed(int (*flag)(), const std::function<int()>& upload, const char* name) {
  if (flag() == 0) return;
  // A non-zero check result skips the upload without reporting a send error.
  if (call_env(remote_env().send_check, "send_check", -1) != 0) return;
  report_send_result(call_env(upload, name, -1));
}

void factory_reset() {
  if (rk_camera_reset() == 0 || update_flagged()) return;
  // Cleared before the reset is called, so the request is already used up if that call does not
  // return.
  rk_camera_reset_set_flag(0);
  run_env(remote_env().factory_reset, "factory_reset");
}

void card_format() {
  const int value = rk_format_sd();
  if (value == 0 || update_flagged()) return;
  // The statistics file lies on the card and would be lost in the format, so it is copied to /tmp
  // first. A failed copy is logged but does not stop the format.
  const bool keep_statistics = rk::platform::file_exists(kStatisticsOnCard);
  if (keep_statistics) {
    RK_LOGI("cp %s /tmp/ -f\n", kStatisticsOnCard);
    if (rk::platform::copy_file(kStatisticsOnCard, kStatisticsKeptAside) != 0) {
      RK_LOGE("statistics not kept aside\n");
    }
  }
  // Flag value 1 selects kind 0, the SD card; any other non-zero value selects kind 1, the eMMC.
  const int kind = value == 1 ? 0 : 1;
  const int rc = call_env(remote_env().card_format, "card_format", -1, kind);
  if (rc == 0) {
    RK_LOGI("%s", kind == 0 ? "SD card format success!\n" : "EMMC card format success!\n");
    if (keep_statistics) {
      RK_LOGI("cp /tmp/%s %s -f\n", "ka7_static.bin", kStatisticsOnCard);
      if (rk::platform::copy_file(kStatisticsKeptAside, kStatisticsOnCard) != 0) {
        RK_LOGE("statistics not restored\n");
      }
    }
  } else {
    RK_LOGE("card format failed: %d\n", rc);
  }
  // Cleared after a failed format too, so the format is not tried again on each run.
  rk_format_sd_set_flag(0);
}

}  // namespace

// Reboot comes last because it would cut off the other steps. The result is 0 except when a reboot
// is requested while an update is flagged: then the update state is returned and the reboot flag
// stays set.
int excute_sms_command() {
  std::lock_guard<std::mutex> lock(g_run_mu);
  const auto& env = remote_env();
  RK_LOGI("excute cmd\n");
  run_env(env.mcu_watchdog_set, "mcu_watchdog_set", 5);
  module_mqtt_path();
  batch_send();
  subscribed(rk_subscribe_pic, env.subscribe_pic_send, "rk_http_subscribe_pic_send");
  subscribed(rk_subscribe_video, env.subscribe_video_send, "rk_http_subscribe_video_send");
  factory_reset();
  card_format();
  if (rk_camera_reboot() == 0) return 0;
  if (update_flagged()) return update_state();
  // Cleared before the call, since code after a reboot may not run.
  rk_camera_reboot_set_flag(0);
  run_env(env.reboot, "reboot");
  return 0;
}

}  // namespace rk::remote
