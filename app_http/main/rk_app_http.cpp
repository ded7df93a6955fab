/*
 * Receives messages from the application queue on one loop thread and turns them into LED changes,
 * card handling, worker threads and the power-off. Card events and CMD_FILE start the network task
 * through app_q770, or the file send directly, each on its own thread. The workers don't power off
 * themselves: they post CMD_POWEROFF, so that request comes back through the loop. Shared state
 * lives in the atomics of app_state(), where exchange(true) lets a single caller through to start
 * a thread, do the first mount or begin the power-off.
 */
#include "rk_app_http.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "rk_app_state.h"
#include "rk_log.h"
#include "rk_mcu_ops.h"
#include "rk_mcu_types.h"
#include "rk_net_flow.h"
#include "rk_param.h"
#include "rk_platform.h"
#include "rk_rtos_data.h"
#include "rk_sdcard.h"
#include "rk_thread_name.h"

namespace rk::http {
namespace {

// Has no lock, so the hooks must be set before a thread that calls them starts. An empty hook is
// allowed: each call here tests for it first.
AppHandlers gHandlers;
std::atomic<bool> gLoopRunning{false};

bool interactive_type(int t) {
  return t == RK_MCU_STARTUP_ONKEY || t == RK_MCU_STARTUP_NORMAL || t == RK_MCU_STARTUP_UPGRADE;
}

// Records the state on every wake-up type, but drives the LED only for an ONKEY start and while no
// upgrade is running (2) or failed (3), so a card event can't overwrite the upgrade's display.
// Status 2 needs both a mounted card and DebugMode; a full card in DebugMode still gets 1.
void sd_state_and_led(int state, int colour) {
  rk_sd_status_set(state);
  AppState& s = app_state();
  if (s.poweron_type == RK_MCU_STARTUP_ONKEY && s.upgrade_status != 2 && s.upgrade_status != 3 && gHandlers.led) {
    const RkHttpCustomerParam* p = rk_get_http_param();
    const int status = (state == SD_MOUNTED && p != nullptr && p->DebugMode) ? 2 : 1;
    gHandlers.led(status, 0 /* SD group */, colour);
  }
}

// Clears first, then refills: the reverse order would wipe the wake-up type, battery and
// temperature just written. If the MCU data can't be read, those fields stay zero.
void refresh_after_reset() {
  RkHttpStatistics* s = rk_get_http_statistics();
  if (s != nullptr) std::memset(s, 0, sizeof *s);
  app_system_param_update();
}

// The statistics are loaded before the update so that this wake-up's type, battery and temperature
// are written last.
void first_mount() {
  rk_http_statistics_load();
  app_system_param_update();
  if (gHandlers.first_mount_work) gHandlers.first_mount_work();
}

// Network ending by result: 0x0B08 and 0x0B10 lead to a power-off request (outside
// interactive use) and free the running flag; other results keep it set.
void net_task_ending(int rc, RkNetTask& task) {
  AppState& s = app_state();
  const int type = s.poweron_type;
  RkHttpCustomerParam* p = task.customerParam;
  RK_FILE_LOGI("s32ret:%#x\n", static_cast<unsigned>(rc));
  // In interactive use a failed network step keeps the clock the service gave, if any.
  const bool keep_service_clock = type == RK_MCU_STARTUP_ONKEY && rc != 0 && net_ops().service_clock;
  if (rc == kNetServerFailed) {
    if (type == RK_MCU_STARTUP_ONKEY) {
      if (keep_service_clock) net_ops().service_clock();
      if (net_ops().net_led_stop) net_ops().net_led_stop(rc);
    } else {
      if (net_ops().disconnection_notice) net_ops().disconnection_notice(task);
      if (!(p != nullptr && p->GprsMode > 9) && gHandlers.module_sleep) gHandlers.module_sleep();
      // Posted instead of called, so the power-off sequence runs on the loop thread and this
      // thread can finish its ending.
      rk_post_to_app(CMD_POWEROFF, RK_POWEROFF_SYNC_PARAM);
    }
    // While this flag is set, app_RegisterNet_start returns 0 without a new thread, so clearing it
    // is what allows another network run.
    s.net_task_running = false;
  } else if (rc == kNetModuleFailed) {
    if (type != RK_MCU_STARTUP_ONKEY) {
      const int off = (p != nullptr && p->GprsMode == 1) ? RK_POWEROFF_SYNC_PARAM : RK_POWEROFF_NOT;
      if (gHandlers.module_sleep) gHandlers.module_sleep();
      rk_post_to_app(CMD_POWEROFF, off);
    }
    s.net_task_running = false;
  } else if (type == RK_MCU_STARTUP_ONKEY) {
    if (keep_service_clock) net_ops().service_clock();
    if (net_ops().net_led_stop) net_ops().net_led_stop(rc);
  }
  if (net_ops().modem_status_set) net_ops().modem_status_set(3);
}

}  // namespace

AppHandlers& app_handlers() { return gHandlers; }

void app_process_cmd_SD(int event) {
  AppState& s = app_state();
  const int type = s.poweron_type;
  const bool capture_wake = type == RK_MCU_STARTUP_PIR || type == RK_MCU_STARTUP_TIMELAPSE;
  switch (event) {
    case CMD_SD_MOUNT_SUCCESS:
    case CMD_SD_FULL:
      sd_state_and_led(event == CMD_SD_FULL ? SD_FULL : SD_MOUNTED, event == CMD_SD_FULL ? 2 : 1);
      if (event == CMD_SD_MOUNT_SUCCESS && gHandlers.log_dirs) gHandlers.log_dirs();
      // Mounted and full share one marker: the first of them does the mount work, and a repeat
      // updates state and LED but starts nothing.
      if (s.card_handled.exchange(true)) return;
      first_mount();
      break;
    case CMD_SD_ERROR:
      sd_state_and_led(SD_ERROR, 2);
      // Once a card has been handled, its statistics are in use and must not be zeroed by a later
      // error.
      if (s.card_handled) return;
      refresh_after_reset();
      break;
    case CMD_SD_OUT:
    case CMD_SD_MOUNT_FAILURE:
      sd_state_and_led(SD_NONE, 3);
      // A capture wake has nothing to store to without a card, so it powers off at once, on this
      // thread and ahead of the once-only check below.
      if (capture_wake) app_system_poweroff(RK_POWEROFF_NO_SD);
      if (s.removal_handled || s.card_handled) return;
      refresh_after_reset();
      s.removal_handled = true;
      break;
    default: return;
  }
  // For PIR and time-lapse wakes a card event doesn't start the network; their CMD_FILE message
  // does.
  if (!capture_wake) app_q770();
}

void app_dispatch_message(const RkComMessage& msg) {
  RK_FILE_LOGI("cmdId:[%#x,%s]\n", msg.cmdId, command_name(msg.cmdId));
  AppState& s = app_state();
  switch (msg.cmdId) {
    case CMD_KEY:
      if (gHandlers.key) gHandlers.key(msg);
      break;
    case CMD_SD: app_process_cmd_SD(msg.arg0); break;
    case CMD_LED:
      // The group is a slot index of the LED engine: only the six groups exist.
      if (msg.arg1 < 0 || msg.arg1 > 5) {
        RK_FILE_LOGW("LED group [%d] refused\n", msg.arg1);
        break;
      }
      if ((interactive_type(s.poweron_type) || s.ota_command == 1) && gHandlers.led) gHandlers.led(msg.arg0, msg.arg1, msg.arg2);
      break;
    case CMD_FILE: {
      rk_mcu_watchdog_set(5);
      const int type = s.poweron_type;
      if (type != RK_MCU_STARTUP_RING && type != RK_MCU_STARTUP_ONKEY) {
        app_q770();
      } else {
        const RkHttpStatistics* st = rk_get_http_statistics();
        // Missing statistics count as "may send". With SimServiceFlag 2 a RING wake powers off,
        // while an ONKEY start simply stays up.
        const bool no_data = st != nullptr && st->SimServiceFlag == 2;
        if (!no_data) app_FileSend_start();
        else if (type == RK_MCU_STARTUP_RING) app_system_poweroff(0);
      }
      break;
    }
    case CMD_POWEROFF: app_system_poweroff(msg.arg0); break;
    default: break;
  }
}

}  // namespace rk::http

