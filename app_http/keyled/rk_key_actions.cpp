/*
 * Carries out what the keys ask for. A key message enters at app_process_cmd_keyctrl, where a
 * click first ends a running upgrade or restore and otherwise goes to the short or long handler,
 * which picks the action by pin. Sync press and release messages keep sync_held up to date, and
 * that flag gives the format and reset keys their second meaning. The handlers share the
 * application state and the stored parameters, and reach the battery, modem, power and QR
 * functions through hooks that may be unset.
 */
#include "rk_key_actions.h"

#include <sys/sysinfo.h>

#include "rk_app_state.h"
#include "rk_cardv_fifo.h"
#include "rk_hal_gpio.h"
#include "rk_key_scan.h"
#include "rk_led.h"
#include "rk_log.h"
#include "rk_mcu_types.h"
#include "rk_param.h"
#include "rk_platform.h"
#include "rk_rtos_data.h"
#include "rk_sdcard.h"
#include "rk_watch.h"

namespace rk::http {
namespace {

// Counts power key presses in modes other than 0, 1 and 3. Presses in those three modes do not
// clear it, so the counted ones need not follow each other directly.
int gAbnormalPowerKey = 0;

void power_off(int type) {
  if (key_action_hooks().poweroff) key_action_hooks().poweroff(type);
}

int colour_of_mode(int m) { return m == 0 ? LED_TYPE_GREEN : m == 1 ? LED_TYPE_YELLOW : LED_TYPE_RED; }

bool onkey() { return app_state().poweron_type == RK_MCU_STARTUP_ONKEY; }
// A full card still counts as usable here: the QR and debug actions accept it.
bool card_usable() {
  const int sd = rk_sd_status_get();
  return sd == SD_MOUNTED || sd == SD_FULL;
}

// Without a powerkey_mode hook the mode is 0, so the press asks for power-off.
void power_key_short() {
  const int mode = key_action_hooks().powerkey_mode ? key_action_hooks().powerkey_mode() : 0;
  RK_FILE_LOGI("mode:%d, \n", mode);
  RkHttpCustomerParam* p = rk_get_http_param();
  if (mode == 0) {
    power_off(RK_POWEROFF_KEYOFF);
  } else if (mode == 3) {
    app_funkey_switch_check_start();
  } else if (mode == 1) {
    // A running task takes the press for itself. Otherwise the press is ignored after a power-on
    // by key, or while a capture is under way in CamMode 0, and asks for power-off in the
    // remaining cases.
    if (app_flash_poweroff_task_IsRun()) app_funkey_switch_check_stop();
    else if (onkey() || (app_state().capture_status != 0 && p && p->CamMode == 0)) return;
    else power_off(RK_POWEROFF_KEYOFF);
  } else {
    struct sysinfo si {};
    if (sysinfo(&si) == 0) {
      RK_FILE_LOGI("Total RAM: %lu KB\n", static_cast<unsigned long>(si.totalram / 1024 * si.mem_unit));
      RK_FILE_LOGI("Free RAM: %lu KB\n", static_cast<unsigned long>(si.freeram / 1024 * si.mem_unit));
    } else {
      RK_FILE_LOGE("Error getting system info");
    }
    // The third such press asks for power-off and starts the count anew.
    if (++gAbnormalPowerKey >= 3) {
      gAbnormalPowerKey = 0;
      RK_FILE_LOGE("abnormal power off\n");
      power_off(RK_POWEROFF_KEYOFF);
    }
  }
}

// Starts a capture, or stops a running one. The card is checked first, so a press with a missing
// or full card only updates the card status and the LED.
void sync_key_short() {
  int full = 0;
  const int status = rk_sd_isfull(&full);
  if (status == 1 || status == 2) {
    rk_sd_status_set(SD_NONE);
    if (onkey()) rk_post_to_app(CMD_LED, LED_STATUS_HOLD_ON, LED_GROUP_SD, LED_TYPE_RED);
    return;
  }
  if (full) {
    rk_sd_status_set(SD_FULL);
    rk_post_to_app(CMD_LED, LED_STATUS_HOLD_ON, LED_GROUP_SD, LED_TYPE_YELLOW);
    return;
  }
  RkHttpCustomerParam* p = rk_get_http_param();
  const int mode = p ? p->CamMode : 0;
  if (app_state().capture_status != 0) {
    // Only a capture in status 2 and a mode other than 0 can be stopped; in other cases a press
    // during a capture has no effect.
    if (mode != 0 && app_state().capture_status == 2) {
      rk::platform::clock().sleep_ms(10);
      rk_post_to_cardv(CARDV_CMD_STOP_RECORD);
    }
    return;
  }
  // Set before the pauses below, so that a sync press handled later takes the branch above instead
  // of starting a second capture. In this file only a PIN_FILESTATUS message changes it
  // afterwards.
  app_state().capture_status = 1;
  if (onkey()) {
    rk_led_last_status_record(5);
    rk_post_to_app(CMD_LED, LED_STATUS_SLOWFLASH_ON, LED_GROUP_CAMMODE, colour_of_mode(mode));
  }
  rk::platform::clock().sleep_ms(1000);
  // Read after the one-second pause, and the same night value goes to both the RTOS parameters and
  // the capture command.
  const int night = key_action_hooks().night_flag ? key_action_hooks().night_flag() : 0;
  const int light = key_action_hooks().light_value ? key_action_hooks().light_value() : 0;
  const uint8_t params[3] = {static_cast<uint8_t>(night), 0, static_cast<uint8_t>(light)};
  rk_sys_rtoscmd_set(8, params, sizeof params);
  rk_post_to_cardv(CARDV_CMD_CAPTURE, night);
  RK_FILE_LOGI("CamMode:%d\n", mode);
  rk::platform::clock().sleep_ms(10);
  rk_post_to_cardv(CARDV_CMD_CAPTURE_SETTINGS, p ? p->ImgSize : 0, 0, 0);
  const bool burst = p && p->Multishot > 1;
  // Burst adds 2 to the number in modes 0 and 2 and is ignored in mode 1: mode 2 with Multishot 3
  // sends "rtkmode 6", with Multishot 1 "rtkmode 4".
  const char* line = mode == 0 ? (burst ? "rtkmode 2" : "rtkmode 0") : mode == 1 ? "rtkmode 3" : (burst ? "rtkmode 6" : "rtkmode 4");
  const int rc = rk_cardv_fifo_write(line);
  RK_FILE_LOGI("s32ret:0x%x\n", static_cast<unsigned>(rc));
}

void toggle_debug(bool with_qlog) {
  RkHttpCustomerParam* p = rk_get_http_param();
  if (p == nullptr) return;
  if (with_qlog) {
    // Both switches take the inverse of QlogSwitch, so they agree afterwards: QlogSwitch 0 with
    // DebugMode 1 ends as 1 and 1. The other branch leaves QlogSwitch alone.
    const uint8_t on = p->QlogSwitch ? 0 : 1;
    p->QlogSwitch = on;
    p->DebugMode = on;
  } else {
    p->DebugMode = p->DebugMode ? 0 : 1;
  }
  rk_post_to_app(CMD_LED, p->DebugMode ? LED_STATUS_SLOWFLASH_ON : LED_STATUS_HOLD_ON, LED_GROUP_SD, LED_TYPE_GREEN);
  RK_FILE_LOGI("DebugMode=%d,QlogSwitch=%d\n", p->DebugMode, p->QlogSwitch);
}

void format_key_short() {
  const int bat = key_action_hooks().battery_percent ? key_action_hooks().battery_percent() : 0;
  RK_FILE_LOGI("stRtosData.BatPer=%d%%,upgradeFname:%s\n", bat, "/mnt/mmc/EG91");
  // The update needs the file and at least 41 percent; an unset battery hook reads as 0 and rules
  // it out. The press then starts the OTA restore instead, if the device was powered on by key and
  // none is running.
  if (!rk::platform::file_exists("/mnt/mmc/EG91") || bat <= 40) {
    RK_FILE_LOGI("file no exist or battery <= 40%%,no update module.\n");
    if (onkey() && !app_upgrade_ota_restore_IsRun()) app_upgrade_ota_restore_start();
    return;
  }
  RK_FILE_LOGI("file exist and battery > 40%%,can update module.\n");
  if (onkey()) rk_post_to_app(CMD_LED, LED_STATUS_QUICKFLASH_ON, LED_GROUP_CAMMODE, LED_TYPE_GREEN);
  // Blocks for the length of the update, ten minutes at most; the reboot request follows whatever
  // the result.
  rk::platform::run_program({"/customer/QFirehose", "-f", "/mnt/mmc/EG91"}, rk::platform::RunOptions::within(std::chrono::minutes(10)));
  power_off(RK_POWEROFF_REBOOT);
}

void reset_key_short() {
  if (rk_sd_status_get() == SD_NONE || app_state().capture_status != 0) return;
  const int bat = key_action_hooks().battery_percent ? key_action_hooks().battery_percent() : 0;
  RK_FILE_LOGI("bar:%d\n", bat);
  // Here 40 percent is enough, one less than the module update asks for.
  if (bat >= 40) {
    if (key_action_hooks().mcu_upgrade) key_action_hooks().mcu_upgrade();
  } else {
    RK_FILE_LOGW("low battery, can not upgrade mcu!\n");
    if (!app_upgrade_ota_restore_IsRun()) app_upgrade_ota_restore_start();
  }
}

void short_click(const RkComMessage& m) {
  const int pin = m.arg1;
  const bool sync_held = app_state().sync_held;
  // An unset hook counts as 3, the state in which the keys have their full function. In other
  // states only the power key works, plus the QR picture in state 1 with the sync key held.
  const int modem = key_action_hooks().modem_status ? key_action_hooks().modem_status() : 3;
  if (modem != 3 && pin != PIN_KEY_DATAREADY) {
    if (pin == PIN_KEY_RESET && modem == 1 && sync_held && card_usable() && key_action_hooks().show_qr) key_action_hooks().show_qr();
    return;
  }
  switch (pin) {
    case PIN_KEY_DATAREADY: power_key_short(); break;
    case PIN_KEY_SYNC: sync_key_short(); break;
    case PIN_KEY_FORMAT:
      if (!sync_held) format_key_short();
      else if (card_usable()) toggle_debug(false);
      break;
    case PIN_KEY_RESET:
      if (sync_held) {
        if (card_usable() && key_action_hooks().show_qr) key_action_hooks().show_qr();
      } else {
        reset_key_short();
      }
      break;
    // Not a key: the message carries the new capture status in arg2.
    case PIN_FILESTATUS: app_state().capture_status = m.arg2; break;
    default: RK_FILE_LOGW("illegal pin [%d]!!!\n", pin);
  }
}

void long_click(const RkComMessage& m) {
  const int pin = m.arg1;
  const bool sync_held = app_state().sync_held;
  RkHttpCustomerParam* p = rk_get_http_param();
  switch (pin) {
    case PIN_KEY_SYNC:
      if (p) {
        // Steps 0, 1, 2 and back to 0; the LED is updated afterwards so that it can show the new
        // mode.
        p->CamMode = static_cast<uint8_t>((p->CamMode + 1) % 3);
        RK_FILE_LOGI("CamMode=%d\n", p->CamMode);
      }
      app_led_cammode_update();
      break;
    case PIN_KEY_FORMAT:
      if (sync_held) {
        if (card_usable()) toggle_debug(true);
        break;
      }
      // Formatting is refused without a card and during a capture.
      if (rk_sd_status_get() == SD_NONE || app_state().capture_status != 0) break;
      if (onkey()) {
        rk_post_to_app(CMD_LED, LED_STATUS_SLOWFLASH_ON, LED_GROUP_SD, LED_TYPE_YELLOW);
        // Leaves the LED blinking for three seconds before the format command goes out; without a
        // power-on by key there is no wait.
        rk::platform::clock().sleep_ms(3000);
      }
      rk_cardv_fifo_write("format");
      break;
    case PIN_KEY_DATAREADY: break;
    case PIN_KEY_RESET:
      // With the sync key held this key is for the QR picture, so holding it too long must not
      // reset the parameters.
      if (sync_held) break;
      rk_all_param_reset();
      if (onkey()) app_led_all_status_set(LED_STATUS_HOLD_ON, LED_TYPE_GREEN);
      power_off(RK_POWEROFF_REBOOT);
      break;
    default: RK_FILE_LOGW("illegal pin [%d]!!!\n", pin);
  }
}

}  // namespace

KeyActionHooks& key_action_hooks() {
  // One shared set, built at the first call, so it can be filled in before the first key message
  // arrives.
  static KeyActionHooks hooks;
  return hooks;
}

}  // namespace rk::http

