/*
 * Turns raw battery readings into a shutdown threshold, a percentage and a low-battery verdict,
 * keeping no state between calls. evaluate_low_battery picks the reading and its kind, takes the
 * limit from poweroff_threshold, then hands the kind to battery_percent, which chooses a step
 * table for lookup. Limits and tables are independent: a pack reading of 62 is above the limit of
 * 60, yet yields 0 %.
 */
#include "rk_mcu_battery.h"

#include <array>
#include <span>

#include "rk_log.h"

namespace rk::mcu {
namespace {

// Each step: from this value upwards, this percentage (until the next step).
struct Step {
  unsigned from;
  int percent;
};

constexpr std::array<Step, 11> kPack = {{{66, 1}, {71, 10}, {72, 20}, {73, 30}, {74, 40}, {75, 50},
                                         {76, 60}, {77, 70}, {78, 80}, {79, 90}, {81, 100}}};
constexpr std::array<Step, 11> kCellsType0 = {{{63, 1}, {65, 10}, {69, 20}, {72, 30}, {75, 40}, {77, 50},
                                               {79, 60}, {81, 70}, {83, 80}, {85, 90}, {87, 100}}};
constexpr std::array<Step, 11> kCellsType1 = {{{61, 1}, {62, 10}, {63, 20}, {64, 30}, {65, 40}, {67, 50},
                                               {68, 60}, {70, 70}, {71, 80}, {73, 90}, {75, 100}}};
constexpr std::array<Step, 11> kCellsType2 = {{{63, 1}, {75, 10}, {80, 20}, {82, 30}, {83, 40}, {84, 50},
                                               {86, 60}, {91, 70}, {92, 80}, {93, 90}, {94, 100}}};

// Keeps the last step reached, so the tables must stay in ascending order: 74 in kPack passes the
// steps 66 to 74 and ends at 40 %. The -1 marks a value below the first step.
int lookup(std::span<const Step> table, bool strict, unsigned value) {
  int percent = -1;
  for (const Step& s : table) {
    if (value >= s.from) percent = s.percent;
  }
  if (percent >= 0) return percent;
  return strict && value > 54 ? 1 : 0;
}

constexpr int kPackThresholdType = 3;

}  // namespace

int poweroff_threshold(int battery_type) {
  if (battery_type >= 0 && battery_type <= 2) return 56;
  if (battery_type == 3) return 60;
  // The 0 returned for an unknown type is a limit that no non-negative reading can fall below.
  RK_LOGE("Bat type error!type:%d\n", battery_type);
  return 0;
}

int battery_percent(bool strict, unsigned value, int kind, int battery_type) {
  if (kind >= 2) return 100;
  if (kind == 0) return lookup(kPack, strict, value);
  // Negative types share the type 0 table and types above 2 the type 2 table, whereas
  // poweroff_threshold rejects both.
  if (battery_type <= 0) return lookup(kCellsType0, strict, value);
  if (battery_type == 1) return lookup(kCellsType1, strict, value);
  return lookup(kCellsType2, strict, value);
}

LowBatteryVerdict evaluate_low_battery(const LowBatteryInput& in) {
  LowBatteryVerdict v;
  if (in.from_boot) {
    v.value = in.boot_value;
    if (in.boot_kind == 0) {
      v.kind = 0;
      v.threshold = poweroff_threshold(kPackThresholdType);
    } else if (in.boot_kind == 1) {
      v.kind = 1;
      v.threshold = poweroff_threshold(in.battery_type);
    } else {
      v.kind = 2;
      v.threshold = kExternalPowerThreshold;
    }
    v.too_low = v.value < v.threshold;
  } else if (in.pack != 0) {
    v.kind = 0;
    v.value = in.pack;
    v.threshold = poweroff_threshold(kPackThresholdType);
    v.too_low = v.value < v.threshold;
  } else {
    v.kind = 1;
    v.value = in.battery;
    v.threshold = poweroff_threshold(in.battery_type);
    if (v.value < v.threshold) {
      v.dc_needed = true;
      v.dc = in.dc;
      // With type 0, battery 50 and DC 75, the limit rises from 56 to 70 and the DC reading keeps
      // too_low false; DC 65 would not. A DC of 0 leaves the battery's kind and limit in place.
      if (v.dc != 0) {
        v.kind = 2;
        v.threshold = kExternalPowerThreshold;
      }
    }
    v.too_low = v.value < v.threshold && v.dc < v.threshold;
  }
  // Clamped because a negative value cast to unsigned would become huge and read as 100 %.
  v.lower_level_power = battery_percent(false, static_cast<unsigned>(v.value < 0 ? 0 : v.value), v.kind, in.battery_type) <= 20;
  return v;
}

int power_status_from_percent(int percent) {
  if (percent >= 40) return 1;
  if (percent >= 10) return 2;
  if (percent >= 1) return 3;
  return 4;
}

}  // namespace rk::mcu

int rk_get_poweroff_bat(int type) { return rk::mcu::poweroff_threshold(type); }

int rk_battery_persent_by_value_type(int strict, unsigned value, int kind, int battery_type) {
  return rk::mcu::battery_percent(strict != 0, value, kind, battery_type);
}
