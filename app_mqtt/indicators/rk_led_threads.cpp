// The LED threads of set-up mode: each shows one part of the status registry. They wake at
// the period of what they show and write a GPIO only when the picture changes (or once per
// second, to undo a write by someone else); a power-off type or the LED pause freezes them.
#include <algorithm>
#include <array>
#include <optional>
#include <condition_variable>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <thread>

#include "rk_app_status.h"
#include "rk_capture.h"
#include "rk_clock.h"
#include "rk_files.h"
#include "rk_indicators.h"
#include "rk_log.h"
#include "rk_mcu_sources.h"
#include "rk_mcu_types.h"
#include "rk_param.h"
#include "rk_status_registry.h"
#include "rk_thread_name.h"

namespace rk::indicators {
namespace {

using std::chrono::milliseconds;
platform::Clock& clk() { return platform::clock(); }

// The values index LedDef::draw, so each table there must list off, first, second, both in this
// order.
enum Colour : int { kOff = 0, kFirst = 1, kSecond = 2, kBoth = 3 };  // first/second GPIO lit

struct LedDef {
  unsigned first_slot, second_slot;
  std::array<void (*)(), 4> draw;  // by Colour
};

// Status: green 12 (slot 1), blue 13 (slot 0). Others: green first, red second.
constexpr LedDef kStatusLed{1, 0, {rk_set_status_led_off, rk_set_status_led_green, rk_set_status_led_blue, rk_set_status_led_yellow}};
constexpr LedDef kSignalLed{6, 5, {rk_set_signal_led_off, rk_set_signal_led_green, rk_set_signal_led_red, rk_set_signal_led_yellow}};
constexpr LedDef kSdLed{8, 9, {rk_set_sd_led_off, rk_set_sd_led_green, rk_set_sd_led_red, rk_set_sd_led_yellow}};
// rk_bat_led_light_up uses slot 3 by number, so a change here has to be made there too.
constexpr LedDef kBatteryLed{3, 4, {rk_set_bat_led_off, rk_set_bat_led_green, rk_set_bat_led_red, rk_set_bat_led_yellow}};
constexpr LedDef kUserLed{13, 14, {rk_set_user_led_off, rk_set_user_led_green, rk_set_user_led_red, rk_set_user_led_yellow}};

// What one thread last drew on its LED, so an unchanged picture costs no GPIO write.
class LedPainter {
 public:
  explicit LedPainter(const LedDef& led) : led_(led) {}

  // An unchanged colour is rewritten once 1000 ms have passed: drawn at 5000, a call at 5600
  // returns at once and one at 6000 writes again.
  void steady(Colour c) {
    const int64_t now = clk().monotonic_ms();
    if (c == drawn_ && now - drawn_at_ < 1000) return;
    // A slot left running would toggle its pin over the new colour.
    rk_led_flash_stop(static_cast<int>(led_.first_slot));
    rk_led_flash_stop(static_cast<int>(led_.second_slot));
    led_.draw[c]();
    drawn_ = c;
    drawn_at_ = now;
  }

  // Flashes the wanted elements (first, second or both) in a mode; rearranges the slots
  // only when they do not flash like that already.
  void flash(Colour which, int mode) {
    drawn_ = -1;
    const bool want_first = which == kFirst || which == kBoth;
    const bool want_second = which == kSecond || which == kBoth;
    // A wanted slot must flash in this very mode; an unwanted one must not flash at all. Going
    // from kFirst to kBoth fails on the second slot, and both are restarted so they blink nearly
    // in step.
    const auto as_wanted = [mode](unsigned slot, bool wanted) {
      return wanted ? rk_get_led_flash_status_ex(mode, static_cast<int>(slot)) == 0 : !led_slot_running(slot);
    };
    if (as_wanted(led_.first_slot, want_first) && as_wanted(led_.second_slot, want_second)) return;
    // The pause idles the other flash threads while the slots change. A stopped slot keeps its pin
    // level, so both elements are switched off explicitly. The pause ends before the start, or the
    // new flash threads would find the LEDs frozen and wait.
    led_pause_set(true);
    rk_led_flash_stop(static_cast<int>(led_.first_slot));
    rk_led_flash_stop(static_cast<int>(led_.second_slot));
    led_.draw[kOff]();
    led_pause_set(false);
    if (want_first) rk_led_flash_start(mode, led_.first_slot);
    if (want_second) rk_led_flash_start(mode, led_.second_slot);
  }

