// The timers that end a wake-up from the application side: the auto power-off counter of
// set-up mode with its five-second warning blink, the PIR walk-test indicator, the flash
// power-off countdown of the MCU's switch-off, the immediate power-off, and the card error
// check. Each decision is a pure step over its inputs; the threads around them only sample
// the inputs, apply the step and sleep.
#pragma once

#include "rk_mcu_types.h"

namespace rk::app {

// Seconds of idleness after which set-up mode powers off, and the start of the blink.
inline constexpr int kAutoOffSeconds = 180;
inline constexpr int kAutoOffWarnFrom = 175;

struct AutoOffInput {
  int counter = 0;
  int poweron_type = 0;
  bool request_in_progress = false;  // the cloud works on a request (set-up mode)
  int auto_xml = 0;                  // first digit of /app/auto.xml
  int auto_off_switch = 1;           // parameter AutoOffSwitch
  bool usb_present = false;
  int g4_status = 0;                 // 4 sending, 5 searching: the network is busy
  int upgrade_status = 5;            // above 3: no upgrade running
  bool blink_started_here = false;   // the warning blink was started by this timer
};

struct AutoOffStep {
  int counter = 0;
  bool warn = false;           // log the counter at warning level
  bool cancel_blink = false;   // stop the blink and restart the PIR indicator
  bool start_blink = false;    // stop the PIR indicator and start the blink
  bool poweroff = false;       // power-off type 1, PIR indicator off, power-off request
};

// One second of the auto power-off timer.
AutoOffStep auto_off_tick(const AutoOffInput& in);

// One pass of the card error check: statistics count and what happens to the flag.
struct CardCheckStep {
  int count = 0;
  bool set_error = false;    // the third error in a row: the flag goes up, the count restarts
  bool clear_error = false;  // the card is fine: flag and count cleared
};
CardCheckStep card_error_step(int sd_companion, int count);

// Time zone arithmetic of the clock record (the minutes negative with negative hours).
RkTime calculate_systime(const RkTime& t, int hours, int minutes);

// Stops every timer thread (tests; the end of a run).
void stop_power_timers();
// Forgets the counter and the once-per-run checks (tests).
void reset_power_timers_for_tests();

}  // namespace rk::app

void rk_auto_poweroff_start();
void rk_clear_poweroff_time();
void rk_set_auto_poweroff_count(int n);
int rk_get_auto_poweroff_count();
void rk_flash_auto_poweroff_start();
void rk_flash_auto_poweroff_stop();
void rk_pir_monitoring_start();
void rk_pir_monitoring_stop();
// The flash power-off countdown of the MCU's switch-off (ten toggles of the busy LED, then
// the power-off request unless cancelled). 0 when started.
int rk_flash_poweroff_start();
void rk_flash_poweroff_stop();
int rk_flash_poweroff_running();
int rk_calculate_systime(const RkTime* t, int hours, int minutes, RkTime* out);
int rk_read_auto_xml();
void rk_card_error_check();
// Immediate power-off without the housekeeping of the ordinary request (shares its
// once-per-process mark).
void rk_send_poweroff_now();
