// What start-up calls in other components (keys and LEDs, the console, version): installed
// by the program's wiring, each a no-op until installed.
#pragma once

#include <functional>
#include <string>

namespace rk::http {

struct StartupHooks {
  std::function<void()> led_register = [] {};
  std::function<void()> led_pins = [] {};
  std::function<void()> key_scanner = [] {};
  std::function<void()> usb_mode = [] {};
  std::function<void()> onkey_monitors = [] {};
  std::function<void()> upgrade_restore = [] {};
  std::function<void()> console = [] {};      // opens the console's FIFO, registers its table
  // The console loop on the main thread; true when it ran and has been stopped.
  std::function<bool()> console_run = [] { return false; };
  std::function<std::string()> version = [] { return std::string("unknown"); };
  // The boot loader's upgrade from the card's package ("/mnt/mmc/UpgradeSD.bin"); 0 prepared.
  std::function<int()> sd_upgrade_env = [] { return -1; };
  // The MCU firmware transfer of the MCU's upgrade wake-up: start (0 started), wait for its
  // end, and the result of the finished one (0 the MCU took the image).
  std::function<int()> mcu_transfer_start = [] { return -1; };
  std::function<void()> mcu_transfer_wait = [] {};
  std::function<int()> mcu_transfer_result = [] { return -1; };
};
StartupHooks& startup_hooks();

}  // namespace rk::http
