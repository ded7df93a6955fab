// Start-up of trailcam-http: banner, logging, queues and the file-list segment, parameters,
// the wake reason from the real-time side, the crash handler, the MCU task, the message
// loop, keys and LEDs, driver loading and the clock; then the main thread stays for the
// life of the process.
#pragma once

#include <cstdint>

namespace rk::http {

// The file-list segment ("/tmp/rk_file", project id 111, 1828 bytes, mode 0660).
uint8_t* file_list_segment_attach();
void file_list_segment_remove();

// The crash and stop handler: reports with write(2) only, removes the segment, ends the
// process with 128 + the signal.
void install_stop_handler();

}  // namespace rk::http

void app_preinit();
void app_load_driver();
void app_system_time_update();
// SD-card upgrade at a key power-on with the sync key held: 0 nothing to do or prepared
// (power-off requested), -1 failed (upgrade status 3, the restore thread runs).
int app_upgrade_sd_execute();
// On the MCU's upgrade wake-up (power-on type 15) runs the transfer and never returns.
void app_upgrade_MCU_execute();
// The whole program; returns only when the main loop ends.
int rk_http_program_entry();
