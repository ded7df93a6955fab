// What the MCU's registers mean: wake reason and key, firmware version, clock, watchdog and
// power controls, the data-connection flag, light, reboot and the PIR sensitivity mapping.
// The C++ functions take the register port (tests give a register file in memory); the
// system's rk_... doors use the process's link.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>

#include "rk_mcu_port.h"
#include "rk_mcu_types.h"

namespace rk::mcu {

// Register numbers the operations use.
namespace reg {
inline constexpr uint8_t kVersionSub = 0, kVersionMinor = 1, kVersionMajor = 2, kVersionKind = 3;
inline constexpr uint8_t kMode = 4, kLightLow = 5, kLightHigh = 6;
inline constexpr uint8_t kYear = 8;  // 8..13: year - 2000, month, day, hour, minute, second
inline constexpr uint8_t kFunctions = 15, kWatchdogControl = 17, kGpsAntenna = 19, kGpsPower = 20;
inline constexpr uint8_t kModuleControl = 21, kStatusRequests = 25, kWatchdogTime = 28;
inline constexpr uint8_t kPowerKeyTime = 53, kCommit = 84, kPdpFlag = 87, kBatteryLow = 88, kBatteryHigh = 89;
}  // namespace reg

struct ModeKey {
  uint8_t mode = 0;  // power-on type the MCU reports (bits 0..3)
  uint8_t key = 0;   // key position (bits 6..7)
};
// Both 0 when the read fails.
ModeKey mode_get(RegisterPort& port);

// ver = major << 8 | minor, sub = sub-version; nullopt when the major version cannot be read.
struct McuVersion {
  uint16_t ver = 0;
  uint16_t sub = 0;
};
std::optional<McuVersion> version_get(RegisterPort& port);
// "QPPM1.2.3" style text from kind, major, minor, sub (pure).
std::string version_text(int kind, int major, int minor, int sub);
std::string version_text(RegisterPort& port);

// The clock record is valid for years 2024..2050 with in-range fields.
bool rtc_valid(const RkTime& t);
// Reads registers 8..13, once more when a read failed or the seconds read 0 (a minute may
// just have rolled over); nullopt when the result is not a valid time.
std::optional<RkTime> rtc_get(RegisterPort& port);

// Logs every pair, flushes the file systems and sends the pairs; 0 or -1.
int send_logged(RegisterPort& port, std::span<const RegValue> pairs);
// Writes the pairs and then 84 = 1 in one exchange (the MCU takes the registers written
// before the commit). 0, or 1 on failure ("FAIL write err").
int write_committed(RegisterPort& port, std::span<const RegValue> pairs);
int write_committed(RegisterPort& port, std::initializer_list<RegValue> pairs);

int watchdog_set(RegisterPort& port, uint8_t t);
int watchdog_enable(RegisterPort& port, bool on);
// Register 25 = 8 (MCU upgrade pending) or 0; remembers the soft-upgrade flag.
int upgrade_status_set(RegisterPort& port, int status);
// Read-modify-write of register 21 bit 7; a failed read writes nothing (returns 1).
int module_power(RegisterPort& port, bool on);
// Register 25 = v with the request bit set.
int module_reset(RegisterPort& port, uint8_t v);
int pir_reset(RegisterPort& port, uint8_t v);
int reboot_all(RegisterPort& port, uint8_t v);
// Read-modify-write of register 15, clearing bit 4; a failed read writes nothing (returns 1).
int turnoff_sync(RegisterPort& port);
int gps_antenna_power_on(RegisterPort& port);

int pdp_flag_set(RegisterPort& port, uint8_t v);
int pdp_flag_get(RegisterPort& port);
int powerkey_time_set(RegisterPort& port, uint8_t v);
int battery_voltage_set(RegisterPort& port, int v);
// register 6 << 8 | register 5; a failed read counts as 0.
int luminance_get(RegisterPort& port);
// Sets power-off type 2 (unless 5), asks the MCU to reboot everything, waits 3 s, asks again.
int sys_reboot(RegisterPort& port);

// PIR sensitivity mapping of a level (clamped to 9).
struct PirMapping {
  uint8_t level = 0;
  uint8_t digit_sensitivity = 0;
  uint8_t digit_config = 0;
  uint8_t window = 0;
};
PirMapping pir_mapping(int level);
// Analog PIR level for register 21 bits 0..1.
uint8_t analog_pir_level(int level);

// One decimal integer from a device-tree file; nullopt when it cannot be read.
std::optional<int> read_device_tree_int(const char* board_file);

}  // namespace rk::mcu

// The system's doors (process link).
int rk_mcu_mode_get(char* mode, char* key);
int rk_mcu_ver_get(uint16_t* ver, uint16_t* sub);
const char* rk_mcu_ver_string_get();
int rk_mcu_rtc_get(RkTime* t);
int rk_mcu_watchdog_set(int t);
int rk_mcu_wdg_on();
int rk_mcu_wdg_off();
int rk_mcu_upgradestatus_set(int s);
int rk_mcu_module_poweron(int on);
int rk_mcu_module_reset(int v);
int rk_mcu_pir_reset(int v);
int rk_mcu_rebootall(int v);
int rk_mcu_turnoff_sync();
int rk_mcu_poweron_gps_anna();
int rk_mcu_write_multi(const char* regs, const char* values, unsigned n);
int rk_pdp_flg_set(int v);
int rk_pdp_flg_get();
int rk_gprs_powerkey_time_set(int v);
int rk_mcu_battery_voltage_set(int v);
int rk_sys_reboot();
int rk_mcu_luminance_get();
int rk_mcu_analog_pir_sen_convert(int level);
// Boot loader figures from the device tree; 0 with *out set, -1 when unreadable or busy.
int get_amboot_camera_adc(int* out);
int get_amboot_camera_battype(int* out);
int get_amboot_camera_batvalue(int* out);
int get_amboot_camera_batindex(int* out);
