/*
 * Runs the timers that end a wake-up: the auto power-off counter, its warning blink, the PIR
 * indicator and the flash countdown, each a TaskCfg worker. Once a second auto_off_loop samples
 * the state, passes it to the pure auto_off_tick and applies the step, which may swap the PIR
 * indicator for the blink or request the power-off. The blink, the PIR indicator and the countdown
 * drive the same LED, so the loop stops the blink or the indicator before it starts the other. The
 * rest is the card error check, clock shifting and the immediate power-off.
 */
#include "rk_power_timers.h"

#include <atomic>
#include <ctime>
#include <functional>
#include <mutex>
#include <thread>

#include "rk_app_status.h"
#include "rk_board.h"
#include "rk_clock.h"
#include "rk_app_wiring.h"
#include "rk_cloud_sites.h"
#include "rk_files.h"
#include "rk_log.h"
#include "rk_mcu_ops.h"
#include "rk_mcu_poweroff.h"
#include "rk_param.h"
#include "rk_send_loop.h"
#include "rk_startup.h"
#include "rk_status_registry.h"
#include "rk_thread.h"

namespace rk::app {

// With no activity the counter rises by one per tick. Ticks at 175 to 179 warn and still count,
// the first of them starting the blink, and the tick that finds 180 requests the power-off.
AutoOffStep auto_off_tick(const AutoOffInput& in) {
  AutoOffStep out;
  out.counter = in.counter;
  if (in.poweron_type == 1 && in.request_in_progress) {
    RK_LOGD("AutoPowerOffTime = %d mqtt_handle_flag = 1\n", in.counter);
    out.counter = 0;
    out.cancel_blink = in.blink_started_here;
    return out;
  }
  // Activity at any point, the warning blink included, starts the idle period over.
  const bool busy = in.auto_xml != 0 || in.auto_off_switch == 0 || in.usb_present || in.g4_status == 4 ||
                    in.g4_status == 5;
  if (busy) {
    out.counter = 0;
    out.cancel_blink = in.blink_started_here;
    return out;
  }
  if (in.counter < kAutoOffWarnFrom) {
    out.counter = in.counter + 1;
    return out;
  }
  out.warn = true;
  // While an upgrade runs, or after a power-on of another type, the counter stays where it is and
  // each tick only warns. Counting goes on from there once the condition holds.
  const bool may_end = in.upgrade_status > 3 && in.poweron_type == 1 && !in.usb_present;
  if (!may_end) return out;
  if (in.counter < kAutoOffSeconds) {
    out.counter = in.counter + 1;
    // Asked for once per idle period, since the caller sets blink_started_here when it starts the
    // blink.
    out.start_blink = !in.blink_started_here;
    return out;
  }
  out.poweroff = true;
  return out;
}

// States 0 and 2 count as a card error, any other state clears it. From a count of 2 the next
// error makes 3, which raises the flag and returns 0 as the new count.
CardCheckStep card_error_step(int sd_companion, int count) {
  CardCheckStep s;
  if (sd_companion == 0 || sd_companion == 2) {
    s.count = count + 1;
    if (s.count >= 3) {
      s.count = 0;
      s.set_error = true;
    }
    return s;
  }
  s.count = 0;
  s.clear_error = true;
  return s;
}

RkTime calculate_systime(const RkTime& t, int hours, int minutes) {
  // The sign of the hours covers the minutes too: -5 and 30 shift by -5:30, so 2024-03-01 02:00
  // becomes 2024-02-29 20:30. With hours at 0 the minutes keep their own sign.
  const int signed_minutes = hours < 0 ? -std::abs(minutes) : minutes;
  rk::platform::CivilTime c;
  c.year = t.year;
  c.month = t.month;
  c.day = t.day;
  c.hour = t.hour;
  c.minute = t.minute;
  c.second = t.second;
  const int64_t shifted = rk::platform::from_civil_utc(c) + int64_t{hours} * 3600 + int64_t{signed_minutes} * 60;
  const rk::platform::CivilTime r = rk::platform::to_civil_utc({shifted, 0});
  RkTime out = rk_time_from_civil(r);
  out.millisecond = t.millisecond;  // the shift is in whole seconds
  return out;
}

namespace {

constexpr unsigned kBusyLed = 45;

// A worker that runs at most once at a time ("TaskCfg": IsRun, stop request, handle); a
// stop request ends it at its next check and joins it.
class TaskCfg {
 public:
  enum class Start { started, already_running, failed };
  Start start(const char* name, std::function<void(std::stop_token)> body) {
    std::lock_guard<std::mutex> lock(mu_);
    if (is_run_.load()) return Start::already_running;
    // A worker that ended by itself is still joinable and is collected before its handle is
    // replaced.
    if (thread_.joinable()) thread_.join();
    // Raised before the thread exists: a body that returns at once clears the flag, and raising it
    // afterwards would leave it set for a finished worker.
    is_run_ = true;
    auto t = rk::platform::start_stoppable(name, [this, body = std::move(body)](std::stop_token st) {
      body(st);
      is_run_ = false;
    });
    if (!t) {
      is_run_ = false;
      return Start::failed;
    }
    thread_ = std::move(*t);
    return Start::started;
  }
  void stop() {
    std::jthread t;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!thread_.joinable()) return;
      thread_.request_stop();
      // Stopping from inside the worker itself: it ends when its body returns.
      if (thread_.get_id() == std::this_thread::get_id()) return;
      // Moved out so the join runs without mu_; otherwise a call to start or stop on this task
      // would block until the worker ends.
      t = std::move(thread_);
    }
    t.join();
    is_run_ = false;
  }
  bool running() const { return is_run_.load(); }