using namespace rk::http;

void app_process_cmd_keyctrl(const RkComMessage& m) {
  RK_FILE_LOGI("[%d,%s],[%d,%s]\n", m.arg0, "key event", m.arg1, "key pin");
  AppState& s = app_state();
  switch (m.arg0) {
    case RK_EVENT_KEY_SHORT_CLICK:
    case RK_EVENT_KEY_LONG_CLICK:
      // A click that ends an upgrade or restore is used up by that and does not reach the key's
      // own action. The tests run in order, so one click ends one activity.
      if (s.upgrade_status == 2 || s.upgrade_status == 3) s.upgrade_status = 5;
      else if (app_upgrade_restore_IsRun()) app_upgrade_restore_stop();
      else if (app_upgrade_ota_restore_IsRun()) app_upgrade_ota_restore_stop();
      else if (m.arg0 == RK_EVENT_KEY_SHORT_CLICK) short_click(m);
      else long_click(m);
      break;
    case RK_EVENT_KEY_SYNC_PRESS:
    case RK_EVENT_KEY_SYNC_RELEASE:
      // Press and release of the other three keys are accepted without effect; only an unknown pin
      // is logged.
      if (m.arg1 == PIN_KEY_SYNC) s.sync_held = m.arg0 == RK_EVENT_KEY_SYNC_PRESS;
      else if (m.arg1 != PIN_KEY_DATAREADY && m.arg1 != PIN_KEY_FORMAT && m.arg1 != PIN_KEY_RESET)
        RK_FILE_LOGW("illegal pin [%d]!!!\n", m.arg1);
      break;
    case RK_EVENT_KEY_GROUP: break;
    default: RK_FILE_LOGW("illegal parameter [%d]!!!\n", m.arg0);
  }
}
