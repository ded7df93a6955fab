// Flash slots: range checks, the mode a slot reports, and the freeze under a power-off type
// (on the virtual clock: a half period passes in no real time).
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "rk_board.h"
#include "rk_clock.h"
#include "rk_indicators.h"
#include "rk_led.h"
#include "rk_mcu_types.h"
#include "rk_status_registry.h"
#include "rk_sysfs_gpio.h"
#include "rk_test_board.h"

namespace {

using rk::platform::VirtualClock;
using namespace std::chrono_literals;

class LedSlots : public rk::test::BoardRootTest {
 protected:
  void SetUp() override {
    rk_gpio_init(RK_GPIO_LED_BUSY, 1);
    rk_set_poweroff_type(RK_POWEROFF_NOT);
  }
  void TearDown() override {
    rk::indicators::led_flash_stop_all();
    rk_set_poweroff_type(RK_POWEROFF_NOT);
  }
  int busy_level() {
    int v = -1;
    // The simulated value file is rewritten in place: a read may meet it empty.
    while (rk_gpio_get(RK_GPIO_LED_BUSY, &v) != 0) std::this_thread::yield();
    return v;
  }
  // Levels the busy LED shows over a short real time.
  std::set<int> levels_seen(std::chrono::milliseconds span) {
    std::set<int> seen;
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      seen.insert(busy_level());
      std::this_thread::sleep_for(1ms);
    }
    return seen;
  }
  VirtualClock clock_;
  rk::platform::ScopedClock scoped_{clock_};
};

TEST_F(LedSlots, SlotsOutsideTheTableAreRefused) {
  for (int slot : {-1, 15, 1000, -2147483647}) {
    EXPECT_EQ(rk_led_flash_stop(slot), -1) << slot;
    EXPECT_EQ(rk_get_led_flash_status_ex(RK_LED_FLASH_SLOW, slot), -1) << slot;
  }
  EXPECT_EQ(rk_led_flash_start(RK_LED_FLASH_SLOW, 15), -1);
  EXPECT_EQ(rk_led_flash_start(7, 7), -1);  // unknown mode
  EXPECT_EQ(rk_get_led_flash_status_ex(3, 7), -1);
}

TEST_F(LedSlots, StatusTellsTheRunningMode) {
  ASSERT_EQ(rk::indicators::led_slot_gpio(7), RK_GPIO_LED_BUSY);
  EXPECT_EQ(rk_get_led_flash_status_ex(RK_LED_FLASH_FAST, 7), -1);
  ASSERT_EQ(rk_led_flash_start(RK_LED_FLASH_FAST, 7), 0);
  EXPECT_EQ(rk_get_led_flash_status_ex(RK_LED_FLASH_FAST, 7), 0);
  EXPECT_EQ(rk_get_led_flash_status_ex(RK_LED_FLASH_SLOW, 7), -1);
  // A second start while it flashes changes nothing.
  EXPECT_EQ(rk_led_flash_start(RK_LED_FLASH_SLOW, 7), 0);
  EXPECT_EQ(rk_get_led_flash_status_ex(RK_LED_FLASH_FAST, 7), 0);
  EXPECT_EQ(rk_led_flash_stop(7), 0);
  EXPECT_EQ(rk_get_led_flash_status_ex(RK_LED_FLASH_FAST, 7), -1);
}

TEST_F(LedSlots, APowerOffTypeFreezesAFlashingLed) {
  ASSERT_EQ(rk_led_flash_start(RK_LED_FLASH_FAST, 7), 0);
  EXPECT_EQ(levels_seen(100ms), (std::set<int>{0, 1}));
  rk_set_poweroff_type(RK_POWEROFF_KEYON);
  std::this_thread::sleep_for(30ms);  // the thread finishes the half period it is in
  const int frozen = busy_level();
  EXPECT_EQ(levels_seen(100ms), std::set<int>{frozen});
  // The slot still counts as flashing: the power-off path owns the LED from here.
  EXPECT_EQ(rk_get_led_flash_status_ex(RK_LED_FLASH_FAST, 7), 0);
}

}  // namespace

namespace {

class DebugHooks : public rk::test::BoardRootTest {};

TEST_F(DebugHooks, FilesActOnlyInDebugMode) {
  board.write("/tmp/4g2", "");
  board.write("/tmp/st1", "");
  rk_set_companion_4g_status(0);
  // Outside debug mode a file in /tmp changes nothing and stays.
  EXPECT_EQ(rk::indicators::debug_hooks_pass(false), -1);
  EXPECT_TRUE(board.exists("/tmp/4g2"));
  EXPECT_EQ(rk_get_companion_4g_status(), 0);
  // In debug mode the first one present acts and goes, one per pass.
  EXPECT_EQ(rk::indicators::debug_hooks_pass(true), 1);
  EXPECT_FALSE(board.exists("/tmp/4g2"));
  EXPECT_EQ(rk_get_companion_4g_status(), 2);
  EXPECT_TRUE(board.exists("/tmp/st1"));
  EXPECT_EQ(rk::indicators::debug_hooks_pass(true), 6);
  EXPECT_EQ(rk_get_companion_signal_status(), 1);
  EXPECT_EQ(rk::indicators::debug_hooks_pass(true), -1);
  rk::app::reset_status_registry();
}

}  // namespace
