/*
 * Drives the LEDs in two ways: steady colours written straight to a pair of GPIOs, and flashing by
 * one thread per slot that toggles a pin until stopped. rk_led_flash_start fills in the slot
 * before it launches flash_loop; rk_led_flash_stop raises the stop flag, wakes the thread and
 * joins it, both under slots_mutex. The pause counter and the power-off type are checked before
 * each toggle and freeze it. A steady write does not stop a flashing slot, so callers stop the
 * slot first or the next toggle overwrites the colour.
 */
#include "rk_led.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "rk_board.h"
#include "rk_clock.h"
#include "rk_files.h"
#include "rk_log.h"
#include "rk_mcu_types.h"
#include "rk_thread_name.h"

namespace rk::indicators {
namespace {

constexpr std::array<int, RK_LED_SLOT_COUNT> kSlotGpio = {13, 12, 255, 62, 63, 65, 64, 45, 76, 77, 258, 259, 260, 46, 47};
// Indexed by flash mode. Each value covers only the lit or the dark half, so mode 1 gives a full
// cycle of 500 ms.
constexpr std::array<int, 3> kHalfPeriodMs = {500, 250, 1000};
constexpr auto kFrozenRecheck = std::chrono::milliseconds(100);

// The atomics are read without a lock, by the status queries and flash_loop. gpio and thread
// change only in start and stop, under slots_mutex, and gpio is set before the thread that reads
// it begins.
struct Slot {
  std::mutex mutex;
  std::condition_variable cv;
  std::atomic<uint8_t> running{0};
  bool stop = false;  // guarded by mutex
  std::atomic<int> half_ms{0};
  int gpio = 0;
  std::thread thread;
};

// Never destroyed: flash threads may still run when the process exits.
std::array<Slot, RK_LED_SLOT_COUNT>& slots() {
  static auto* s = new std::array<Slot, RK_LED_SLOT_COUNT>;
  return *s;
}
// Serialises starting and stopping slots between the LED threads.
std::mutex& slots_mutex() {
  // Taken before a slot's own mutex, never after it, which rules out a deadlock between the two.
  static std::mutex m;
  return m;
}
std::atomic<int> g_pause{0};

void set_pair(unsigned first, unsigned second, int a, int b) {
  rk_gpio_set(first, a);
  rk_gpio_set(second, b);
}

void flash_loop(Slot& slot, unsigned index) {
  char name[16];
  std::snprintf(name, sizeof name, "rk_ledflash%u", index);
  name_this_thread(name);
  auto& clock = rk::platform::clock();
  std::unique_lock lock(slot.mutex);
  const auto stopped = [&slot] { return slot.stop; };
  const unsigned gpio = static_cast<unsigned>(slot.gpio);
  while (!slot.stop) {
    if (leds_frozen()) {
      clock.wait_for(slot.cv, lock, kFrozenRecheck, stopped);
      continue;
    }
    const auto half = std::chrono::milliseconds(slot.half_ms.load());
    // The mutex is released during the GPIO write so a stop request need not wait for it. The
    // request is a flag, so it is still seen when the wait begins.
    lock.unlock();
    rk_gpio_set(gpio, 1);
    lock.lock();
    // A stop in the lit half ends the thread with the pin high; one in the dark half leaves it
    // low.
    if (clock.wait_for(slot.cv, lock, half, stopped)) break;
    // Frozen meanwhile: the LED stays lit, as the power-off path found it.
    if (!leds_frozen()) {
      lock.unlock();
      rk_gpio_set(gpio, 0);
      lock.lock();
    }
    clock.wait_for(slot.cv, lock, half, stopped);
  }
}

bool slot_in_range(long slot) { return slot >= 0 && slot < static_cast<long>(RK_LED_SLOT_COUNT); }

}  // namespace

int led_slot_gpio(unsigned slot) { return slot < RK_LED_SLOT_COUNT ? kSlotGpio[slot] : -1; }

int led_flash_half_period_ms(int mode) {
  return mode >= 0 && mode < static_cast<int>(kHalfPeriodMs.size()) ? kHalfPeriodMs[static_cast<size_t>(mode)] : -1;
}

// A counter, not a flag: with two threads pausing, the first to finish brings it from 2 to 1 and
// the LEDs stay frozen. Each call with true needs exactly one with false.
void led_pause_set(bool on) {
  if (on) {
    g_pause.fetch_add(1);
  } else {
    g_pause.fetch_sub(1);
  }
}
bool led_pause() { return g_pause.load() > 0; }
bool leds_frozen() { return led_pause() || rk_get_poweroff_type() != 0; }
bool led_slot_running(unsigned slot) { return slot < RK_LED_SLOT_COUNT && slots()[slot].running.load() != 0; }

void led_flash_stop_all() {
  for (unsigned i = 0; i < RK_LED_SLOT_COUNT; ++i) rk_led_flash_stop(static_cast<int>(i));
}

}  // namespace rk::indicators

