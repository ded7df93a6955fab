/*
 * Runs the background jobs of interactive use, each in its own Watch, so that a job has at most
 * one thread. The bodies poll their run flag between sleeps and act mostly by posting LED and
 * power-off messages to the application. The jobs affect one another: the power-off countdown
 * suspends the PIR indication, the upgrade restore starts the battery watch when it ends, and the
 * USB mode kept here makes the key scanner pause. Stopping a job from another thread waits until
 * its body has returned.
 */
#include "rk_watch.h"

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "rk_app_state.h"
#include "rk_cardv_fifo.h"
#include "rk_com_message.h"
#include "rk_hal_gpio.h"
#include "rk_led.h"
#include "rk_log.h"
#include "rk_mcu_types.h"
#include "rk_param.h"
#include "rk_platform.h"

namespace rk::http {
namespace {

// A stoppable named thread: the flag is the running flag, stop clears it and joins.
class Watch {
 public:
  explicit Watch(const char* name) : name_(name) {}
  bool running() const { return run_.load(); }
  bool start(std::function<void(std::atomic<bool>&)> body) {
    std::lock_guard lock(m_);
    if (run_.load()) {
      RK_FILE_LOGW("thread has already run !!!\n");
      return false;
    }
    // A body that ended by itself leaves a joinable thread, and assigning over one would terminate
    // the program. The join also keeps the old thread's final run_ = false from clearing the new
    // run's flag.
    if (t_.joinable()) t_.join();
    // Set before the thread exists, since a body that saw false would end at once.
    run_ = true;
    try {
      t_ = std::thread([this, body = std::move(body)] {
        pthread_setname_np(pthread_self(), name_);
        body(run_);
        run_ = false;
      });
    } catch (...) {
      run_ = false;
      RK_FILE_LOGE("thread %s creat fail!\n", name_);
      return false;
    }
    return true;
  }
  bool stop() {
    std::lock_guard lock(m_);
    const bool was = run_.exchange(false);
    // A thread cannot join itself; when a body stops its own watch, the join is left to a later
    // start or stop.
    if (t_.joinable() && t_.get_id() != std::this_thread::get_id()) t_.join();
    return was;
  }

 private:
  const char* name_;
  std::mutex m_;
  std::atomic<bool> run_{false};
  std::thread t_;
};

Watch gPir("rk_pir_watch");
Watch gBattery("rk_bat_watch");
Watch gCountdown("rk_key_poweroff");
Watch gRestore("rk_upg_restore");
Watch gOtaRestore("rk_ota_restore");
Watch gUsb("rk_usb_mode");
std::atomic<int> gUsbMode{0};

// Sleeps in steps so that a stop is noticed after one step at most. Returns true only if the whole
// time passed and the run flag is still set.
bool sleep_while(std::atomic<bool>& run, int total_ms, int step_ms) {
  for (int waited = 0; waited < total_ms; waited += step_ms) {
    if (!run.load()) return false;
    rk::platform::clock().sleep_ms(step_ms);
  }
  return run.load();
}

bool upgrade_running() {
  const int u = app_state().upgrade_status;
  return u == 2 || u == 3;
}

// The camera-mode LED is recorded before the quick flash is posted, so that the flash is not what
// gets restored. A stop only shortens the 5 s wait: the LED is still restored and, with
// then_start, the battery watch and network task still start.
void restore_body(std::atomic<bool>& run, bool then_start) {
  rk_led_last_status_record(5);
  rk_post_to_app(CMD_LED, LED_STATUS_QUICKFLASH_ON, LED_GROUP_CAMMODE, LED_TYPE_YELLOW);
  sleep_while(run, 5000, 1000);
  // The IsRun functions report 0 from here on, although the thread still has work to do.
  run = false;
  rk_led_last_status_resume(5);
  if (then_start) {
    app_batmonitoring_start();
    if (watch_hooks().start_net_task) watch_hooks().start_net_task();
  }
}

}  // namespace

int battery_level(int percent) {
  if (percent <= 0) return 0;
  if (percent >= 90) return 4;
  if (percent >= 30) return 3;
  return 2;
}

WatchHooks& watch_hooks() {
  static WatchHooks hooks;
  return hooks;
}

}  // namespace rk::http

