// Battery thresholds and percentage tables: pure functions of the measured values (the
// measurements themselves belong to the board I/O component).
#pragma once

namespace rk::mcu {

// Threshold below which the camera must shut down, by battery type (0..2 cells, 3 the
// rechargeable pack); 0 for an unknown type.
int poweroff_threshold(int battery_type);
// Threshold when the camera runs on external power.
inline constexpr int kExternalPowerThreshold = 70;

// Battery percentage of a measured value. kind 0: rechargeable pack; 1: cells of the given
// battery type; 2 or more: external power (100 %). Below the lowest table entry the result is
// 1 when `strict` and the value is above 54, else 0.
int battery_percent(bool strict, unsigned value, int kind, int battery_type);

// The low-battery decision, from the boot loader's figures or from a measurement now.
struct LowBatteryInput {
  bool from_boot = false;
  // from_boot: the boot loader's battery kind (0 pack, 1 cells, other external) and value.
  int boot_kind = 0;
  int boot_value = 0;
  // Measured now: pack, battery and DC inputs (dc is read only when needed, see below).
  int pack = 0;
  int battery = 0;
  int dc = 0;
  int battery_type = 0;  // parameter BatteryType
};

struct LowBatteryVerdict {
  int value = 0;      // the value judged
  int dc = 0;         // the DC reading taken into account (0 when not read)
  int threshold = 0;  // the threshold applied
  int kind = 0;       // 0 pack, 1 cells, 2 external power (for the percentage)
  bool dc_needed = false;         // the DC input had to be read
  bool too_low = false;           // shut down: value and DC both below the threshold
  bool lower_level_power = false; // percentage at most 20
};

LowBatteryVerdict evaluate_low_battery(const LowBatteryInput& in);

// Power status shown by the indicators: 1 at 40 % or more, 2 from 10 %, 3 from 1 %, 4 empty.
int power_status_from_percent(int percent);

}  // namespace rk::mcu

// The system's names.
int rk_get_poweroff_bat(int type);
// Uses the battery type given (the parameter BatteryType of the caller's block).
int rk_battery_persent_by_value_type(int strict, unsigned value, int kind, int battery_type);