  // Someone else drew on the LED: the next picture is written whatever it is.
  void forget() { drawn_ = -1; }

 private:
  const LedDef& led_;
  int drawn_ = -1;
  int64_t drawn_at_ = 0;
};

bool debug_file(const char* path) { return platform::file_exists(path); }

// ---- status LED ----
void status_led_thread() {
  // The first matching state wins: an update, then media 2 or net 3, then net 5 or 6, then net 7,
  // and last the health check. Media 2 with net 5 therefore flashes the first colour instead of
  // holding the second.
  name_this_thread("rk_led_status");
  LedPainter led(kStatusLed);
  int64_t last_steady = -1000;
  for (;;) {
    clk().sleep_ms(100);
    if (leds_frozen()) continue;
    const bool trace = debug_file("/tmp/debug_status_led");
    const int update = rk_get_companion_update_status();
    if (trace) RK_LOGI("SW_Update, status:%d.\n", update);
    if (update == 1 || update == 2) {
      led.flash(update == 1 ? kFirst : kSecond, RK_LED_FLASH_FAST);
      clk().sleep_ms(1000);
      continue;
    }
    const int media = rk_get_media_status();
    const int net = rk_get_companion_4g_status();
    if (trace) RK_LOGI("media, status:%d.\n", media);
    if (media == 2 || net == 3) {
      led.flash(kFirst, RK_LED_FLASH_SLOW);
      continue;
    }
    if (trace) RK_LOGI("send, status:%d.\n", net);
    if (net == 5 || net == 6) {
      led.steady(kSecond);
      continue;
    }
    if (net == 7) {
      led.flash(kSecond, RK_LED_FLASH_SLOW);
      continue;
    }
    // The health check is limited to one a second while the states above are polled every 100 ms,
    // so leaving a flash for a steady colour can take up to about a second.
    const int64_t now = clk().monotonic_ms();
    if (now - last_steady < 1000) continue;
    last_steady = now;
    const int sd = rk_get_companion_sd_status();
    const int mqtt = rk_get_companion_mqtt_status();
    const int power = rk_qd480_get_power_status();
    if (trace) RK_LOGI("camode, status:%d mqttstatus:%d batstatus:%d.\n", sd, mqtt, power);
    // One bad value is enough: sd 1, mqtt 1 and power 2 show green, the same with power 3 shows
    // blue.
    const bool healthy = sd != 0 && sd != 3 && mqtt != 4 && power != 3 && power != 4;
    led.steady(healthy ? kFirst : kSecond);
  }
}

// ---- signal LED ----
void signal_led_thread() {
  name_this_thread("rk_led_signal");
  LedPainter led(kSignalLed);
  for (;;) {
    clk().sleep_ms(1000);
    if (leds_frozen()) continue;
    const int net = rk_get_companion_4g_status();
    const int signal = rk_get_companion_signal_status();
    if (debug_file("/tmp/debug_signal_led")) RK_LOGI("4G_Signal, status:%d upstatus:%d.\n", net, signal);
    // Net or signal values without a branch below leave the last picture standing.
    switch (net) {
      case 1:
        if (signal == 1) led.steady(kFirst);
        if (signal == 2) led.steady(kBoth);
        if (signal == 3) led.steady(kSecond);
        break;
      case 4: led.flash(kFirst, RK_LED_FLASH_SLOW); break;
      case 5:
        // Repeated on each pass while net stays 5 or 6, so it replaces an mqtt status set
        // meanwhile; user_led_thread shows 4 as its steady second colour.
        rk_set_companion_mqtt_status(4);
        led.flash(kSecond, RK_LED_FLASH_FAST);
        break;
      case 6:
        rk_set_companion_mqtt_status(4);
        led.flash(kSecond, RK_LED_FLASH_SLOW);
        break;
      case 2: led.flash(kSecond, RK_LED_FLASH_SLOW); break;
      default: break;
    }
  }
}

// ---- battery LED ----
void battery_led_thread() {
  name_this_thread("rk_led_battery");
  LedPainter led(kBatteryLed);
  int empty_seconds = 0;
  for (;;) {
    clk().sleep_ms(1000);
    if (leds_frozen()) continue;
    const int power = rk_qd480_get_power_status();
    if (power >= 1 && power <= 3) {
      empty_seconds = 0;
      led.steady(power == 1 ? kFirst : power == 2 ? kBoth : kSecond);
      continue;
    }
    // Only 1 to 3 reset the count. Other values neither add nor reset, so 4, 4, 0, 4, 4 still acts
    // on the last reading, the fourth 4.
    if (power != 4) continue;
    if (++empty_seconds < 4) continue;
    // The count is kept while USB is present, so unplugging with power still 4 acts on the next
    // pass.
    if (env().usb_present && env().usb_present()) continue;
    rk_led_flash_stop(static_cast<int>(kBatteryLed.first_slot));
    rk_led_flash_stop(static_cast<int>(kBatteryLed.second_slot));
    // Ten blinks of 500 ms, five seconds in all, drawn before the power-off type is set because
    // that type freezes the LEDs.
    for (int i = 0; i < 10; ++i) {
      rk_set_bat_led_red();
      clk().sleep_ms(250);
      rk_set_bat_led_off();
      clk().sleep_ms(250);
    }
    rk_check_stop_video();
    rk_set_poweroff_type(RK_POWEROFF_LOW_BAT);
    RK_LOGI("send power off\n");
    if (env().request_poweroff) env().request_poweroff();
  }
}

// ---- SD LED and its event queue ----
struct LedEvent {
  // colour is 0 green, 1 yellow, 2 red, which is not the order of Colour. duration is one dark and
  // lit cycle in milliseconds; mode is only logged.
  int colour, mode, count, duration;
};
struct LedQueue {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<LedEvent> events;
  bool exists = false;
};
LedQueue& queue() {
  static auto* q = new LedQueue;  // never destroyed: the SD thread outlives main
  return *q;
}

// colour must be 0 to 2, since it indexes the table unchecked. Count 3 with duration 500 gives 250
// ms dark and 250 ms lit three times, 1.5 s in all, and ends dark.
void blink_sd(const LedEvent& e) {
  constexpr std::array<void (*)(), 3> kColour = {rk_set_sd_led_green, rk_set_sd_led_yellow, rk_set_sd_led_red};
  rk_led_flash_stop(static_cast<int>(kSdLed.first_slot));
  rk_led_flash_stop(static_cast<int>(kSdLed.second_slot));
  clk().sleep_ms(100);
  const int half = e.duration / 2;
  for (int i = 0; i < e.count; ++i) {
    rk_set_sd_led_off();
    clk().sleep_ms(half);
    kColour[static_cast<size_t>(e.colour)]();
    clk().sleep_ms(half);
  }
  rk_set_sd_led_off();
}

void sd_led_thread() {
  name_this_thread("rk_led_sd");
  LedPainter led(kSdLed);
  LedQueue& q = queue();
  int64_t last_steady = -1000;
  for (;;) {
    std::optional<LedEvent> event;
    {
      std::unique_lock lock(q.mutex);
      // Events wake the thread at once; otherwise the card state is looked at every second.
      clk().wait_for(q.cv, lock, milliseconds(1000), [&q] { return !q.events.empty(); });
      // While frozen, events stay queued and are shown afterwards. The blink runs after the lock
      // is released, so callers can add events during it.
      if (!q.events.empty() && !leds_frozen()) {
        event = q.events.front();
        q.events.pop_front();
      }
    }
    if (leds_frozen()) {
      // With an event queued the wait above returns at once; this sleep keeps a freeze from
      // becoming a busy loop.
      clk().sleep_ms(100);
      continue;
    }
    if (event) {
      RK_LOGI("non_break:color:%d,mode:%d,count:%d,duration:%d.\n", event->colour, event->mode, event->count,
              event->duration);
      if (event->colour >= 0 && event->colour <= 2) {
        blink_sd(*event);
        led.forget();
      }
      continue;
    }
    const int64_t now = clk().monotonic_ms();
    if (now - last_steady < 1000) continue;
    last_steady = now;
    const RkCustomerParam* p = rk_get_rokan_param();
    switch (rk_get_companion_sd_status()) {
      case 0: led.flash(kSecond, RK_LED_FLASH_SLOW); break;
      case 1:
        if (p->DebugMode != 0) {
          // Debug mode turns the steady colour into a flash, fast when QLogSwitch is set too, slow
          // otherwise.
          led.flash(kFirst, p->QLogSwitch != 0 ? RK_LED_FLASH_FAST : RK_LED_FLASH_SLOW);
        } else {
          led.steady(kFirst);
        }
        break;
      case 2: led.steady(kBoth); break;
      case 3: led.steady(kSecond); break;
      default: break;
    }
  }
}

// ---- user (cloud) LED ----
void user_led_thread() {
  name_this_thread("rk_led_user");
  LedPainter led(kUserLed);
  int previous = rk_get_companion_mqtt_status();
  for (;;) {
    clk().sleep_ms(100);
    if (rk_get_poweroff_type() != 0) continue;
    const int status = rk_get_companion_mqtt_status();
    // 5 is a passing state, so previous keeps the last other status seen, to go back to after the
    // blinks.
    if (status != 5 && status != previous) {
      RK_LOGI("[%s:%d]mqttstatus:%d\n", __func__, __LINE__, status);
      previous = status;
    }
    switch (status) {
      case 1: led.steady(kFirst); break;
      case 2: led.flash(kFirst, RK_LED_FLASH_SLOW); break;
      case 3: led.steady(kBoth); break;
      case 4: led.steady(kSecond); break;
      case 5: {
        constexpr int kCount = 10, kDuration = 500;
        RK_LOGI("count:%d,duration:%d.\n", kCount, kDuration);
        // Ten blinks of 500 ms hold the pause for 5 s. Without it a user LED slot still flashing
        // from state 2, 6 or 7 would toggle its pin during the blinks; the other LEDs freeze as
        // well.
        led_pause_set(true);
        for (int i = 0; i < kCount; ++i) {
          rk_set_user_led_off();
          clk().sleep_ms(kDuration / 2);
          rk_set_user_led_green();
          clk().sleep_ms(kDuration / 2);
        }
        rk_set_user_led_off();
        led_pause_set(false);
        led.forget();
        // A command was shown; a newer state set meanwhile stays.
        if (rk_get_companion_mqtt_status() == 5) rk_set_companion_mqtt_status(previous);
        break;
      }
      case 6: led.flash(kBoth, RK_LED_FLASH_SLOW); break;
      case 7: led.flash(kBoth, RK_LED_FLASH_FAST); break;
      default: break;
    }
  }
}

// ---- bench hooks ----
struct DebugHook {
  const char* file;
  void (*apply)();
};
// The position is the return value of debug_hooks_pass and the order of precedence when several
// files exist.
constexpr std::array<DebugHook, 10> kDebugHooks = {{
    {"/tmp/4g1", [] { rk_set_companion_4g_status(1); }},
    {"/tmp/4g2", [] { rk_set_companion_4g_status(2); }},
    {"/tmp/4g3", [] { rk_set_companion_4g_status(3); }},
    {"/tmp/4g4", [] { rk_set_companion_4g_status(4); }},
    {"/tmp/4g5", [] { rk_set_companion_4g_status(5); }},
    {"/tmp/4g6", [] { rk_set_companion_4g_status(6); }},
    {"/tmp/st1", [] { rk_set_companion_signal_status(1); }},
    {"/tmp/st2", [] { rk_set_companion_signal_status(2); }},
    {"/tmp/e1", [] { rk_set_companion_emmc_status(1); }},
    {"/tmp/e2", [] { rk_set_companion_emmc_status(0); }},
}};

void debug_hooks_thread() {
  name_this_thread("rk_led_debug");
  for (;;) {
    clk().sleep_ms(500);
    debug_hooks_pass(rk_get_rokan_param()->DebugMode != 0);
  }
}

void start_detached(void (*body)(), const char* what) {
  try {
    // Detached, as the thread bodies loop for ever and nobody joins them. A failure is logged and
    // the other threads still start.
    std::thread(body).detach();
  } catch (const std::system_error&) {
    RK_ERROR("thread %s creat fail!\n", what);
  }
}

void create_queue() {
  std::lock_guard lock(queue().mutex);
  queue().exists = true;
}

// Shared by both init functions: the first call decides which threads run, and a later call to
// either does nothing.
std::once_flag g_led_once;

}  // namespace

// Any local user can create files in /tmp: the hooks act only on a camera in debug mode.
int debug_hooks_pass(bool debug_mode) {
  if (!debug_mode) return -1;
  for (size_t i = 0; i < kDebugHooks.size(); ++i) {
    const DebugHook& hook = kDebugHooks[i];
    if (!platform::file_exists(hook.file)) continue;
    // Removed before the hook runs so one file acts once. The return below leaves further files
    // for later passes, 500 ms apart.
    platform::remove_file(hook.file);
    RK_LOGI("debug hook %s\n", hook.file);
    hook.apply();
    return static_cast<int>(i);
  }
  return -1;
}
}  // namespace rk::indicators