 private:
  std::mutex mu_;
  std::jthread thread_;
  std::atomic<bool> is_run_{false};
};

TaskCfg& auto_off_task() {
  static TaskCfg t;
  return t;
}
TaskCfg& blink_task() {
  static TaskCfg t;
  return t;
}
TaskCfg& pir_task() {
  static TaskCfg t;
  return t;
}
TaskCfg& flash_poweroff_task() {
  static TaskCfg t;
  return t;
}

// Idle seconds, written by the timer thread and by the setters below, which other threads may
// call.
std::atomic<int> g_auto_off_count{0};
// Stays set after the blink has run out, so later activity still brings the PIR indicator back.
std::atomic<bool> g_blink_by_auto_off{false};
std::atomic<bool> g_card_checked{false};

// Sleeps in small slices so a stop request is seen soon.
bool sleep_unless_stopped(std::stop_token st, int ms) {
  constexpr int kSlice = 50;
  // The last slice is cut to what is left: 120 ms sleeps 50, 50 and 20.
  for (int left = ms; left > 0 && !st.stop_requested(); left -= kSlice) {
    rk::platform::clock().sleep_ms(left < kSlice ? left : kSlice);
  }
  return !st.stop_requested();
}

// Starts with the LED off and waits 500 ms after each change. Ten changes take 5 s, the span from
// count 175 to 180, and the tenth leaves the LED on.
void toggle_busy_led(std::stop_token st, int times) {
  for (int count = 0; count < times; ++count) {
    rk_gpio_set(kBusyLed, count & 1);
    if (!sleep_unless_stopped(st, 500)) return;
  }
}

// A failed GPIO read counts as no cable.
int usb_cable_present() {
  int v = 0;
  return rk_gpio_get(61, &v) == 0 && v != 0 ? 1 : 0;
}

