/*
 * Turns key edges and timer ticks into key actions, with no hardware access of its own. on_event
 * passes a press or a release to the matching handler, and on_tick counts how long the held keys
 * stay down. Short presses act on release, long ones act from the tick as soon as the count passes
 * its limit. The handlers share hold_, and everything outside is reached through the functions in
 * env_, which may be empty.
 */
#include "rk_key_logic.h"

#include "rk_log.h"

namespace rk::indicators {
namespace {
constexpr int kUpgradeFailed = 3;
constexpr int kUpgradeIdle = 5;
}  // namespace

// Without a provider the answer is false, which keeps the set-up-only keys inactive.
bool KeyLogic::setup_mode() const { return env_.poweron_type && env_.poweron_type() == 1; }

void KeyLogic::clear_counter() {
  if (env_.clear_auto_poweroff) env_.clear_auto_poweroff();
}

void KeyLogic::action(unsigned id) {
  if (env_.action) env_.action(id);
}

void KeyLogic::tick_start() {
  if (env_.tick_start) env_.tick_start();
}

void KeyLogic::tick_stop() {
  if (env_.tick_stop) env_.tick_stop();
}

void KeyLogic::on_event(const KeyEvent& event) {
  if (event.state != 0) {
    press(event.pin);
    return;
  }
  // A false result means the release came during a card format; the acknowledgement is then
  // skipped and the failed status stays.
  if (!release(event.pin)) return;
  // A key released after a failed upgrade acknowledges it.
  if (env_.upgrade_status && env_.upgrade_status() == kUpgradeFailed && env_.set_upgrade_status) {
    env_.set_upgrade_status(kUpgradeIdle);
  }
}

void KeyLogic::press(int pin) {
  HoldState& h = hold_;
  switch (pin) {
    case kKeyDataReady:
      if (setup_mode()) RK_LOGI("RK_KEY_PIN_DATAREADY, short press\n");
      break;
    // This key is tracked in every power-on mode, while the format and reset keys are ignored
    // outside set-up mode.
    case kKeySync:
      h.test_held = 1;
      RK_LOGI("RK_KEY_PIN_SYNC Short Press \n");
      clear_counter();
      // With another key already down the tick was started by that key's press, so it is not
      // started twice.
      if (h.reset_held || h.format_held) {
        h.reset_count = 0;
      } else {
        tick_start();
      }
      h.test_count = 0;
      break;
    case kKeyFormat:
      if (!setup_mode()) break;
      h.format_held = 1;
      RK_LOGI("RK_KEY_PIN_FORMAT Short Press \n");
      clear_counter();
      if (!h.test_held && !h.reset_held) tick_start();
      h.format_count = 0;
      break;
    case kKeyReset:
      if (!setup_mode()) break;
      h.reset_held = 1;
      RK_LOGI("RK_KEY_PIN_RESET, short press\n");
      clear_counter();
      if (h.test_held) {
        h.test_count = 0;
      } else {
        tick_start();
      }
      h.reset_count = 0;
      break;
    default:
      break;
  }
}

bool KeyLogic::release(int pin) {
  HoldState& h = hold_;
  switch (pin) {
    case kKeySync:
      // A key whose hold was already used up by a long press or a combination has its flag
      // cleared, so its release gives no short action.
      if (!h.test_held) break;
      RK_LOGI("RK_KEY_PIN_SYNC Short Up test:%d format:%d reset:%d\n", h.test_count, h.format_count, h.reset_count);
      if (setup_mode()) {
        clear_counter();
        if (!h.reset_held) {
          if (env_.card_formatting && env_.card_formatting()) {
            RK_LOGI("SD Card Format!\n");
            h.test_held = 0;
            h.test_count = 0;
            return false;
          }
          if (h.test_count <= kShortPressMaxTicks) {
            // With a failed upgrade showing, a short press acknowledges it instead of taking a
            // picture.
            if (env_.upgrade_status && env_.upgrade_status() == kUpgradeFailed) {
              if (env_.set_upgrade_status) env_.set_upgrade_status(kUpgradeIdle);
            } else {
              action(kActionCapture);
            }
          }
        }
      }
      h.test_held = 0;
      h.test_count = 0;
      break;
    case kKeyFormat:
      if (!h.format_held) break;
      RK_LOGI("RK_KEY_PIN_FORMAT Short Up test:%d format:%d\n", h.test_count, h.format_count);
      if (setup_mode()) {
        clear_counter();
        // The same short press means two things: with the test key held it switches debug mode,
        // alone it starts the module upgrade.
        if (h.format_count <= kShortPressMaxTicks) action(h.test_held ? kActionDebugMode : kActionModuleUpgrade);
      }
      // The test key is cleared along with this one, so letting it go afterwards does not also
      // trigger a capture.
      h.test_held = h.test_count = 0;
      h.format_held = h.format_count = 0;
      break;
    case kKeyReset:
      if (!h.reset_held) break;
      RK_LOGI("RK_KEY_PIN_RESET Short Up test:%d reset:%d\n", h.test_count, h.reset_count);
      if (setup_mode()) {
        clear_counter();
        if (h.reset_count <= kShortPressMaxTicks) action(h.test_held ? kActionQrCode : kActionMcuUpgrade);
      }
      // Cleared as a pair here too: after the QR code combination, releasing the test key takes no
      // picture.
      h.test_held = h.test_count = 0;
      h.reset_held = h.reset_count = 0;
      break;
    default:
      break;
  }
  return true;
}

void KeyLogic::on_tick() {
  HoldState& h = hold_;
  if (h.test_held) {
    ++h.test_count;
    // Test and reset together have no long action; the counts only decide on release whether the
    // press was short.
    if (h.reset_held) {
      ++h.reset_count;
      return;
    }
    if (h.format_held) {
      ++h.format_count;
      // Both keys must pass the limit, so the later press decides: if test is already at 10 ticks
      // when format goes down, format still has to count from 0.
      if (h.format_count > kComboTicks && h.test_count > kComboTicks) {
        tick_stop();
        RK_LOGI("[Long]Debug Mode Switch!\n");
        action(kActionDebugAndQlog);
        h.test_held = h.test_count = 0;
        h.format_held = h.format_count = 0;
      }
    }
    return;
  }
  if (h.format_held) {
    ++h.format_count;
    // The comparison is strict, so the action comes on tick kLongPressTicks + 1. Clearing the hold
    // afterwards keeps it from repeating on later ticks.
    if (h.format_count > kLongPressTicks) {
      tick_stop();
      RK_LOGI("[Long]Debug Mode Switch!\n");
      action(kActionSdFormat);
      h.format_held = h.format_count = 0;
    }
    return;
  }
  if (h.reset_held) {
    ++h.reset_count;
    if (h.reset_count > kLongPressTicks) {
      // No factory reset under a running format: the count starts again.
      if (env_.card_formatting && env_.card_formatting()) {
        h.reset_count = 0;
        return;
      }
      tick_stop();
      RK_LOGI("[Long]KEY_RESET!\n");
      // The hold is cleared before the action is sent, so the reset starts with no key recorded as
      // held.
      h.test_held = h.test_count = 0;
      h.reset_held = h.reset_count = 0;
      action(kActionFactoryReset);
    }
  }
}

}  // namespace rk::indicators
