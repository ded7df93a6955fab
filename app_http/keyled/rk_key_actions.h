// What the keys do: the message loop hands every key event here (press/release of the sync
// key, short and long clicks of the four keys, the recorder's capture status on pin 128).
#pragma once

#include <functional>

#include "rk_com_message.h"

namespace rk::http {

struct KeyActionHooks {
  std::function<int()> modem_status;            // 3 idle
  std::function<int()> powerkey_mode;           // MCU power-on parameter 0
  std::function<void(int type)> poweroff;       // the power-off sequence
  std::function<void()> show_qr;                // binding QR picture (another component)
  std::function<void()> mcu_upgrade;            // MCU firmware upgrade thread
  std::function<int()> battery_percent;
  std::function<int()> night_flag;
  std::function<int()> light_value;
};
KeyActionHooks& key_action_hooks();

}  // namespace rk::http

void app_process_cmd_keyctrl(const RkComMessage& msg);