void auto_off_loop(std::stop_token st) {
  while (!st.stop_requested()) {
    AutoOffInput in;
    in.counter = g_auto_off_count.load();
    in.poweron_type = static_cast<int>(rk_get_poweron_type());
    in.request_in_progress = rk_get_mqtt_handle_flag() == 1;
    in.auto_xml = rk_read_auto_xml();
    const RkCustomerParam* p = rk_get_rokan_param();
    in.auto_off_switch = p != nullptr ? p->AutoOffSwitch : 1;
    in.usb_present = usb_cable_present() != 0;
    in.g4_status = rk_get_4g_status();
    in.upgrade_status = rk_get_upgrade_status();
    in.blink_started_here = g_blink_by_auto_off.load();
    const AutoOffStep step = auto_off_tick(in);
    // A concurrent set (command pipe, cloud) wins over this second's step.
    int expected = in.counter;
    g_auto_off_count.compare_exchange_strong(expected, step.counter);
    if (step.warn) RK_LOGW("AutoPowerOffTime:%d\n", step.counter);
    // The stop joins the blink thread first, so it cannot write the LED after the PIR indicator
    // has started.
    if (step.cancel_blink) {
      g_blink_by_auto_off = false;
      rk_flash_auto_poweroff_stop();
      rk_pir_monitoring_start();
    }
    if (step.start_blink) {
      rk_pir_monitoring_stop();
      g_blink_by_auto_off = true;
      rk_flash_auto_poweroff_start();
    }
    if (step.poweroff) {
      // Recorded before the request goes out, so that a handler reading the type finds the
      // automatic one.
      rk_set_poweroff_type(RK_POWEROFF_AUTO);
      rk_pir_monitoring_stop();
      RK_LOGI("send power off\n");
      rk_send_poweroff_msg();
      return;
    }
    if (!sleep_unless_stopped(st, 1000)) return;
  }
}

void pir_loop(std::stop_token st) {
  while (!st.stop_requested()) {
    // A non-zero monitor flag pauses the indicator: the thread keeps running but leaves the LED
    // alone.
    if (rk_get_pir_monitor_flag() == 0) {
      int pir = 0;
      rk_get_pir_status(&pir);
      rk_gpio_set(kBusyLed, pir == 1 ? 1 : 0);
      if (rk::platform::file_exists("/tmp/debug_pir")) RK_LOGI("pirValue:%d\n", pir);
    }
    rk::platform::clock().sleep_ms(50);
  }
  rk_gpio_set(kBusyLed, 0);
}

void flash_poweroff_loop(std::stop_token st) {
  toggle_busy_led(st, 10);
  // A stop during the five seconds of blinking cancels the power-off; past this check the request
  // is sent.
  if (st.stop_requested()) return;
  rk_gpio_set(kBusyLed, 0);
  RK_LOGI("send power off\n");
  rk_send_poweroff_msg();
}

}  // namespace

void stop_power_timers() {
  // Goes first because its loop can start the blink and PIR workers again after they were stopped.
  auto_off_task().stop();
  blink_task().stop();
  pir_task().stop();
  flash_poweroff_task().stop();
}

void reset_power_timers_for_tests() {
  stop_power_timers();
  g_auto_off_count = 0;
  g_blink_by_auto_off = false;
  g_card_checked = false;
}

}  // namespace rk::app

using namespace rk::app;

void rk_auto_poweroff_start() {
  if (auto_off_task().start("rk_autopoweroff", auto_off_loop) == TaskCfg::Start::failed) {
    RK_ERROR("rk_auto_poweroff create fail!\n");
  }
}

void rk_clear_poweroff_time() { g_auto_off_count = 0; }
void rk_set_auto_poweroff_count(int n) { g_auto_off_count = n; }
int rk_get_auto_poweroff_count() { return g_auto_off_count.load(); }

void rk_flash_auto_poweroff_start() {
  const auto started = blink_task().start("rk_flash_autoff", [](std::stop_token st) { toggle_busy_led(st, 10); });
  if (started == TaskCfg::Start::failed) RK_LOGE("thread creat fail!\n");
  RK_LOGI("isrun:%d\n", started == TaskCfg::Start::started ? 1 : 0);
}

void rk_flash_auto_poweroff_stop() { blink_task().stop(); }