using namespace rk::http;

int app_pir_monitoring_start() {
  if (app_state().poweron_type != RK_MCU_STARTUP_ONKEY) {
    RK_FILE_LOGW("unsupport startup mode !!!\n");
    return -1;
  }
  return gPir.start([](std::atomic<bool>& run) {
    while (run.load()) {
      // Writes the pin directly, past the LED engine, so it holds back during a capture or an
      // upgrade.
      if (app_state().capture_status == 0 && !upgrade_running()) rk_hal_gpio_set(PIN_LED_STATUS, rk_dev_pir_status_get());
      rk::platform::clock().sleep_ms(50);
    }
  }) ? 0 : -1;
}

int app_pir_monitoring_stop() {
  if (!gPir.stop()) {
    RK_FILE_LOGW("thread has not run !!!\n");
    return -1;
  }
  rk_post_to_app(CMD_LED, LED_STATUS_HOLD_ON, LED_GROUP_SIGNAL, LED_TYPE_OFF);
  return 0;
}

int app_batmonitoring_start() {
  if (app_state().poweron_type != RK_MCU_STARTUP_ONKEY) {
    RK_FILE_LOGW("unsupport startup mode !!!\n");
    return -1;
  }
  return gBattery.start([](std::atomic<bool>& run) {
    int last_level = 0;
    bool zero_seen = false;
    while (run.load()) {
      const int pct = watch_hooks().battery_percent ? watch_hooks().battery_percent() : 0;
      // The statistics byte is clamped to 0..100, while the application state gets the raw value.
      if (RkHttpStatistics* s = rk_get_http_statistics()) s->BatRemainCap = static_cast<uint8_t>(pct < 0 ? 0 : pct > 100 ? 100 : pct);
      app_state().battery_percent = pct;
      if (pct != 0) {
        const int level = battery_level(pct);
        // Posts only on a change of level: going from 95 to 45 percent moves from level 4 to 3 and
        // sends one steady yellow.
        if (level != last_level) {
          static constexpr int kType[5] = {LED_TYPE_RED, 0, LED_TYPE_RED, LED_TYPE_YELLOW, LED_TYPE_GREEN};
          rk_post_to_app(CMD_LED, level == 0 ? LED_STATUS_QUICKFLASH_ON : LED_STATUS_HOLD_ON, LED_GROUP_BAT, kType[level]);
          last_level = level;
        }
      } else if (usb_cable_present()) {
        // With a cable present a reading of 0 ends the watch without a power-off.
        return;
      } else if (!zero_seen) {
        zero_seen = true;  // one empty reading alone is not believed
      } else {
        const RkHttpCustomerParam* p = rk_get_http_param();
        const unsigned w12 = watch_hooks().rtos_word12 ? watch_hooks().rtos_word12() : 0;
        // In this state the recording is told to stop first and the loop goes on. The power-off is
        // left to a later pass, 3 s or more away, that still reads 0 but no longer meets this
        // condition.
        if (app_state().poweron_type == RK_MCU_STARTUP_ONKEY && w12 == 1 && p && p->CamMode != 0 &&
            app_state().capture_status == 2) {
          rk_post_to_cardv(CARDV_CMD_STOP_RECORD);
        } else {
          rk::platform::clock().sleep_ms(1000);
          rk_post_to_app(CMD_LED, LED_STATUS_QUICKFLASH_ON, LED_GROUP_BAT, LED_TYPE_RED);
          rk_post_to_app(CMD_POWEROFF, RK_POWEROFF_LOW_BAT);
          return;
        }
      }
      rk::platform::clock().sleep_ms(3000);
    }
  }) ? 0 : -1;
}

