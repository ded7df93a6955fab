// The flow of trailcam-http around its message loop: SD events, new media, power-off
// requests, the network task and file-send threads, and the power-off sequence.
#pragma once

#include <cstdint>
#include <functional>

#include "rk_com_message.h"

namespace rk::http {

// What the loop hands to the key/LED component, and the power-off's MCU hand-over.
struct AppHandlers {
  std::function<void(const RkComMessage&)> key;
  std::function<void(int status, int group, int type)> led;
  std::function<bool()> sync_key_released;  // GPIO 7 reads 1
  std::function<void()> module_sleep;       // QSCLK
  std::function<int(int type, bool card_error)> mcu_poweroff;
  std::function<void()> first_mount_work;   // statistics, parameters from the card
  std::function<void()> log_dirs;
  // True once when the device service's reset asked for it (the flag is cleared).
  std::function<bool()> take_reset_request;
};
AppHandlers& app_handlers();

// One message of the loop (the loop thread calls it for every message it receives).
void app_dispatch_message(const RkComMessage& msg);
void app_process_cmd_SD(int event);

}  // namespace rk::http

int app_message_recv_start();
void app_message_recv_thread();
int app_RegisterNet_start();
void app_Register_Net_thread();
int app_FileSend_start();
void app_FileSend_thread();
int app_q770();
// Runs the power-off sequence once; later calls are ignored. 0.
int app_system_poweroff(int type);
void app_system_param_update();
