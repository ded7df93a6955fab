/*
 * Brings the cellular module online once per wake-up, then does the work that the wake-up reason
 * asks for. rk_search_thread claims the task and starts rk_search_net on its own thread. That
 * opens the module's channel, runs full_initialisation or quick_wakeup and passes the result on to
 * common_tail and per_reason_work. A failed registration does not end the run: both still execute,
 * and per_reason_work decides from ret what to skip. A pending batch is sent last, and the send
 * thread is released when rk_search_net returns.
 */
#include <sys/time.h>

#include "rk_clock.h"
#include "rk_curl_https_setting.h"
#include "rk_log.h"
#include "rk_param.h"
#include "rk_send_list.h"
#include "rk_send_loop.h"
#include "rk_send_loop_internal.h"
#include "rk_task_control.h"
#include "rk_thread.h"
#include "rk_upload_flows.h"

namespace rk::transfer {
namespace loop {
namespace {

// Attempts 1 to 9 go round again after a failed open; the tenth failure gives up.
constexpr int kPortAttempts = 10;

// Full initialisation (SIM and operator from scratch) for key, daily-report and reset
// wake-ups; the others take the quick registration.
bool full_init_type(int t) { return t == 8 || t == 10 || t == 1; }

// Every way out of the search releases the send thread, which waits on this.
class ReleaseSendThread {
 public:
  ~ReleaseSendThread() { run(e().net_reg_finish_signal, "net_reg_finish_signal"); }
};

void timeout_end(int ret, const char* flow) {
  run(e().set_connect_timeout, "set_connect_timeout");
  RK_LOGE("%s SIM connection timeout !!!!! ret:%x\n", flow, static_cast<unsigned>(ret));
}

// Hands the code back unchanged, so that full_initialisation can end through timeout_end; the app
// hears of the failure only for type 1.
int usb_net_check(int t) {
  const int rc = call(e().usb_net_init, "usb_net_init", -1);
  if (rc != 0) {
    RK_LOGE("@@@@@@@@@@@@@@ RK_USB_NET_FAIL\n");
    if (t == 1) run(e().notify_app_state, "notify_app_state", 4);
  }
  return rc;
}

// Steps 4 to 7: the full initialisation of types 8, 10 and 1.
int full_initialisation(int t) {
  const RkCustomerParam* p = rk_get_rokan_param();
  // The results of these preparing steps are not looked at. sim_complete_init below is the first
  // one that can end the flow.
  call(e().module_info_get, "module_info_get", -1);
  call(e().wait_sim_card, "wait_sim_card", -1);
  const std::string name = call(e().module_name, "module_name", std::string());
  // On this module the sleep setting goes to 0 before rplmn_clean and back to 1 after it, so the
  // two calls have to stay a pair around that step.
  const bool qna = name == "EG915QNA";
  if (qna) call(e().csim_sleep_set, "csim_sleep_set", -1, 0);
  call(e().rplmn_clean, "rplmn_clean", -1);
  if (qna) call(e().csim_sleep_set, "csim_sleep_set", -1, 1);
  call(e().rf_reset, "rf_reset", -1);
  call(e().module_reset, "module_reset", -1);
  // Two module names skip this step. An empty name equals neither, so it takes the step like other
  // modules.
  if (name != "EG915GEU" && !qna) call(e().debug_log_control, "debug_log_control", -1);
  // Saved before the SIM is tried, because the SIM and registration failures below return ahead of
  // the next save_all.
  rk_set_static_save_flag();
  save_all();
  int ret = call(e().sim_complete_init, "sim_complete_init", -1);
  RK_LOGI("SIM Complete.ret=%d\n", ret);
  call(e().query_iccid, "query_iccid", -1);
  // Both codes report an abnormal SIM, but just 258 also records it as not inserted. Neither
  // returns here: being non-zero, they leave through the ret check below.
  if (ret == 258 || ret == 261) {
    if (ret == 258) run(e().set_sim_insert_status, "set_sim_insert_status", 0);
    set_companion(6, "RK_SIMCARD_ABNORMAL\n");
    if (t == 1) run(e().notify_app_state, "notify_app_state", 4);
  }
  if (ret != 0) {
    timeout_end(ret, "rk_mcu_startup_setup_init");
    return ret;
  }

  if (t == 1) {
    run(e().notify_app_state, "notify_app_state", 2);
    ret = call(e().full_register, "full_register", -1);
    RK_LOGI("Net Register Complete.ret=%d\n", ret);
    // 3G is not good enough for the cloud session: one module reset for a 4G cell.
    if (ret != 0 || call(e().net_generation, "net_generation", 0) == 3) {
      // The channel is reopened because the module was reset under it. The second registration
      // replaces the first result, so a 3G registration that had worked counts as failed if this
      // one fails. The generation is not asked again, so 3G after the reset is accepted.
      call(e().module_reset, "module_reset", -1);
      run(e().close_channel, "close_channel");
      call(e().open_channel, "open_channel", -1);
      ret = call(e().full_register, "full_register", -1);
      RK_LOGI("Net Register Complete After Reboot.ret=%d\n", ret);
      if (ret != 0) {
        set_companion(2, "RK_4G_SEARCH_FAIL\n");
        run(e().notify_app_state, "notify_app_state", 4);
      }
    }
  } else {
    ret = call(e().full_register, "full_register", -1);
    RK_LOGI("Net Register Complete.ret=%d\n", ret);
    if (ret != 0) set_companion(2, "RK_4G_SEARCH_FAIL\n");
  }
  if (ret != 0) {
    timeout_end(ret, "rk_mcu_startup_setup_init");
    return ret;
  }

  // From here ret carries the USB result and then the clock result. save_all stands before the
  // check, so the state is stored even when the USB network failed.
  ret = usb_net_check(t);
  save_all();
  // clock_setup returns 0 for type 1 even with no time source, so a missing clock cannot fail that
  // wake-up.
  if (ret == 0 && p->DateAuto == 1) ret = clock_setup(t);
  if (ret != 0) {
    timeout_end(ret, "rk_mcu_startup_setup_init");
    return ret;
  }
  if (t == 1) {
    set_companion(1, "RK_4G_SEARCH_OK\n");
    const int sig = call(e().signal_status, "signal_status", 0);
    // The companion value is the index, so companion_signal_for has to stay within 0 to 3.
    static const char* const kSignalText[] = {"", "RK_SIGNAL_STRONG\n", "RK_SIGNAL_WEAK\n", "RK_QD480_SIGNAL_BUTT\n"};
    const int companion = companion_signal_for(sig);
    RK_LOGI("%s", kSignalText[companion]);
    run(e().set_companion_signal, "set_companion_signal", companion);
    rk_delete_file_list();
  }
  call(e().cloud_source_init, "cloud_source_init", -1);
  RK_LOGI("rk_mcu_startup_setup_init SIM connection success !!!!! ret:%x\n", 0u);
  return 0;
}

// Step 8: the quick registration of the other wake-ups.
int quick_wakeup() {
  // There is no SIM preparation, module reset or clock setting on this path. Both failures raise
  // keepalive_error before timeout_end, which the full path does not do.
  int ret = call(e().quick_register, "quick_register", -1);
  RK_LOGI("Net Register Complete.ret=%d\n", ret);
  if (ret != 0) {
    run(e().keepalive_error, "keepalive_error");
    timeout_end(ret, "rk_mcu_startup_other_init");
    return ret;
  }
  ret = call(e().usb_net_init, "usb_net_init", -1);
  if (ret != 0) {
    run(e().keepalive_error, "keepalive_error");
    timeout_end(ret, "rk_mcu_startup_other_init");
    return ret;
  }
  call(e().cloud_source_init, "cloud_source_init", -1);
  RK_LOGI("rk_mcu_startup_other_init SIM connection success !!!!! ret:%x\n", 0u);
  return 0;
}

// Step 9.
void common_tail(int t, int ret, struct timeval* started) {
  // Runs after a failed registration too, since rk_search_net calls it whatever ret is.
  RkCustomerParam* p = rk_get_rokan_param();
  if (p->DebugMode != 0) call(e().antenna_signal_get, "antenna_signal_get", -1);
  rk_sys_time_record_printf(started, "NET Register Time");
  run(e().stamp_registered, "stamp_registered");
  // Queried only while the stored value is empty, and saved at once, ahead of the per-reason work
  // that may power off.
  if (p->IMEI[0] == '\0') {
    call(e().read_imei, "read_imei", -1);
    run(e().modem_params_store, "modem_params_store");
    save_all();
  }
  if ((t == 10 || t == 1) && p->ModuleSubversion[0] == '\0') {
    call(e().read_module_subversion, "read_module_subversion", -1);
    run(e().modem_params_store, "modem_params_store");
    save_all();
  }
  RK_LOGI("rk_4g_init ret:%x\n", static_cast<unsigned>(ret));
}

// Daily report over the channel the remote-control mode uses, then its bookkeeping.
int daily_report_path() {
  const RkCustomerParam* p = rk_get_rokan_param();
  int rc;
  // Modes 1 and 2 report over MQTT and then read; the others post over HTTPS and read only when
  // the handle flag is 1. The report's own result, not that of the read, reaches
  // daily_report_again_update, and the next report time is updated even after a failure.
  if (p->RemoteControl == 1 || p->RemoteControl == 2) {
    rc = call(e().mqtt_daily_report, "mqtt_daily_report", -1);
    mqtt_read_with_retry();
  } else {
    rc = e().https_daily_report ? e().https_daily_report() : rk_daily_report_https_post();
    if (call(e().mqtt_handle_flag, "mqtt_handle_flag", 0) == 1) mqtt_read_with_retry();
  }
  rk_calculate_and_update_daily_report_time();
  daily_report_again_update(rc);
  return rc;
}

bool sd_mounted_within(int polls, int interval_ms) {
  // The status is polled before the sleep, so a mounted card costs no wait. With 50 polls of 100
  // ms, an absent one costs about 5 seconds.
  for (int i = 0; i < polls; ++i) {
    const int s = call(e().sd_status, "sd_status", 0);
    if (s == 1 || s == 2) return true;
    rk::platform::clock().sleep_ms(interval_ms);
  }
  return false;
}

// Step 10, type 8. A capture asked for stops the flow without a power-off: the capture
// path sends the picture and powers off afterwards.
void daily_report_wakeup(int ret) {
  const RkCustomerParam* p = rk_get_rokan_param();
  // The mode key is read only after a successful search; after a failed one the flow goes straight
  // to the card.
  if (ret == 0) {
    const int key = call(e().mcu_mode_key, "mcu_mode_key", 0);
    RK_LOGI("keyValue:%d\n", key);
    // Switched to set-up by the user meanwhile: this wake-up ends here.
    if (key == 1) {
      power_off();
      return;
    }
  }
  if (sd_mounted_within(50, 100)) {
    RK_LOGI("PicUponDailyReport%d\n", p->PicUponDailyReport);
    // With a failed search no picture is asked for, whatever the setting says. PicUponDailyReport
    // counts only when no request is pending.
    if (ret == 0 && (call(e().send_pic_request, "send_pic_request", false) || p->PicUponDailyReport != 0)) {
      RK_LOGI("Check in Photo, first take a photo\n");
      call(e().key_short_press, "key_short_press", -1);
      return;
    }
    RK_LOGI("Check no Photo, send dr file\n");
    call(e().low_battery_check, "low_battery_check", 0);
    run(e().card_error_check, "card_error_check");
    RK_LOGI("lowPowerAlarmFlag:%d \n", call(e().low_power_alarm_sent, "low_power_alarm_sent", 0));
    RK_LOGI("cardErrAlarmFlag:%d \n", rk_get_rokan_statistics()->cardErrAlarmFlag);
  } else {
    // Without a card the battery and card checks are skipped, but the report below is still
    // attempted.
    clear_alarm_flags();
  }
  daily_report_path();
  daily_report_ending();
}

void reset_wakeup(int ret) {
  const RkCustomerParam* p = rk_get_rokan_param();
  if (ret == 0) RK_LOGI("-----------need DP:%d------------------\n", rk_get_rokan_statistics()->DailyReportAgain);
  // This runs even when ret is non-zero; ret decides nothing in this function but the log line
  // above.
  if (p->RemoteControl == 0) {
    e().https_daily_report ? e().https_daily_report() : rk_daily_report_https_post();
  } else {
    mqtt_read_with_retry();
  }
  rk_calculate_and_update_daily_report_time();
  if (call(e().send_pic_request, "send_pic_request", false)) {
    call(e().key_short_press, "key_short_press", -1);
  } else {
    rk_excute_sms_command();
  }
  // Cleared before save_all, so that the cleared counts are the ones stored before the power-off.
  rk_daily_report_count_clear();
  save_all();
  power_off();
}

void per_reason_work(int t, int ret) {
  const RkCustomerParam* p = rk_get_rokan_param();
  switch (t) {
    case 1:
      run(e().clear_poweroff_timer, "clear_poweroff_timer");
      // Done for a failed search too. After a successful one full_initialisation has already
      // deleted the list, and this second call finds little left to do.
      rk_delete_file_list();
      rk_daily_report_count_clear();
      save_all();
      break;
    case 4:
      if (ret == 0) {
        mqtt_read_with_retry();
        RK_LOGI("MQtt Read Complete.\n");
      }
      if (call(e().send_pic_request, "send_pic_request", false)) {
        // The capture path sends the picture and powers off afterwards.
        call(e().key_short_press, "key_short_press", -1);
        break;
      }
      rk_excute_sms_command();
      power_off();
      break;
    case 8:
      daily_report_wakeup(ret);
      break;
    case 10:
      reset_wakeup(ret);
      break;
    case 11:
      // After a failed search just the clean-up remains: flags cleared, state saved, power off.
      if (ret == 0) {
        if (p->RemoteControl == 0) e().https_daily_report ? e().https_daily_report() : rk_daily_report_https_post();
        rk_excute_sms_command();
      }
      clear_alarm_flags();
      save_all();
      power_off();
      break;
    default:
      break;
  }
}

}  // namespace

rk::platform::CivilTime local_from_ntp_utc(const rk::platform::CivilTime& utc, const RkCustomerParam& p) {
  // TimeZoneSign 1 selects the hour and minute pair instead of the whole hours in TimeZone. The
  // minutes take the sign of the hours: TimeZoneH -3 with TimeZoneM 30 gives -10800 - 1800 =
  // -12600 seconds, so 01:00 UTC becomes 21:30 of the day before.
  int hours = p.TimeZone;
  int minutes = 0;
  if (p.TimeZoneSign == 1) {
    hours = p.TimeZoneH;
    minutes = hours < 0 ? -static_cast<int>(p.TimeZoneM) : static_cast<int>(p.TimeZoneM);
  }
  // Shifting a count of seconds and converting back carries changes of day, month and year, which
  // adding to the hour field would not.
  const int64_t local = rk::platform::from_civil_utc(utc) + int64_t{hours} * 3600 + int64_t{minutes} * 60;
  return rk::platform::to_civil_utc({local, 0});
}

int clock_setup(int t) {
  RkCustomerParam* p = rk_get_rokan_param();
  rk::platform::CivilTime utc;
  int zone = 0;
  const int rc = call(e().net_time, "net_time", -1, utc, zone);
  if (rc == 0) {
    // Saved only on a change, which spares a write. The NTP branch falls back on this stored zone
    // when TimeZoneSign is not 1.
    if (p->TimeZone != zone) {
      p->TimeZone = static_cast<int8_t>(zone);
      rk_set_param_save_flag();
      save_all();
    }
    RK_LOGI("Net Time. %04d-%02d-%02d %02d:%02d:%02d    TimeZone:%+03d\n", utc.year, utc.month, utc.day, utc.hour,
            utc.minute, utc.second, zone);
    // Set as received, with no offset added, whereas the NTP branch has to convert first.
    call(e().set_system_time, "set_system_time", -1, utc);
    run(e().sync_mcu_time, "sync_mcu_time");
    return 0;
  }
  RK_LOGE("Get UTC ERROR:%x\n", static_cast<unsigned>(rc));
  const int ntp = call(e().ntp_time, "ntp_time", -1, utc);
  if (ntp == 0) {
    RK_LOGI("NTP Net Time. %04d-%02d-%02d %02d:%02d:%02d TimeZone:%+03d  TimeZoneSign:%d TimeZoneH:%+03d  TimeZoneM:%02d\n",
            utc.year, utc.month, utc.day, utc.hour, utc.minute, utc.second, p->TimeZone, p->TimeZoneSign,
            p->TimeZoneH, p->TimeZoneM);
    // The clock keeps local time, as the network's own time (QLTS=2) gives it.
    call(e().set_system_time, "set_system_time", -1, local_from_ntp_utc(utc, *p));
    run(e().sync_mcu_time, "sync_mcu_time");
    return 0;
  }
  RK_LOGE("Get NTP ERROR:%x\n", static_cast<unsigned>(ntp));
  // With neither source, type 1 goes on without a newly set clock. Other types get the NTP error,
  // which makes full_initialisation fail.
  if (t == 1) return 0;
  RK_LOGE("@@@@@@@@@@@@@@link NET Work ERROR:%x\n", static_cast<unsigned>(ntp));
  return ntp;
}

}  // namespace loop

namespace {

// "SearNetTskParam.IsRun": 0 idle, 1 started (once per wake-up).
TaskControl& search_task() {
  static TaskControl t;
  return t;
}

}  // namespace

void wait_search_thread_for_tests() {
  search_task().wait_idle_for_tests();
}

}  // namespace rk::transfer