using rk::indicators::slots;
using rk::indicators::slots_mutex;

// Starting a slot that already flashes returns 0 and keeps its old period, so changing the mode
// means stopping the slot first.
int rk_led_flash_start(int mode, unsigned slot) {
  if (slot >= RK_LED_SLOT_COUNT) {
    RK_LOGE("LED Index not support!return\n");
    return -1;
  }
  const int half = rk::indicators::led_flash_half_period_ms(mode);
  if (half < 0) {
    RK_LOGE("LED flash mode %d not support!return\n", mode);
    return -1;
  }
  std::lock_guard guard(slots_mutex());
  auto& s = slots()[slot];
  if (s.running.load() != 0) return 0;
  s.half_ms = half;
  s.gpio = rk::indicators::led_slot_gpio(slot);
  if (rk::platform::file_exists("/tmp/debug_ms_led")) {
    RK_LOGI("enLedIdx=%d, hal_index=%d, time=%d.\n", static_cast<int>(slot), s.gpio, half);
  }
  // A failed join in rk_led_flash_stop can leave the old thread joinable, and assigning over a
  // joinable std::thread terminates the process.
  if (s.thread.joinable()) s.thread.join();
  {
    std::lock_guard lock(s.mutex);
    s.stop = false;
  }
  try {
    s.thread = std::thread(rk::indicators::flash_loop, std::ref(s), slot);
  } catch (const std::system_error&) {
    RK_ERROR("thread led flash creat fail!\n");
    return -1;
  }
  s.running = 1;
  return 0;
}

int rk_led_flash_stop(int slot) {
  // The slot indexes a fixed table: anything outside it is refused, not looked up.
  if (!rk::indicators::slot_in_range(slot)) {
    RK_LOGE("LED Index not support!return\n");
    return -1;
  }
  // Held across the join, so no other thread can restart the slot before it has ended. flash_loop
  // does not lock slots_mutex itself.
  std::lock_guard guard(slots_mutex());
  auto& s = slots()[static_cast<size_t>(slot)];
  if (s.running.load() == 0) return 0;
  s.running = 0;
  {
    std::lock_guard lock(s.mutex);
    s.stop = true;
  }
  s.cv.notify_all();
  if (s.thread.joinable()) {
    try {
      s.thread.join();
    } catch (const std::system_error&) {
      RK_ERROR("thread led flash stop fail!\n");
      return -1;
    }
  }
  return 0;
}

// Zero means yes. half_ms keeps its value after a stop, hence the check of running; a slot
// flashing at 500 ms asked about mode 1 (250 ms) gives -1.
int rk_get_led_flash_status_ex(int mode, int slot) {
  if (!rk::indicators::slot_in_range(slot)) return -1;
  const int half = rk::indicators::led_flash_half_period_ms(mode);
  const auto& s = slots()[static_cast<size_t>(slot)];
  return half > 0 && s.running.load() != 0 && s.half_ms.load() == half ? 0 : -1;
}

// Steady colours. Two-colour LEDs: (first GPIO, second GPIO) as in the board's wiring.
void rk_set_busy_led_on() {
  RK_LOGD("-------rk_set_busy_led_on----------\n");
  rk_gpio_set(RK_GPIO_LED_BUSY, 1);
}
void rk_set_busy_led_off() { rk_gpio_set(RK_GPIO_LED_BUSY, 0); }