using namespace rk::http;

// Empties the queue without blocking, then sleeps, so a message that meets an idle loop waits
// about 10 ms at most. Handlers run on this thread: a long one, such as the power-off, holds back
// all messages behind it.
void app_message_recv_thread() {
  name_this_thread("app_msg_loop");
  for (;;) {
    while (auto m = receive_now(app_queue_id())) app_dispatch_message(*m);
    rk::platform::clock().sleep_ms(10);
  }
}

int app_message_recv_start() {
  // The flag is claimed before the thread exists, so two callers can't both create a loop. It is
  // given back only when creation fails.
  if (gLoopRunning.exchange(true)) return 0;
  if (!start_named_thread("app_msg_loop", [] { app_message_recv_thread(); })) {
    RK_FILE_LOGE("thread creat fail!\n");
    gLoopRunning = false;
    return -1;
  }
  return 0;
}

void app_Register_Net_thread() {
  RkNetTask task;
  rk_net_task_init(&task);
  rk::platform::critical_path_begin();
  const int rc = app_Register_Net_startup_mode(&task);
  net_task_ending(rc, task);
  rk::platform::critical_path_end();
}

int app_RegisterNet_start() {
  if (app_state().net_task_running.exchange(true)) return 0;
  if (!start_named_thread("app_net_task", [] { app_Register_Net_thread(); })) {
    RK_FILE_LOGE("thread creat fail!\n");
    app_state().net_task_running = false;
    return -1;
  }
  return 0;
}

