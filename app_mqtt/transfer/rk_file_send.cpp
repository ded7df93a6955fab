#include "rk_clock.h"
#include "rk_files.h"
#include "rk_log.h"
#include "rk_param.h"
#include "rk_send_list.h"
#include "rk_send_loop.h"
#include "rk_send_loop_internal.h"
#include "rk_thread.h"
#include "rk_send_policy.h"
#include "rk_task_control.h"
#include "rk_thumb_table.h"
#include "rk_upload_flows.h"

namespace rk::transfer {

void wait_search_thread_for_tests();

namespace loop {
namespace {

bool sim_present() { return call(e().sim_card_present, "sim_card_present", 0) != 0; }

void wait_net_registration() {
  RK_LOGI("wait net reg...\n");
  if (call(e().net_reg_finish_wait, "net_reg_finish_wait", -1) == 0) {
    RK_LOGI("net reg finish!!!\n");
  }
  // The search has handed the wake-up over to this thread.
  rk::platform::critical_path_begin();
}

int thumb_send() { return e().thumb_send ? e().thumb_send() : rk_http_thumb_pic_send(); }
int batch_send() { return e().batch_send ? e().batch_send() : rk_http_batch_pic_send(); }

// Batch mode in daily remote control: the captures go to the send list. True when an alarm
// still has to reach the cloud, so this thread searches the network itself.
bool batch_collect_needs_network(int t) {
  rk_batch_collect_thumb_table(t);
  call(e().low_battery_check, "low_battery_check", 0);
  run(e().card_error_check, "card_error_check");
  const bool low_alarm = call(e().lower_level_power, "lower_level_power", 0) != 0 &&
                         call(e().low_power_alarm_sent, "low_power_alarm_sent", 1) == 0;
  const bool card_alarm = call(e().card_error, "card_error", 0) != 0 && rk_get_rokan_statistics()->cardErrAlarmFlag == 0;
  if (low_alarm) RK_LOGI(" lowerlevel_power,need search network\n");
  if (card_alarm) RK_LOGI(" card_error,need search network\n");
  return low_alarm || card_alarm;
}

// Step 7.
void poweroff_decision(int t) {
  switch (t) {
    case 1:
      return;  // the user is at the camera: set-up mode ends by the auto power-off
    case 4:
      rk_report_camera_status();
      rk_excute_sms_command();
      power_off();
      return;
    case 11:
      rk_report_camera_status();
      rk_excute_sms_command();
      clear_alarm_flags();
      save_all();
      power_off();
      return;
    case 8:
      daily_report_again_update(rk_report_camera_status());
      daily_report_ending();
      return;
    default:
      power_off();
      return;
  }
}

// Steps 5 and 6; returns the last result and whether step 7 follows.
struct SendOutcome {
  int result = 0;
  bool to_poweroff_decision = true;
};

SendOutcome send_media(int t) {
  const RkCustomerParam* p = rk_get_rokan_param();
  SendOutcome out;
  const int pre = rk_send_check();
  if (pre != 0) {
    out.result = pre;
    if (t == 1) {
      RK_LOGI("light led .\n");
      run(e().light_led, "light_led");
      if (sim_present()) {
        set_companion(7, "RK_4G_SEND_FAIL\n");
        run(e().set_media_status, "set_media_status", 0);
      } else {
        set_companion(6, "SIMCARD_ABNORMAL\n");
      }
      save_all();
      rk_clear_thumb_file_cfg();
      out.to_poweroff_decision = false;
    } else {
      count_send_error(pre);
    }
    return out;
  }

  if (t == 1) {
    const int rc = thumb_send();
    out.result = rc;
    if (rc != 0) {
      run(e().set_media_status, "set_media_status", 1);
      set_companion(7, "RK_4G_SEND_FAIL\n");
      count_send_error(rc);
    } else {
      run(e().set_media_status, "set_media_status", 0);
    }
    call(e().mqtt_daily_report, "mqtt_daily_report", -1);
    mqtt_read_with_retry();
    save_all();
    rk_clear_thumb_file_cfg();
    out.to_poweroff_decision = false;
    return out;
  }

  if (t == 12) {
    int rc = 0;
    if (call(e().battery_percent, "battery_percent", 0) > 1) {
      rc = batch_send();
      if (rc != 0) count_send_error(rc);
    }
    if (rc == 0) set_alarm_flags();
    out.result = rc;
    rk_report_camera_status();
    rk_excute_sms_command();
    save_all();
    rk_clear_thumb_file_cfg();
    power_off();
    out.to_poweroff_decision = false;
    return out;
  }

  if (!thumb_upload_runs(t, p->SendMode, p->RemoteControl)) {
    RK_LOGI("when set batch send. do nothing.\n");
  } else {
    const int rc = thumb_send();
    out.result = rc;
    if (rc != 0) {
      count_send_error(rc);
      RK_LOGE("Send Faild, Must Reconect. Ret:%x\n", static_cast<unsigned>(rc));
      if (p->RemoteControl == 1 && (rc == 770 || rc == 771)) {
        run(e().set_reset_report_mark, "set_reset_report_mark");
        run(e().set_poweroff_type, "set_poweroff_type", 5);
      }
      // The send list keeps what was not sent; the thumbnails stay for the next try.
      rk_report_camera_status();
      rk_excute_sms_command();
      return out;
    }
    // Photos an earlier wake-up could not send wait in the send list; in immediate mode no
    // batch wake-up comes for them, so they follow this wake-up's own.
    if (p->SendMode == 0 && rk::platform::file_exists(kSendListFile)) {
      RK_LOGI("send.list left from an earlier wake-up: sending it\n");
      const int brc = batch_send();
      if (brc != 0) count_send_error(brc);
    }
  }
  set_alarm_flags();
  rk_report_camera_status();
  rk_excute_sms_command();
  save_all();
  rk_clear_thumb_file_cfg();
  return out;
}

}  // namespace
}  // namespace loop

namespace {

// "ThumbSend.IsRun": 0 idle, 1 running, 2 finished.
TaskControl& send_task() {
  static TaskControl t;
  return t;
}

void mark_send_finished() { send_task().set_flag(2); }

}  // namespace

void reset_send_loop_for_tests() {
  wait_search_thread_for_tests();
  loop::forget_shutdown_mark();
  send_task().wait_idle_for_tests();
}

}  // namespace rk::transfer

