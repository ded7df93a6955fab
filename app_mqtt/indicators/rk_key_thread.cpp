// The key scanner (20 ms samples of the four key inputs), the key thread that turns events
// into actions, and the 200 ms hold tick. The tick runs only while a key is held; the key
// thread sleeps on its queue until an event comes.
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "rk_app_status.h"
#include "rk_clock.h"
#include "rk_files.h"
#include "rk_indicators.h"
#include "rk_key_logic.h"
#include "rk_key_sampler.h"
#include "rk_log.h"
#include "rk_mcu_types.h"
#include "rk_sysfs_gpio.h"
#include "rk_thread_name.h"

namespace rk::indicators {
namespace {

using std::chrono::milliseconds;

struct KeyPinDef {
  unsigned gpio;
  const char* name;
};
constexpr std::array<KeyPinDef, kKeyCount> kKeyPins = {{
    {6, "RK_KEY_PIN_DATAREADY"},
    {7, "RK_KEY_PIN_SYNC"},
    {66, "RK_KEY_PIN_FORMAT"},
    {69, "RK_KEY_PIN_RESET"},
}};

IndicatorEnv& env_store() {
  static auto* e = new IndicatorEnv;
  return *e;
}

// Events from the scanner to the key thread.
struct EventQueue {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<KeyEvent> events;
};

// The hold tick: a thread that, while active, calls the logic every 200 ms.
struct Tick {
  std::mutex mutex;
  std::condition_variable cv;
  bool active = false;
  uint64_t generation = 0;
};

struct Keys {
  EventQueue queue;
  Tick tick;
  std::mutex logic_mutex;  // the key thread and the tick both drive the logic
  KeyLogic logic{KeyEnv{}};
  std::atomic<int> test_held{0};
  std::atomic<bool> scanner_running{false};
  std::atomic<bool> tick_thread_running{false};
};

Keys& keys() {
  static auto* k = new Keys;  // never destroyed: its threads outlive main
  return *k;
}

void tick_start() {
  Tick& t = keys().tick;
  {
    std::lock_guard lock(t.mutex);
    if (t.active) return;
    t.active = true;
    ++t.generation;
  }
  t.cv.notify_all();
}

void tick_stop() {
  Tick& t = keys().tick;
  {
    std::lock_guard lock(t.mutex);
    t.active = false;
    ++t.generation;
  }
  t.cv.notify_all();
}

void mirror_hold() { keys().test_held = keys().logic.hold().test_held; }

void tick_thread() {
  name_this_thread("rk_key_tick");
  Keys& k = keys();
  auto& clock = platform::clock();
  for (;;) {
    std::unique_lock lock(k.tick.mutex);
    clock.wait_for(k.tick.cv, lock, std::chrono::hours(1), [&k] { return k.tick.active; });
    if (!k.tick.active) continue;
    const uint64_t generation = k.tick.generation;
    if (clock.wait_for(k.tick.cv, lock, milliseconds(kHoldTickMs), [&k, generation] {
          return k.tick.generation != generation;
        })) {
      continue;  // stopped or restarted: a fresh period
    }
    lock.unlock();
    std::lock_guard logic_lock(k.logic_mutex);
    k.logic.on_tick();
    mirror_hold();
    if (!k.logic.any_held()) tick_stop();  // nothing to count until the next press
  }
}

// Inputs: exported only when missing, direction written only when it differs.
void setup_key_gpio(unsigned gpio) {
  char dir[48];
  std::snprintf(dir, sizeof dir, "/sys/class/gpio//gpio%u", gpio);
  if (!platform::dir_exists(dir) && platform::gpio_export(gpio) != 0) {
    RK_LOGE("export open error[%s]\n", dir);
    return;
  }
  const auto current = platform::read_text_file(platform::gpio_attr_path(gpio, "direction"), 16);
  if (current && current->rfind("in", 0) == 0) return;
  if (platform::gpio_set_direction(gpio, false) != 0) RK_LOGE("set gpio direction error\n");
}

void scanner_thread() {
  name_this_thread("rk_key_scan");
  Keys& k = keys();
  KeySampler sampler;
  std::array<bool, kKeyCount> pressed{};
  for (;;) {
    platform::clock().sleep_ms(kSamplePeriodMs);
    for (size_t i = 0; i < kKeyPins.size(); ++i) {
      int value = 1;
      // An unreadable input keeps its last reading: a missing pin is no key press.
      if (platform::gpio_read_value(kKeyPins[i].gpio, &value) == 0) pressed[i] = value != 1;
    }
    const auto events = sampler.sample(pressed);
    if (events.empty()) continue;
    {
      std::lock_guard lock(k.queue.mutex);
      for (const KeyEvent& e : events) k.queue.events.push_back(e);
    }
    k.queue.cv.notify_all();
  }
}

bool keep_running() {
  const IndicatorEnv& e = env_store();
  if (e.main_running && !e.main_running()) return false;
  return !(e.usb_present && e.usb_present());
}

void start_once(std::atomic<bool>& flag, void (*body)(), const char* what) {
  if (flag.exchange(true)) return;
  try {
    std::thread(body).detach();
  } catch (const std::system_error&) {
    RK_ERROR("thread %s creat fail!\n", what);
    flag = false;
  }
}

}  // namespace

void install_env(IndicatorEnv e) { env_store() = std::move(e); }
const IndicatorEnv& env() { return env_store(); }

}  // namespace rk::indicators

int rk_test_key_pressed() { return rk::indicators::keys().test_held.load(); }

void rk_key_event_proc() {
  using namespace rk::indicators;
  name_this_thread("rk_key_event");
  Keys& k = keys();
  {
    std::lock_guard lock(k.logic_mutex);
    KeyEnv e;
    e.poweron_type = [] { return static_cast<int>(rk_get_poweron_type()); };
    e.card_formatting = [] { return env().card_formatting && env().card_formatting(); };
    e.upgrade_status = [] { return rk_get_upgrade_status(); };
    e.set_upgrade_status = [](int v) { rk_set_upgrade_status(v); };
    e.clear_auto_poweroff = [] {
      if (env().clear_auto_poweroff) env().clear_auto_poweroff();
    };
    e.action = [](unsigned id) { rk_process_cmd_keyctrl(id); };
    e.tick_start = tick_start;
    e.tick_stop = tick_stop;
    k.logic = KeyLogic(std::move(e));
  }
  for (const KeyPinDef& pin : kKeyPins) setup_key_gpio(pin.gpio);
  start_once(k.tick_thread_running, tick_thread, "key tick");
  start_once(k.scanner_running, scanner_thread, "key scan");

  auto& clock = rk::platform::clock();
  while (keep_running()) {
    KeyEvent event;
    {
      std::unique_lock lock(k.queue.mutex);
      // Woken by the scanner; the bound only lets the thread see the end of set-up mode.
      if (!clock.wait_for(k.queue.cv, lock, std::chrono::milliseconds(500), [&k] { return !k.queue.events.empty(); })) {
        continue;
      }
      event = k.queue.events.front();
      k.queue.events.pop_front();
    }
    if (rk::platform::file_exists("/tmp/debug_key")) RK_LOGI("proc pin:%d, status:%d.\n", event.pin, event.state);
    {
      std::lock_guard lock(k.logic_mutex);
      k.logic.on_event(event);
      mirror_hold();
    }
    clock.sleep_ms(100);
  }
  RK_LOGI("key thread end\n");
}

void rk_key_thread_start() {
  try {
    std::thread(rk_key_event_proc).detach();
  } catch (const std::system_error&) {
    RK_ERROR("thread key event creat fail!\n");
  }
}
