// The key scanner's sample counts (short, nothing, exactly one long), the format key's limit
// under the sync key, the LED group writes, the engine's flash thread on the virtual clock,
// and the battery levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "rk_clock.h"
#include "rk_key_scan.h"
#include "rk_led.h"
#include "rk_watch.h"

namespace {

using namespace rk::http;

// Presses entry `index` for `samples` samples and releases it; returns every event.
std::vector<KeyOut> press(KeyScanner& k, size_t index, int samples, int sync_level = 1) {
  // The pressed level is the opposite of the entry's idle level, so the helper works for keys of
  // either polarity.
  const int idle = k.entry(index).idle_level;
  // The scanner asks for other pins through this callback. Only pin 7, the sync key, can be
  // varied, and level 0 means held; other pins read 1.
  auto other = [sync_level](int pin) { return pin == 7 ? sync_level : 1; };
  std::vector<KeyOut> all;
  for (int i = 0; i < samples; ++i) {
    for (auto e : k.sample(index, 1 - idle, other)) all.push_back(e);
  }
  // A single idle sample is the release. Short clicks depend on it, because a press can only be
  // called short once its length is known.
  for (auto e : k.sample(index, idle, other)) all.push_back(e);
  return all;
}

int count(const std::vector<KeyOut>& v, int event) {
  return static_cast<int>(std::count_if(v.begin(), v.end(), [event](const KeyOut& e) { return e.event == event; }));
}

// The expected counts are for the whole press including its release, so a key that fires again
// while held shows up as a count above 1.
struct PressCase {
  const char* name;
  size_t index;
  int samples;
  int shorts, longs;
};
class KeyPress : public ::testing::TestWithParam<PressCase> {};
TEST_P(KeyPress, ClicksBySampleCount) {
  KeyScanner k;
  const auto events = press(k, GetParam().index, GetParam().samples);
  EXPECT_EQ(count(events, RK_EVENT_KEY_SHORT_CLICK), GetParam().shorts);
  EXPECT_EQ(count(events, RK_EVENT_KEY_LONG_CLICK), GetParam().longs);
}
// Each limit is tried from both sides where it matters. The sync key clicks short up to 49
// samples, gives no click at 50 and one long click from 250, still one after 900. The power key
// has no such gap: 249 is short and 250 is long.
INSTANTIATE_TEST_SUITE_P(
    Limits, KeyPress,
    ::testing::Values(PressCase{"sync_short", 0, 49, 1, 0}, PressCase{"sync_between", 0, 50, 0, 0},
                      PressCase{"sync_long", 0, 250, 0, 1}, PressCase{"sync_very_long", 0, 900, 0, 1},
                      PressCase{"format_short", 1, 10, 1, 0}, PressCase{"format_between", 1, 120, 0, 0},
                      PressCase{"format_long_once", 1, 600, 0, 1}, PressCase{"power_key_short", 3, 249, 1, 0},
                      PressCase{"power_key_long", 3, 250, 0, 1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(KeyScan, SyncPressAndReleaseAreReportedOnce) {
  KeyScanner k;
  const auto events = press(k, 0, 10);
  EXPECT_EQ(count(events, RK_EVENT_KEY_SYNC_PRESS), 1);
  EXPECT_EQ(count(events, RK_EVENT_KEY_SYNC_RELEASE), 1);
}

// The same 120 samples give no click in the table above, where the sync key reads 1; only the sync
// level differs.
TEST(KeyScan, FormatKeyLongLimitIs120WhileSyncHeld) {
  KeyScanner k;
  const auto events = press(k, 1, 120, /*sync_level=*/0);
  EXPECT_EQ(count(events, RK_EVENT_KEY_LONG_CLICK), 1);
}

// The argument is whether the start is interactive. With false, entry 3 alone is scanned; with
// true, all four are.
TEST(KeyScan, OnlyThePowerKeyOutsideInteractiveStarts) {
  KeyScanner k;
  EXPECT_EQ(k.scan_order(false), (std::vector<size_t>{3}));
  EXPECT_EQ(k.scan_order(true).size(), 4u);
}

struct WriteCase {
  const char* name;
  int group, type;
  std::vector<std::pair<int, int>> writes;
};
class LedWrites : public ::testing::TestWithParam<WriteCase> {};
TEST_P(LedWrites, PinOrderAndValues) {
  // Two slots are enough because a group drives at most two pins; the return value says how many
  // were filled.
  PinWrite w[2];
  const int n = led_pin_writes(GetParam().group, GetParam().type, w);
  std::vector<std::pair<int, int>> got;
  for (int i = 0; i < n; ++i) got.emplace_back(w[i].pin, w[i].value);
  EXPECT_EQ(got, GetParam().writes);
}
// Types are 0 off, 1 green, 2 yellow and 3 red. Yellow lights both pins of a pair, and group 4 has
// a single pin, so its colour only means on. The order of the writes is compared too, and an
// unknown type or group must give no writes.
INSTANTIATE_TEST_SUITE_P(
    Groups, LedWrites,
    ::testing::Values(WriteCase{"sd_green", 0, 1, {{77, 0}, {76, 1}}}, WriteCase{"sd_red", 0, 3, {{76, 0}, {77, 1}}},
                      WriteCase{"bat_green", 1, 1, {{62, 1}, {63, 0}}}, WriteCase{"signal_yellow", 2, 2, {{64, 1}, {65, 1}}},
                      WriteCase{"cammode_off", 5, 0, {{12, 0}, {13, 0}}}, WriteCase{"status_on", 4, 3, {{45, 1}}},
                      WriteCase{"status_off", 4, 0, {{45, 0}}}, WriteCase{"unknown_type", 0, 7, {}},
                      WriteCase{"unknown_group", 6, 1, {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Records each group and type the engine writes. The callback runs on the caller's thread for a
// hold and on the flash thread for a flash, so the mutex guards the list.
class LedEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine's state is shared by the whole process, so groups left registered by an earlier
    // test are dropped before the new callback goes in.
    rk_led_event_unregister();
    rk_led_add_exe([this](int g, int t) {
      std::lock_guard lock(m);
      out.emplace_back(g, t);
      return 0;
    });
    for (int g = 0; g < kLedGroups; ++g) ASSERT_EQ(rk_led_event_register(g), 0);
  }
  void TearDown() override {
    // Groups are unregistered before the callback is cleared, since a flashing group could still
    // call into this fixture.
    rk_led_event_unregister();
    rk_led_add_exe(nullptr);
  }
  std::mutex m;
  std::vector<std::pair<int, int>> out;
  rk::platform::VirtualClock clock;
  rk::platform::ScopedClock scoped{clock};
};

TEST_F(LedEngine, HoldWritesAtOnceAndStatusFourIsRefused) {
  EXPECT_EQ(rk_led_event_process(LED_STATUS_HOLD_OFF, LED_GROUP_SD, LED_TYPE_RED), 0);
  EXPECT_EQ(rk_led_event_process(LED_STATUS_FLASH_OFF, LED_GROUP_SD, LED_TYPE_RED), -1);
  // The lock is taken only after the calls, because the callback takes the same non-recursive
  // mutex on this thread.
  std::lock_guard lock(m);
  EXPECT_EQ(out, (std::vector<std::pair<int, int>>{{0, 3}}));  // the type decides
}

TEST_F(LedEngine, GroupOutsideTheSixIsRefused) {
  EXPECT_EQ(rk_led_event_process(LED_STATUS_HOLD_ON, 6, LED_TYPE_RED), -1);
  EXPECT_EQ(rk_led_event_process(LED_STATUS_SLOWFLASH_ON, -1, LED_TYPE_RED), -1);
  EXPECT_EQ(rk_led_event_process(LED_STATUS_HOLD_ON, 200, LED_TYPE_RED), -1);
}

// Quick flash writes red and off in turn until a hold on the same group ends it. The last recorded
// write must be the hold's green, so no flash write may follow it.
TEST_F(LedEngine, FlashAlternatesUntilTheGroupChanges) {
  ASSERT_EQ(rk_led_event_process(LED_STATUS_QUICKFLASH_ON, LED_GROUP_BAT, LED_TYPE_RED), 0);
  EXPECT_EQ(led_slot(LED_GROUP_BAT).half_period_ms, 250);
  // Waits in real time, about 200 ms, for four writes. At a half period of 250 ms they would take
  // longer than that on a real clock; the virtual clock makes them come quickly.
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lock(m);
      // The inner block releases the mutex before the sleep, otherwise the flash thread could not
      // record anything.
      if (out.size() >= 4) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(rk_led_event_process(LED_STATUS_HOLD_ON, LED_GROUP_BAT, LED_TYPE_GREEN), 0);
  EXPECT_FALSE(led_slot(LED_GROUP_BAT).flashing);
  std::lock_guard lock(m);
  ASSERT_GE(out.size(), 4u);
  EXPECT_EQ(out[0], std::make_pair(1, 3));
  EXPECT_EQ(out[1], std::make_pair(1, 0));
  EXPECT_EQ(out.back(), std::make_pair(1, 1));
}

// The limits belong to the upper level: 90 gives 4 and 89 gives 3, 30 gives 3 and 29 gives 2.
TEST(BatteryLevel, Thresholds) {
  EXPECT_EQ(battery_level(90), 4);
  EXPECT_EQ(battery_level(89), 3);
  EXPECT_EQ(battery_level(30), 3);
  EXPECT_EQ(battery_level(29), 2);
  EXPECT_EQ(battery_level(0), 0);
}

}  // namespace