void rk_pir_monitoring_start() {
  RK_LOGI("Begin\n");
  // After any other kind of power-on this does nothing, also when the auto power-off loop calls it
  // to end a warning.
  if (rk_get_poweron_type() != RK_MCU_STARTUP_ONKEY) return;
  if (pir_task().start("rk_pir_monitor", pir_loop) == TaskCfg::Start::failed) {
    RK_LOGE("thread rk_pir_monitoring_start creat fail!\n");
  }
}

void rk_pir_monitoring_stop() { pir_task().stop(); }

// Returns -1 both when the thread cannot be created and when a countdown is already running.
int rk_flash_poweroff_start() {
  const auto started = flash_poweroff_task().start("rk_flash_pwroff", flash_poweroff_loop);
  if (started == TaskCfg::Start::failed) RK_LOGE("thread rk_flash_poweroff_start creat fail!\n");
  return started == TaskCfg::Start::started ? 0 : -1;
}
void rk_flash_poweroff_stop() { flash_poweroff_task().stop(); }
int rk_flash_poweroff_running() { return flash_poweroff_task().running() ? 1 : 0; }

int rk_calculate_systime(const RkTime* t, int hours, int minutes, RkTime* out) {
  if (t == nullptr || out == nullptr) return -1;
  *out = calculate_systime(*t, hours, minutes);
  return 0;
}

// A missing file gives 0. Only the first character counts: "12" gives 1, and a non-digit gives 0.
int rk_read_auto_xml() {
  constexpr const char* kAutoXml = "/app/auto.xml";
  if (!rk::platform::file_exists(kAutoXml)) return 0;
  const auto text = rk::platform::read_file(kAutoXml);
  if (!text || text->empty()) {
    RK_LOGE("read err,size:%d\n", text ? static_cast<int>(text->size()) : -1);
    return -1;
  }
  const char c = (*text)[0];
  return c >= '0' && c <= '9' ? c - '0' : 0;
}

void rk_card_error_check() {
  RkStatistics* s = rk_get_rokan_statistics();
  if (s == nullptr || s->cardErrAlarmFlag != 0) return;
  // Comes after the tests above, so a call without statistics does not use up the one check of the
  // run. The count is kept in the statistics block, so three errors in a row span several runs.
  if (g_card_checked.exchange(true)) return;
  RK_LOGI("Enter checkOnece%d,cardErrAlarmFlag %d\n", 1, s->cardErrAlarmFlag);
  const CardCheckStep step = card_error_step(rk_get_companion_sd_status(), s->CardErrCnt);
  if (step.clear_error) {
    rk_set_card_error_flag(0);
    RK_LOGD("Card normal\n");
  } else {
    // At the third error step.count is already back at 0, so the log prints 3 instead.
    RK_LOGW("Card err ++,count:%d\n", step.set_error ? 3 : step.count);
  }
  s->CardErrCnt = static_cast<uint8_t>(step.count);
  if (step.set_error) rk_set_card_error_flag(1);
  rk_set_static_save_flag();
}

void rk_send_poweroff_now() {
  RK_LOGW("s_bShuttingDown:%d\n", rk::transfer::shutdown_mark_taken() ? 1 : 0);
  // Whoever takes the mark first carries out the power-off; a later call returns here.
  if (!rk::transfer::take_shutdown_mark()) return;
  RK_LOGW("rk_app_msg_data_snd\n");
  const RkCustomerParam* p = rk_get_rokan_param();
  if (p->GpsSendType != 0) rk_set_static_save_flag();
  if (p->QLogSwitch != 0) rk_app_stop_qlog();
  // Both saves come before the MCU gets its power-off parameters, since power may go after that.
  rk_param_save_flash();
  rk_param_save_static();
  rk_mcu_poweroff_para_set(static_cast<int>(rk_get_poweroff_type()), static_cast<unsigned>(rk_get_net_search_step()));
}
