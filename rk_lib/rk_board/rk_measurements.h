// The recorder's shared store as this system sees it: a few named values the recorder
// measures (battery, external supply, light) or publishes (the SoC id), and one it reads
// back (IR LED state). The real store is plugged in by the recorder link; until then the
// default source answers "not available" for every name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace rk::board {

class MeasurementSource {
 public:
  virtual ~MeasurementSource() = default;
  // A 32-bit store variable; nullopt when the store or the variable is not available.
  virtual std::optional<int32_t> read_int(std::string_view name) = 0;
  // A byte variable of exactly `size` bytes (e.g. "CHIP_UUID_INFO", 8 bytes).
  virtual std::optional<std::vector<uint8_t>> read_bytes(std::string_view name, size_t size) {
    (void)name;
    (void)size;
    return std::nullopt;
  }
  // Writes a 32-bit variable; false when not available.
  virtual bool write_int(std::string_view name, int32_t value) {
    (void)name;
    (void)value;
    return false;
  }
};

// The source in force (kept alive by the returned pointer while a caller uses it).
// install_measurement_source(nullptr) returns to "not available".
std::shared_ptr<MeasurementSource> measurement_source();
void install_measurement_source(std::shared_ptr<MeasurementSource> source);

// Store variable names.
inline constexpr std::string_view kAdcBattery = "ADC_BAT_VALUE";
inline constexpr std::string_view kAdcPack = "ADC_LIBAT_VALUE";
inline constexpr std::string_view kAdcDc = "ADC_DC_VALUE";
inline constexpr std::string_view kBatteryLevel = "BAT_LEVEL_VALUE";
inline constexpr std::string_view kPowerPercent = "PWR_PERCENT_VALUE";
inline constexpr std::string_view kLightValue = "LIGHT_VALUE";
inline constexpr std::string_view kIrLedState = "IRLED_STATE";
inline constexpr std::string_view kChipUuid = "CHIP_UUID_INFO";

// Last good readings (tenths of a volt), kept process-wide for the threshold checks.
struct PowerReadings {
  std::optional<uint32_t> battery;
  std::optional<uint32_t> pack;
  std::optional<uint32_t> dc;
};
PowerReadings last_power_readings();

// Reads the three supply inputs now (keeping the last good value of any that fails) and
// returns the largest, in tenths of a volt; nullopt when no input has ever been read.
std::optional<uint32_t> read_supply_voltage();

// Forgets the last good values (tests).
void reset_measurements_for_tests();

}  // namespace rk::board
