// Keys and LED threads of trailcam-mqtt in set-up mode: the public doors and the few
// providers they need from the application (installed once by the wiring).
#pragma once

#include <functional>

#include "rk_led.h"

// LED threads of set-up mode (status, signal, debug hooks, battery, SD, user).
void rk_rx_led_init();
// MCU-upgrade start: only the status LED thread.
void rk_rx_led_mcu_init();
// Queues a blink sequence for the SD LED (colour 0 green, 1 yellow, 2 red).
void rk_rx_status_led_non_break_set_event(int colour, int mode, int count, int duration);
// Body of the key thread; rk_key_thread_start runs it on its own named thread.
void rk_key_event_proc();
void rk_key_thread_start();
// Key actions (see rk_key_logic.h for the ids).
void rk_process_cmd_keyctrl(unsigned id);
// 1 while the test key is held (as the key logic sees it).
int rk_test_key_pressed();

namespace rk::indicators {

struct IndicatorEnv {
  std::function<bool()> main_running;        // the process's running flag
  std::function<bool()> usb_present;         // a USB cable is plugged in
  std::function<bool()> card_formatting;     // the app's format flag
  std::function<void()> clear_auto_poweroff; // an idle set-up period starts again
  std::function<void()> request_poweroff;    // the send loop's power-off request
};
void install_env(IndicatorEnv env);

// One pass of the bench hooks ("/tmp/4g1".."/tmp/4g6", "/tmp/st1", "/tmp/st2", "/tmp/e1",
// "/tmp/e2"): in debug mode the first file present is removed and sets its status; the
// index of the hook applied, or -1 (always -1 outside debug mode).
int debug_hooks_pass(bool debug_mode);
const IndicatorEnv& env();

}  // namespace rk::indicators