// Unlike the network task, this one frees its running flag on every result, so a later CMD_FILE
// can send again. Only a server failure outside ONKEY use requests the power-off here.
void app_FileSend_thread() {
  RkNetTask task;
  rk_net_task_init(&task);
  const int rc = app_file_transfer(&task);
  if (rc == kNetServerFailed) {
    if (net_ops().modem_status_set) net_ops().modem_status_set(3);
    if (app_state().poweron_type != RK_MCU_STARTUP_ONKEY) {
      if (app_handlers().module_sleep) app_handlers().module_sleep();
      rk_post_to_app(CMD_POWEROFF, app_state().poweron_type == RK_MCU_STARTUP_RING ? static_cast<int>(RK_POWEROFF_SYNC_PARAM) : 0);
    }
  }
  app_state().file_send_running = false;
}

int app_FileSend_start() {
  if (app_state().file_send_running.exchange(true)) return 0;
  if (!start_named_thread("app_file_send", [] { app_FileSend_thread(); })) {
    RK_FILE_LOGE("thread creat fail!\n");
    app_state().file_send_running = false;
    return -1;
  }
  return 0;
}

// Starts the network task unless the sync key is held. A missing key hook counts as released, and
// 0 is also returned when the held key prevents the start.
int app_q770() {
  const bool released = !app_handlers().sync_key_released || app_handlers().sync_key_released();
  RK_FILE_LOGI("halvalue: %d\n", released ? 1 : 0);
  return released ? app_RegisterNet_start() : 0;
}

void app_system_param_update() {
  RtosData d;
  // On a failed read everything keeps its previous value.
  if (rk_sys_rtosdata_get(&d) < 0) return;
  app_state().poweron_type = static_cast<int>(d.poweron_type);
  app_state().battery_percent = d.battery_percent;
  if (RkHttpStatistics* s = rk_get_http_statistics()) {
    s->PowerOnType = static_cast<uint8_t>(d.poweron_type);
    // Clamped before narrowing: -5 would otherwise be stored as 251, and a temperature of 200 as
    // -56 instead of 127. The value in app_state() stays unclamped.
    s->BatRemainCap = static_cast<uint8_t>(std::clamp(d.battery_percent, 0, 100));
    s->FcTemper = static_cast<int8_t>(std::clamp(d.temperature, -128, 127));
  }
  RK_FILE_LOGI("MCUsubver:%d,MCUver:%d\n", d.mcu_subversion, d.mcu_version);
  RK_FILE_LOGI("BatRemainCap:%d,FcTemper:%d\n", d.battery_percent, d.temperature);
}

