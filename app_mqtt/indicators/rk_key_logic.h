// What key presses, releases and the 200 ms hold tick mean in set-up mode: short presses
// (released within two ticks) and the long combinations (format key 5 s: card format;
// reset key 5 s: factory reset; test and format keys together 3 s: debug and modem-log
// switch). Pure logic over a small environment, so the rules run in tests without
// threads or GPIOs.
#pragma once

#include <functional>

#include "rk_key_sampler.h"

namespace rk::indicators {

inline constexpr int kHoldTickMs = 200;
inline constexpr int kShortPressMaxTicks = 2;    // under 600 ms
inline constexpr int kComboTicks = 14;           // test + format: above 14 ticks, 3 s
inline constexpr int kLongPressTicks = 24;       // format or reset alone: above 24, 5 s

// Key action ids of rk_process_cmd_keyctrl.
enum KeyAction : unsigned {
  kActionFactoryReset = 2,
  kActionSdFormat = 4,
  kActionQrCode = 7,
  kActionDebugAndQlog = 8,
  kActionDebugMode = 10,
  kActionMcuUpgrade = 11,
  kActionModuleUpgrade = 12,
  kActionCapture = 16,
};

struct KeyEnv {
  std::function<int()> poweron_type;
  std::function<bool()> card_formatting;     // the format flag of the app
  std::function<int()> upgrade_status;
  std::function<void(int)> set_upgrade_status;
  std::function<void()> clear_auto_poweroff;
  std::function<void(unsigned)> action;      // rk_process_cmd_keyctrl
  std::function<void()> tick_start;
  std::function<void()> tick_stop;
};

struct HoldState {
  int test_held = 0, test_count = 0;
  int reset_held = 0, reset_count = 0;
  int format_held = 0, format_count = 0;
};

class KeyLogic {
 public:
  explicit KeyLogic(KeyEnv env) : env_(std::move(env)) {}
  void on_event(const KeyEvent& event);
  void on_tick();
  const HoldState& hold() const { return hold_; }
  // True while some key is held: the tick has work only then.
  bool any_held() const { return hold_.test_held || hold_.reset_held || hold_.format_held; }

 private:
  void press(int pin);
  // false when the event ends without the upgrade-status step.
  bool release(int pin);
  bool setup_mode() const;
  void clear_counter();
  void action(unsigned id);
  void tick_start();
  void tick_stop();

  KeyEnv env_;
  HoldState hold_;
};

}  // namespace rk::indicators
