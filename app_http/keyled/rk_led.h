// The LED engine: six groups (SD, battery, signal, account, status, camera mode), each a
// slot of the engine table with its type and status. Hold states are written at once;
// flashing runs on one named thread per flashing group, stopped and joined before the
// group changes again. All output goes through one mutex.
#pragma once

#include <cstdint>
#include <functional>

namespace rk::http {

enum LedStatus : int {
  LED_STATUS_HOLD_OFF = 0,
  LED_STATUS_HOLD_ON = 1,
  LED_STATUS_SLOWFLASH_ON = 2,
  LED_STATUS_QUICKFLASH_ON = 3,
  LED_STATUS_FLASH_OFF = 4,
};
enum LedGroup : int {
  LED_GROUP_SD = 0,
  LED_GROUP_BAT = 1,
  LED_GROUP_SIGNAL = 2,
  LED_GROUP_ACCOUNT = 3,
  LED_GROUP_STATUS = 4,
  LED_GROUP_CAMMODE = 5,
};
enum LedType : int { LED_TYPE_OFF = 0, LED_TYPE_GREEN = 1, LED_TYPE_YELLOW = 2, LED_TYPE_RED = 3, LED_TYPE_ON = 4 };

inline constexpr int kLedGroups = 6;
inline constexpr int kLedSlots = 100;

using LedOutput = std::function<int(int group, int type)>;

// The group driver on GPIO: pin writes per group and type; -1 for an unknown type or group.
int led_group_output(int group, int type);
// The pin writes of a group and type, in order (pure; for tests).
struct PinWrite {
  int pin;
  int value;
};
int led_pin_writes(int group, int type, PinWrite out[2]);

// The signal level of the last registration (modem layer): 4 good, 3 fair, else poor.
void set_signal_level_source(std::function<int()> source);

struct LedSlotView {
  bool registered, flashing;
  int group, type, status, half_period_ms;
};
LedSlotView led_slot(int index);

}  // namespace rk::http

int rk_led_add_exe(rk::http::LedOutput output);
int rk_led_event_register(int group);
int rk_led_event_unregister();
int rk_led_event_process(int status, int group, int type);
int rk_led_last_status_record(int which);
int rk_led_last_status_resume(int which);
int rk_led_flash_stop(int group);

void app_led_group_register();
void app_led_pin_init();
void app_led_cammode_update();
void app_led_all_status_set(int status, int type);
void app_led_net_reg_start();
void app_led_net_reg_stop(int result);