using namespace rk::transfer;
using namespace rk::transfer::loop;

int rk_search_net() {
  // Has to stand before the first return. The function gives -1 without a SIM or a channel and
  // otherwise the registration result.
  ReleaseSendThread release_on_every_path;
  const int t = poweron_type();
  const RkCustomerParam* p = rk_get_rokan_param();
  set_4g(5, 4, "RK_4G_SEARCHING\n");
  if (t == 1) {
    // Being the first branch, this keeps type 1 out of the SIM check below: it searches whatever
    // was recorded before.
    rk_get_rokan_statistics()->DailyReportAgain = 0;
  } else if (call(e().sim_insert_status, "sim_insert_status", 1) == 0) {
    // A SIM found missing earlier in this run: nothing to search with.
    if (capture_wake(t)) call(e().thumb_wait, "thumb_wait", -1);
    power_off();
    return -1;
  }
  run(e().sync_fs, "sync_fs");

  struct timeval started {};
  rk_sys_time_record_start(&started);
  for (int attempt = 1;; ++attempt) {
    // Closed before each attempt, the first included, so that an open does not start on a channel
    // left over from earlier.
    run(e().close_channel, "close_channel");
    if (call(e().open_channel, "open_channel", -1) >= 0) break;
    RK_LOGW("---%d----ttyUSB has not been init, will init ttyUSB!\n", attempt);
    if (attempt >= kPortAttempts) {
      RK_LOGE("-------ttyUSB init fail!\n");
      RK_LOGE("retryTime10 4G Init ERR\r\n");
      // Powered again by the MCU: the next wake-up finds the module fresh.
      call(e().mcu_module_poweron, "mcu_module_poweron", -1);
      set_4g(3, -1, "RK_4G_FREE\n");
      set_companion(5, "RK_4G_ABNORMAL\n");
      return -1;
    }
  }
  rk_sys_time_record_printf(&started, "TTYOpen Time");
  run(e().stamp_tty_open, "stamp_tty_open");
  RK_LOGI("Module Ready.\n");
  if (p->QLogSwitch != 0) call(e().start_qlog, "start_qlog", -1);

  // A non-zero ret does not return here, because the per-reason work must still run: that is where
  // several types power off.
  const int ret = full_init_type(t) ? full_initialisation(t) : quick_wakeup();
  run(e().modem_params_store, "modem_params_store");
  common_tail(t, ret, &started);
  per_reason_work(t, ret);

  if (call(e().need_batch_send, "need_batch_send", false)) {
    // Cleared before the sending, so a request raised while the batch runs is not wiped.
    run(e().clear_batch_send, "clear_batch_send");
    RK_LOGI("batch send start\n");
    const int rc = e().batch_send ? e().batch_send() : rk_http_batch_pic_send();
    // A failed batch is counted but leaves ret alone, so the caller still gets the registration
    // result.
    if (rc != 0) count_send_error(rc);
  }
  set_4g(3, -1, "RK_4G_FREE\n");
  RK_LOGI("%s", call(e().summary, "summary", std::string("\n")).c_str());
  return ret;
}

void rk_search_thread() {
  int was = 0;
  // A later call in the same wake-up finds the flag non-zero, logs it and returns without starting
  // a second search.
  const bool claimed = search_task().claim([](int flag) { return flag != 0; }, &was);
  RK_LOGI("SearNetTskParam.IsRun:%d\n", was);
  if (!claimed) return;
  if (search_task().start("rk_search_net", [] {
        // Begin and end stay matched because each early return of rk_search_net comes back through
        // this lambda.
        rk::platform::critical_path_begin();
        rk_search_net();
        rk::platform::critical_path_end();
      })) {
    return;
  }
  // rk_search_net never ran, so its ReleaseSendThread cannot give the signal; it has to be given
  // by hand here.
  RK_ERROR("thread rk_search_net creat fail!\n");
  // Nothing can be sent without the search: the send thread is released and the camera
  // goes back to sleep.
  run(e().net_reg_finish_signal, "net_reg_finish_signal");
  RK_LOGI("send power off\n");
  run(e().request_poweroff, "request_poweroff");
}