int app_system_poweroff(int type) {
  AppState& s = app_state();
  // Comes before the started check, so a second call can still supply the type if none was set and
  // the running sequence has not read it yet.
  poweroff_type_request(type);
  if (s.poweroff_started.exchange(true)) {
    RK_FILE_LOGI("power-off already running, type %d ignored\n", type);
    return 0;
  }
  // The wake-up's critical path ends here: the network work hands over to the power-off.
  rk::platform::critical_path_begin();
  RkHttpCustomerParam* p = rk_get_http_param();
  RkHttpStatistics* st = rk_get_http_statistics();
  const bool debug = p != nullptr && p->DebugMode;
  if (debug) rk::platform::run_program({"killall", "qlog"});
  const int on = s.poweron_type;
  // Set before the statistics are saved further down, so the saved copy carries this wake-up's
  // type.
  if (st != nullptr) st->PowerOnType = static_cast<uint8_t>(on);
  const char* name = rk_poweron_type_name(static_cast<unsigned>(on));
  RK_FILE_LOGI("poweron type ending:[%d,%s]\n", on, name ? name : "");
  if (on != RK_MCU_STARTUP_OFF && on != RK_MCU_STARTUP_ONKEY && on != RK_MCU_STARTUP_NORMAL) {
    if (app_handlers().module_sleep) app_handlers().module_sleep();
    RkSdInfo info{};
    // The card is queried only in loop mode, and info.freeMb is looked at only after that query
    // succeeded.
    if (p != nullptr && p->SdLoop == 1 && rk_sd_info_get(&info) == 0 && info.freeMb < kLoopStartBelowMb) {
      rk_sd_loopremove(kCardDcim);
      RK_FILE_LOGI("loop remove finished!!!\n");
    }
  }
  if (debug) rk::platform::sync_all();
  // Read once, after the loop removal, so the final type, the statistics save and the card-error
  // flag all follow the same state.
  const int sd = rk_sd_status_get();
  const int gprs_mode = p != nullptr ? p->GprsMode : 0;
  RK_FILE_LOGI("difftime:%d,GprsMode:%d\n", 0, gprs_mode);
  int final_type = s.poweroff_type;
  // The hook clears its flag when it answers true, so it must be asked once per power-off. A reset
  // replaces whatever type was requested; a full card replaces only type 0, and only with SdLoop
  // 0.
  if (app_handlers().take_reset_request && app_handlers().take_reset_request()) {
    // A reset the service asked for restarts with the synced parameters.
    final_type = RK_POWEROFF_SYNC_PARAM;
  } else if (final_type == 0 && p != nullptr && p->SdLoop == 0 && sd == SD_FULL) {
    final_type = RK_POWEROFF_SD_FULL;
  }
  if (sd == SD_MOUNTED || sd == SD_FULL) rk_http_statistics_save();
  RtosData d;
  if (rk_sys_rtosdata_get(&d) >= 0) {
    RK_FILE_LOGI("BatRemainCap = %d\n", d.battery_percent);
    // A battery reading of 0, like a failed read, skips the parameter save.
    if (d.battery_percent != 0 && p != nullptr) rk_customer_param_save(p);
  }
  if (debug) RK_FILE_LOGI("record log before power off.\n");
  // The wake benchmark sets the time awake against the waits the flow prescribes.
  RK_FILE_LOGW("critical-path waits: %lld ms\n", static_cast<long long>(rk::platform::critical_path_waited_us() / 1000));
  // Must follow the saves above, since this hands the power-off to the MCU. Without a hook the
  // result is -1; positive results are returned as 0.
  const int rc = app_handlers().mcu_poweroff ? app_handlers().mcu_poweroff(final_type, sd == SD_ERROR) : -1;
  rk::platform::sync_all();
  return rc < 0 ? rc : 0;
}