using namespace rk::transfer;
using namespace rk::transfer::loop;

int rk_file_send() {
  const int t = poweron_type();
  const RkCustomerParam* p = rk_get_rokan_param();
  set_4g(4, 3, "RK_4G_SENDING\n");
  call(e().thumb_wait, "thumb_wait", -1);

  bool search_here = t == 12;
  bool waited = false;
  int limit = 0;
  if (capture_wake(t)) {
    RK_LOGI("SendMode:%d RemoteControl:%d\n", p->SendMode, p->RemoteControl);
    if (p->SendMode != 0 && p->RemoteControl == 0) {
      if (!batch_collect_needs_network(t)) {
        // Nothing leaves the camera now: the batch wake-up sends the list.
        save_all();
        power_off();
        mark_send_finished();
        return 0;
      }
      search_here = true;
    } else {
      limit = rk_send_pic_num_check();
      RK_LOGI("startup:%d-------------Singal:%d----\n", t, call(rk::transfer::env().sim_signal, "sim_signal", 0));
      RK_LOGI("Sim Status:%d\n", sim_present() ? 1 : 0);
      if (sim_present()) wait_net_registration();
      waited = true;
    }
  }
  if (search_here) {
    if (t == 12) rk_update_batch_time(0);
    limit = rk_send_pic_num_check();
    if (sim_present()) rk_search_net();
  } else if (!waited) {
    limit = rk_send_pic_num_check();
    if (sim_present()) wait_net_registration();
  }

  int result = 0;
  bool decide = true;
  if (limit == -1) {
    rk_report_camera_status();
    rk_excute_sms_command();
  } else {
    const SendOutcome out = send_media(t);
    result = out.result;
    decide = out.to_poweroff_decision;
  }
  if (decide) poweroff_decision(t);

  mark_send_finished();
  set_4g(3, -1, "RK_4G_FREE\n");
  if (result == 0) set_companion(1, "RK_4G_SEARCH_OK\n");
  return result;
}

void rk_file_send_thread() {
  int was = 0;
  const bool claimed = send_task().claim([](int flag) { return flag == 1; }, &was);
  RK_LOGI("ThumbSend.IsRun:%d\n", was);
  if (!claimed) return;
  if (send_task().start("rk_file_send", [] {
        rk_file_send();
        rk::platform::critical_path_end();
      })) {
    return;
  }
  RK_ERROR("thread rk_file_send creat fail!\n");
  // What was to be sent stays listed; the camera goes back to sleep.
  RK_LOGI("send power off\n");
  run(e().request_poweroff, "request_poweroff");
}
