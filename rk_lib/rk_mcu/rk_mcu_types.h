// The shared enumerations of wake reasons (power-on types) and shut-down reasons (power-off
// types), the clock record, and the process-wide values of the MCU operations.
#pragma once

#include <cstdint>

#include "rk_clock.h"

// Wake reasons, as the MCU reports them in register 4 (bits 0..3).
enum RkMcuStartupType : unsigned {
  RK_MCU_STARTUP_OFF = 0,
  RK_MCU_STARTUP_ONKEY = 1,
  RK_MCU_STARTUP_TIMELAPSE = 2,
  RK_MCU_STARTUP_NORMAL = 3,
  RK_MCU_STARTUP_RING = 4,
  RK_MCU_STARTUP_PIR = 5,
  RK_MCU_STARTUP_WARNING = 6,
  RK_MCU_STARTUP_SERVER = 7,
  RK_MCU_STARTUP_DP = 8,
  RK_MCU_STARTUP_USB = 9,
  RK_MCU_STARTUP_RESET = 10,
  RK_MCU_STARTUP_SYN_PARAM = 11,
  RK_MCU_STARTUP_BATCH_SEND = 12,
  RK_MCU_STARTUP_UPGRADE = 15,
};

// Why the camera shuts down; kept until the power-off set is written.
enum RkPowerOffType : unsigned {
  RK_POWEROFF_NOT = 0,
  RK_POWEROFF_AUTO = 1,
  RK_POWEROFF_REBOOT = 2,
  RK_POWEROFF_KEYON = 3,
  RK_POWEROFF_KEYOFF = 4,
  RK_POWEROFF_SYNC_PARAM = 5,
  RK_POWEROFF_GPS_DP = 6,
  RK_POWEROFF_SD_FULL = 7,
  RK_POWEROFF_LOW_BAT = 8,
  RK_POWEROFF_NO_SD = 9,
};

// Clock record shared by the MCU clock, the status time stamps and the info dumps.
struct RkTime {
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t millisecond = 0;
};

// The clock record of a civil time.
inline RkTime rk_time_from_civil(const rk::platform::CivilTime& c) {
  RkTime t;
  t.year = static_cast<uint16_t>(c.year);
  t.month = static_cast<uint16_t>(c.month);
  t.day = static_cast<uint16_t>(c.day);
  t.hour = static_cast<uint16_t>(c.hour);
  t.minute = static_cast<uint16_t>(c.minute);
  t.second = static_cast<uint16_t>(c.second);
  t.millisecond = static_cast<uint16_t>(c.millisecond);
  return t;
}

// Name as printed, or nullptr for a value without a name (13, 14, above 15).
const char* rk_poweron_type_name(unsigned type);
const char* rk_poweroff_type_name(unsigned type);

// Setters keep the previous value when the new one is refused (0 accepted, -1 refused).
// trailcam-mqtt accepts power-on types 0..15 and power-off types 0..8; trailcam-http
// accepts power-off types 0..9, and only while none is set yet (the first reason wins).
int rk_set_poweron_type(unsigned type);
unsigned rk_get_poweron_type();
int rk_set_poweroff_type(unsigned type);
unsigned rk_get_poweroff_type();

// Set with the MCU upgrade status (register 25 bit 3): the power-off set then leaves
// register 25 alone so the pending request survives.
void rk_set_soft_upgrade_flag(int on);
int rk_get_soft_upgrade_flag();

// The MCU mode (register 4, bits 0..3) as last read by rk_mcu_mode_get; -1 before any read.
int rk_mcu_last_mode();

namespace rk::mcu {
// Back to the start values (tests).
void reset_state_for_tests();
void remember_mcu_mode(int mode);
}  // namespace rk::mcu
