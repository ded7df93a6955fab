// Where trailcam-mqtt's MCU operations get their inputs: the parameter and statistics
// blocks, the status registry and the board's battery measurements.
#pragma once

#include "rk_mcu_battery.h"
#include "rk_mcu_poweroff.h"
#include "rk_param_layout.h"

namespace rk::app {

// Field by field: what the power-off set reads from the blocks.
rk::mcu::PowerOffSettings poweroff_settings_from(const RkCustomerParam& p);
rk::mcu::PowerOffStatistics poweroff_statistics_from(const RkStatistics& s);
// The registry's values for the power-off set.
rk::mcu::PowerOffContext poweroff_context_from_registry(const RkCustomerParam* p);

// Installs the power-off providers (loaded blocks and registry) and the link's power-on type.
void install_mcu_sources();

}  // namespace rk::app

// Writes the PIR mapping of a level into the block (level clamped to 9).
void rk_set_pir_sensitivity(RkCustomerParam* param, int level);
// Percentage of a battery value with the block's BatteryType (kind: 0 pack, 1 cells, 2+ external).
int rk_battery_persent_by_value(int strict, unsigned value, int kind);
// 1 when the battery is too low to run; sets the lower-level-power flag at 20 % or less.
int rk_low_battery_check(int fromBoot);
// The largest of the pack, battery and DC readings.
int rk_get_power_voltage();
// Battery percentage computed by the recorder; the last good value when it cannot be read.
int rk_get_power_percent();
// 1 at 40 % or more, 2 from 10 %, 3 from 1 %, 4 empty.
int rk_qd480_get_power_status();
// Hands the recorder's filtered battery reading to the MCU (registers 88, 89), first thing
// of a power-off; -1 is sent when the recorder has none.
int rk_battery_pre_voltage_set();
