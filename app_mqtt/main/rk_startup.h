// The spine of trailcam-mqtt: the start-up sequence, the clock check, the crash handler and
// the app message loop. Later subsystems (network search, uploads, cloud, upgrades, LEDs)
// are reached through named call sites that log what would happen.
#pragma once

#include <atomic>
#include <cstdint>

// Process-wide state of the start-up.
extern std::atomic<int> grk_main_running;
extern std::atomic<uint8_t> gCameraStatupMode;
extern uint8_t simInsert;

// The start-up sequence and the main loop (never returns in normal operation; 1 when the
// alternate signal stack cannot be installed).
int rk_startup_sequence();

// Installs blackbox_handler for the crash signals on the alternate stack; 0, or 1 when an
// installation fails.
int registe_sig_handler();
void blackbox_handler(int sig);

// Checks the system clock and repairs it from the MCU (or a default time). 0 or -1.
int rk_rtc_adjust();
// The validity window of the clock (pure).
bool rk_rtc_time_valid(int year, int month, int day, int hour, int minute, int second);

// App message loop (thread body) and the MCU event reaction.
void rk_app_msg_proc();
void rk_mcu_event_process();
int rk_get_grk_main_running();

// Format flag: 1 while the recorder formats the card.
int rk_get_format_flag();

// A later subsystem's entry that this build does not carry: logs what would happen.
void rk_call_site(const char* what);
