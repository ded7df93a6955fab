// The MCU side of trailcam-http's power-off: the register set built from this edition's
// parameter block, the daily-report wake-up placed relative to the current time, and the
// hand-over (misc unmounted, the recorder told to write its parameters, the registers
// written one at a time as this edition's MCU firmware expects).
#pragma once

#include <cstdint>

#include "rk_clock.h"
#include "rk_mcu_poweroff.h"
#include "rk_param_layout.h"

namespace rk::cs {

// The daily-report wake-up: now plus the configured interval (hours and minutes; an
// interval of zero is a day, so the report comes at this time tomorrow). In the
// daily-report test mode it is three minutes ahead.
rk::mcu::HmsTime daily_report_time(const rk::platform::CivilTime& now, const RkHttpTime& interval, bool test_mode);

struct PowerOffRun {
  unsigned poweroff_type = 0;
  bool card_error = false;  // SD state 1 (none) or 4 (error)
  bool test_mode = false;   // daily-report test flag
};

// The register inputs from the parameter block (pure).
rk::mcu::HttpPowerOffInputs http_poweroff_inputs(const RkHttpCustomerParam& p, const PowerOffRun& run,
                                                 const rk::platform::CivilTime& now);

}  // namespace rk::cs

// Power-off of trailcam-http: logs the type, unmounts "misc", tells the recorder to write its
// parameters and writes the register set over the process's MCU link. 0 or -1.
int rk_sys_poweroff(int poweroffType, int cardError);
// The bench's daily-report test flag: while set, the report wake-up is three minutes ahead.
void rk_sys_poweroff_daily_test_set(int on);
