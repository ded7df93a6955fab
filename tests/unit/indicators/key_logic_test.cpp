// The key rules on simulated time: keys held over intervals are sampled every 20 ms,
// debounced, turned into events and 200 ms hold ticks, exactly as the threads chain them;
// the actions that come out are compared with the table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rk_key_logic.h"
#include "rk_key_sampler.h"

namespace rk::indicators {
namespace {

// Runs the key sampler and the key rules together on a simulated clock and compares the actions
// with a table. simulate() turns hold intervals into readings, passes the sampler's events to the
// logic and plays the hold timer itself, because the logic only asks for ticks through the KeyEnv
// callbacks. Those callbacks share the local state of one run, so no thread or real time is
// involved. A second table feeds reading sequences straight to the sampler.
struct Hold {
  int pin;
  int from_ms;
  int for_ms;
};

// Rows fill the fields by position; fields left out keep power-on type 1, no formatting and
// upgrade status 5.
struct KeyCase {
  std::string name;
  std::vector<Hold> holds;
  std::vector<unsigned> actions;
  int poweron_type = 1;
  int format_until_ms = 0;   // the card is being formatted until then
  int upgrade_status = 5;
  int expected_upgrade_status = 5;
};

struct KeyRun {
  std::vector<unsigned> actions;
  int upgrade_status = 5;
  int auto_poweroff_clears = 0;
  HoldState hold;
};

KeyRun simulate(const KeyCase& c) {
  KeyRun run;
  run.upgrade_status = c.upgrade_status;
  int now = 0;
  bool tick_active = false;
  int next_tick = 0;
  // The callbacks hold references to c, now, run and the tick variables, so these must be declared
  // before the logic and outlive its use.
  KeyEnv env;
  env.poweron_type = [&c] { return c.poweron_type; };
  env.card_formatting = [&] { return now < c.format_until_ms; };
  env.upgrade_status = [&run] { return run.upgrade_status; };
  env.set_upgrade_status = [&run](int v) { run.upgrade_status = v; };
  env.clear_auto_poweroff = [&run] { ++run.auto_poweroff_clears; };
  env.action = [&run](unsigned id) { run.actions.push_back(id); };
  env.tick_start = [&] {
    // A start while the timer already runs keeps its phase; otherwise each further start request
    // would push the next tick back.
    if (tick_active) return;
    tick_active = true;
    next_tick = now + kHoldTickMs;
  };
  env.tick_stop = [&] { tick_active = false; };
  KeyLogic logic(env);
  KeySampler sampler;
  int end = 0;
  for (const Hold& h : c.holds) end = std::max(end, h.from_ms + h.for_ms);
  // The extra second leaves room for the last release to be debounced, which takes five readings
  // or 100 ms, and for ticks that follow.
  end += 1000;
  for (now = 0; now <= end; now += 10) {
    // Time moves in 10 ms steps, so every second step is a sample. Events go in before the tick of
    // the same step, so a release seen now is known to the logic when it ticks.
    if (now % kSamplePeriodMs == 0) {
      std::array<bool, kKeyCount> pressed{};
      for (const Hold& h : c.holds) {
        // The end of a hold is exclusive: {S, 100, 80} reads pressed at 100, 120, 140 and 160,
        // four readings, and 100 ms adds the fifth at 180.
        if (now >= h.from_ms && now < h.from_ms + h.for_ms) pressed[static_cast<size_t>(h.pin)] = true;
      }
      for (const KeyEvent& e : sampler.sample(pressed)) logic.on_event(e);
    }
    if (tick_active && now >= next_tick) {
      // Counting on from the due time, not from now, keeps the ticks evenly spaced.
      next_tick += kHoldTickMs;
      logic.on_tick();
      if (!logic.any_held()) tick_active = false;
    }
  }
  run.hold = logic.hold();
  return run;
}

class KeyRules : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyRules, ActionsAndUpgradeStatus) {
  const KeyCase& c = GetParam();
  const KeyRun run = simulate(c);
  EXPECT_EQ(run.actions, c.actions);
  EXPECT_EQ(run.upgrade_status, c.expected_upgrade_status);
  // Every key is released at the end: nothing stays marked held.
  EXPECT_EQ(run.hold.test_held + run.hold.format_held + run.hold.reset_held, 0);
}

constexpr int S = kKeySync, F = kKeyFormat, R = kKeyReset, D = kKeyDataReady;

// The numbers after the actions are poweron_type, format_until_ms, upgrade_status and the expected
// status: 1, 0, 3, 5 starts at status 3 and must end at 5.
INSTANTIATE_TEST_SUITE_P(
    Table, KeyRules,
    ::testing::Values(
        KeyCase{"bounce_of_four_readings_is_nothing", {{S, 100, 80}}, {}},
        KeyCase{"five_readings_are_a_short_press", {{S, 100, 100}}, {kActionCapture}},
        KeyCase{"test_key_short_captures", {{S, 100, 300}}, {kActionCapture}},
        KeyCase{"test_key_released_after_800ms_does_not_capture", {{S, 100, 800}}, {}},
        KeyCase{"format_short_starts_module_upgrade", {{F, 100, 300}}, {kActionModuleUpgrade}},
        KeyCase{"format_held_5s_formats_once", {{F, 100, 5400}}, {kActionSdFormat}},
        KeyCase{"format_held_4s_does_nothing", {{F, 100, 4000}}, {}},
        KeyCase{"reset_short_starts_mcu_upgrade", {{R, 100, 300}}, {kActionMcuUpgrade}},
        KeyCase{"reset_held_5s_factory_resets", {{R, 100, 5400}}, {kActionFactoryReset}},
        KeyCase{"test_held_reset_short_writes_qr_without_capture", {{S, 100, 2000}, {R, 600, 300}}, {kActionQrCode}},
        KeyCase{"test_held_format_short_switches_debug", {{S, 100, 2000}, {F, 600, 300}}, {kActionDebugMode}},
        KeyCase{"test_and_format_3s_switch_debug_and_qlog_once", {{S, 100, 3800}, {F, 300, 3600}}, {kActionDebugAndQlog}},
        KeyCase{"test_and_format_2s_do_nothing", {{S, 100, 2000}, {F, 300, 1800}}, {}},
        KeyCase{"dataready_is_only_logged", {{D, 100, 300}}, {}},
        KeyCase{"capture_wake_ignores_format_and_test", {{F, 100, 5400}, {S, 6000, 300}}, {}, 5},
        KeyCase{"sync_short_during_format_does_not_capture", {{S, 100, 300}}, {}, 1, 10000},
        // Count passes 5 s at about 5.2 s while the format runs (until 6 s): it starts again.
        KeyCase{"reset_long_waits_for_the_format_to_end", {{R, 100, 11000}}, {kActionFactoryReset}, 1, 6000},
        KeyCase{"reset_under_format_released_early_does_nothing", {{R, 100, 9000}}, {}, 1, 6000},
        KeyCase{"sync_short_after_failed_upgrade_acknowledges", {{S, 100, 300}}, {}, 1, 0, 3, 5},
        KeyCase{"format_short_after_failed_upgrade_also_acknowledges", {{F, 100, 300}}, {kActionModuleUpgrade}, 1, 0, 3,
                5}),
    [](const ::testing::TestParamInfo<KeyCase>& p) { return p.param.name; });

TEST(KeyRules, PressesRestartTheIdlePowerOffCount) {
  // simulate() reads neither the name nor the expected actions, so both are left empty.
  const KeyRun run = simulate(KeyCase{"", {{S, 100, 300}, {F, 1000, 300}, {R, 2000, 300}}, {}});
  // Each press and each release in set-up mode clears the counter.
  EXPECT_EQ(run.auto_poweroff_clears, 6);
}

struct SampleCase {
  std::string name;
  std::string readings;  // one char per 20 ms sample: '1' pressed, '0' released
  std::vector<int> states;
};

class Sampler : public ::testing::TestWithParam<SampleCase> {};

TEST_P(Sampler, EventsOfAReadingSequence) {
  KeySampler sampler;
  std::vector<int> states;
  for (char ch : GetParam().readings) {
    std::array<bool, kKeyCount> pressed{};
    // Only the format key ever changes; the other keys stay released, so an event with another pin
    // is an error.
    pressed[kKeyFormat] = ch == '1';
    for (const KeyEvent& e : sampler.sample(pressed)) {
      EXPECT_EQ(e.pin, kKeyFormat);
      states.push_back(e.state);
    }
  }
  EXPECT_EQ(states, GetParam().states);
}

// Five ones suffice for state 1 and five zeros for state 0, so "1111100000" gives {1, 0}. After
// only four ones no press was reported, so the zeros that follow report no release either.
INSTANTIATE_TEST_SUITE_P(
    Table, Sampler,
    ::testing::Values(SampleCase{"four_readings", "11110000000", {}},
                      SampleCase{"five_readings", "1111100000", {1, 0}},
                      // The count is not cleared by an agreeing reading: five within one press.
                      SampleCase{"five_with_a_gap", "110111000000", {1, 0}},
                      SampleCase{"held_gives_one_press", "11111111111111111111", {1}}),
    [](const ::testing::TestParamInfo<SampleCase>& p) { return p.param.name; });

}  // namespace
}  // namespace rk::indicators