int app_funkey_switch_check_start() {
  app_led_all_status_set(LED_STATUS_HOLD_ON, LED_TYPE_OFF);
  // The PIR thread drives the status LED itself, so it must be gone before the countdown flashes
  // that LED.
  app_pir_monitoring_stop();
  return gCountdown.start([](std::atomic<bool>& run) {
    rk_post_to_app(CMD_LED, LED_STATUS_SLOWFLASH_ON, LED_GROUP_STATUS, LED_TYPE_RED);
    // Ten steps of 500 ms; a stop during them ends the countdown with no power-off posted.
    if (!sleep_while(run, 5000, 500)) return;
    rk_post_to_app(CMD_LED, LED_STATUS_HOLD_OFF, LED_GROUP_STATUS, LED_TYPE_RED);
    rk_post_to_app(CMD_POWEROFF, RK_POWEROFF_KEYON);
  }) ? 0 : -1;
}

int app_funkey_switch_check_stop() {
  // Joined first, so the countdown can post nothing after the messages below.
  gCountdown.stop();
  rk_post_to_app(CMD_LED, LED_STATUS_HOLD_ON, LED_GROUP_SIGNAL, LED_TYPE_GREEN);
  app_pir_monitoring_start();
  return 0;
}

int app_flash_poweroff_task_IsRun() { return gCountdown.running() ? 1 : 0; }

int app_upgrade_restore_start() {
  return gRestore.start([](std::atomic<bool>& run) { restore_body(run, true); }) ? 0 : -1;
}
int app_upgrade_restore_stop() {
  RK_FILE_LOGI("rk_flash_poweroff_stop\n");
  gRestore.stop();
  return 0;
}
int app_upgrade_restore_IsRun() { return gRestore.running() ? 1 : 0; }
int app_upgrade_ota_restore_start() {
  return gOtaRestore.start([](std::atomic<bool>& run) { restore_body(run, false); }) ? 0 : -1;
}
int app_upgrade_ota_restore_stop() {
  RK_FILE_LOGI("rk_flash_poweroff_stop\n");
  gOtaRestore.stop();
  return 0;
}
int app_upgrade_ota_restore_IsRun() { return gOtaRestore.running() ? 1 : 0; }

int rk_usb_app_mode_set(int mode) {
  if (mode < 0 || mode > 2) return -1;
  gUsbMode = mode;
  return 0;
}
int rk_usb_app_mode_get() { return gUsbMode.load(); }

int app_usb_mode_start() {
  return gUsb.start([](std::atomic<bool>& run) {
    while (run.load()) {
      if (app_state().capture_status == 0) {
        const bool cable = rk_usb_IsInsert() == 1;
        const int mode = gUsbMode.load();
        if (cable && mode == 0) {
          // Without a hook the state counts as 1, which leads to camera mode.
          const int sd = watch_hooks().sd_state ? watch_hooks().sd_state() : 1;
          if (sd == 2 || sd == 3) {
            // Set before the switch begins, so the key scanner already rests, and the next pass
            // does not switch again.
            gUsbMode = 1;
            RK_FILE_LOGI("usb cable: mass storage\n");
            rk::platform::run_program({"/customer/gadget/udc-msdc.sh"});
          } else {
            gUsbMode = 2;
            RK_FILE_LOGI("usb cable: camera\n");
            rk_cardv_fifo_write("uvc 1");
          }
        } else if (!cable && mode != 0) {
          // Reached once per unplugging, since the mode is 0 afterwards.
          gUsbMode = 0;
          rk_post_to_app(CMD_POWEROFF, RK_POWEROFF_KEYOFF);
        }
      }
      rk::platform::clock().sleep_ms(1000);
    }
  }) ? 0 : -1;
}

int app_usb_mode_stop() {
  gUsb.stop();
  return 0;
}