void rk_rx_led_init() {
  using namespace rk::indicators;
  std::call_once(g_led_once, [] {
    create_queue();
    start_detached(status_led_thread, "status led");
    start_detached(signal_led_thread, "signal led");
    start_detached(debug_hooks_thread, "debug hooks");
    start_detached(battery_led_thread, "battery led");
    start_detached(sd_led_thread, "sd led");
    start_detached(user_led_thread, "user led");
    RK_LOGI("rx300 led init.\n");
  });
}

void rk_rx_led_mcu_init() {
  using namespace rk::indicators;
  std::call_once(g_led_once, [] {
    create_queue();
    start_detached(status_led_thread, "status led");
    RK_LOGI("rx300 led mcu init.\n");
  });
}

void rk_rx_status_led_non_break_set_event(int colour, int mode, int count, int duration) {
  using namespace rk::indicators;
  LedQueue& q = queue();
  int ret = -1;
  {
    std::lock_guard lock(q.mutex);
    // A bounded queue and bounded blinks: a caller cannot keep the LED busy for hours.
    if (q.exists && q.events.size() < 16) {
      // Count 80 becomes 50 and duration -5 becomes 0. The colour is not checked here:
      // sd_led_thread drops an event outside 0 to 2.
      q.events.push_back({colour, mode, std::clamp(count, 0, 50), std::clamp(duration, 0, 10000)});
      ret = 0;
    }
  }
  if (ret != 0) {
    RK_ERROR("led-queue_add-fail.\n");
    return;
  }
  q.cv.notify_all();
  RK_LOGI("led-ret:%d.\n", ret);
}