using rk::indicators::set_pair;
void rk_set_status_led_green() { set_pair(RK_GPIO_LED_STATUS_GREEN, RK_GPIO_LED_STATUS_BLUE, 1, 0); }
void rk_set_status_led_blue() { set_pair(RK_GPIO_LED_STATUS_GREEN, RK_GPIO_LED_STATUS_BLUE, 0, 1); }
void rk_set_status_led_yellow() { set_pair(RK_GPIO_LED_STATUS_GREEN, RK_GPIO_LED_STATUS_BLUE, 1, 1); }
void rk_set_status_led_off() { set_pair(RK_GPIO_LED_STATUS_GREEN, RK_GPIO_LED_STATUS_BLUE, 0, 0); }
void rk_set_signal_led_green() { set_pair(RK_GPIO_LED_SIGNAL_GREEN, RK_GPIO_LED_SIGNAL_RED, 1, 0); }
void rk_set_signal_led_red() { set_pair(RK_GPIO_LED_SIGNAL_GREEN, RK_GPIO_LED_SIGNAL_RED, 0, 1); }
void rk_set_signal_led_yellow() { set_pair(RK_GPIO_LED_SIGNAL_GREEN, RK_GPIO_LED_SIGNAL_RED, 1, 1); }
void rk_set_signal_led_off() { set_pair(RK_GPIO_LED_SIGNAL_GREEN, RK_GPIO_LED_SIGNAL_RED, 0, 0); }
void rk_set_sd_led_green() { set_pair(RK_GPIO_LED_SD_GREEN, RK_GPIO_LED_SD_RED, 1, 0); }
void rk_set_sd_led_red() { set_pair(RK_GPIO_LED_SD_GREEN, RK_GPIO_LED_SD_RED, 0, 1); }
void rk_set_sd_led_yellow() { set_pair(RK_GPIO_LED_SD_GREEN, RK_GPIO_LED_SD_RED, 1, 1); }
void rk_set_sd_led_off() { set_pair(RK_GPIO_LED_SD_GREEN, RK_GPIO_LED_SD_RED, 0, 0); }
void rk_set_bat_led_green() { set_pair(RK_GPIO_LED_BATTERY_GREEN, RK_GPIO_LED_BATTERY_RED, 1, 0); }
void rk_set_bat_led_red() { set_pair(RK_GPIO_LED_BATTERY_GREEN, RK_GPIO_LED_BATTERY_RED, 0, 1); }
void rk_set_bat_led_yellow() { set_pair(RK_GPIO_LED_BATTERY_GREEN, RK_GPIO_LED_BATTERY_RED, 1, 1); }
void rk_set_bat_led_off() { set_pair(RK_GPIO_LED_BATTERY_GREEN, RK_GPIO_LED_BATTERY_RED, 0, 0); }
void rk_set_user_led_green() { set_pair(RK_GPIO_LED_USER_GREEN, RK_GPIO_LED_USER_RED, 1, 0); }
void rk_set_user_led_red() { set_pair(RK_GPIO_LED_USER_GREEN, RK_GPIO_LED_USER_RED, 0, 1); }
void rk_set_user_led_yellow() { set_pair(RK_GPIO_LED_USER_GREEN, RK_GPIO_LED_USER_RED, 1, 1); }
void rk_set_user_led_off() { set_pair(RK_GPIO_LED_USER_GREEN, RK_GPIO_LED_USER_RED, 0, 0); }

void rk_set_all_led_on() {
  rk_set_status_led_yellow();
  rk_set_sd_led_yellow();
  rk_set_signal_led_yellow();
  rk_set_bat_led_yellow();
  rk_set_user_led_yellow();
  rk_set_busy_led_on();
}

void rk_set_all_led_off() {
  rk_set_status_led_off();
  rk_set_sd_led_off();
  rk_set_signal_led_off();
  rk_set_bat_led_off();
  rk_set_user_led_off();
  rk_set_busy_led_off();
}

void rk_usb_led_ctrl() {
  rk_set_status_led_green();
  rk_set_busy_led_on();
  rk_set_sd_led_off();
  rk_set_signal_led_off();
  rk_set_bat_led_off();
  rk_set_user_led_off();
}

// Both parameters are ignored. Slot 3 is stopped first because a start would keep the old period,
// and both pins are cleared because a stopped slot may have left its pin high.
void rk_bat_led_light_up(int /*level*/, int /*store*/) {
  if (rk_get_poweroff_type() != 0) return;
  RK_LOGD("fast flash\n");
  rk_led_flash_stop(3);
  set_pair(RK_GPIO_LED_BATTERY_GREEN, RK_GPIO_LED_BATTERY_RED, 0, 0);
  rk_led_flash_start(RK_LED_FLASH_FAST, 3);
}
