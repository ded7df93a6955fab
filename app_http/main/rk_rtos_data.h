// The real-time side of the SoC, reached through its system device: the 48-byte data record
// (wake reason, battery, temperature, MCU version, power-on time) and the 265-byte command
// record. On the board that is "/dev/msys" with two ioctls; under a board root the record is
// the file <root>/proc/dualos/rtosdata that the recorder stand-in writes, and commands are
// appended to <root>/proc/dualos/rtoscmd.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace rk::http {

inline constexpr size_t kRtosDataSize = 48;
inline constexpr size_t kRtosCmdSize = 265;

struct RtosData {
  uint32_t poweron_type = 0;
  uint32_t word12 = 0;  // recorder's charging/recording flag the battery monitor tests
  int32_t battery_percent = 0;
  int32_t temperature = 0;
  uint16_t mcu_version = 0;
  uint8_t mcu_subversion = 0;
  uint16_t poweron_time[6] = {};  // year, month, day, hour, minute, second
};

RtosData parse_rtos_data(std::span<const uint8_t, kRtosDataSize> raw);

class DualOsDevice {
 public:
  virtual ~DualOsDevice() = default;
  // One open of the device; false when it could not be opened.
  virtual bool read_data(std::array<uint8_t, kRtosDataSize>& out) = 0;
  virtual bool send_command(const std::array<uint8_t, kRtosCmdSize>& record) = 0;
};

DualOsDevice& dual_os_device();
void install_dual_os_device(std::shared_ptr<DualOsDevice> device);  // nullptr: the default

}  // namespace rk::http

// The record as a plain struct for callers; 0 (not negative) or -1.
int rk_sys_rtosdata_get(rk::http::RtosData* data);
// Commands 1..9; params up to 264 bytes after the command byte. The ioctl's result or -1.
int rk_sys_rtoscmd_set(int command, const uint8_t* params, size_t len);
// Command 4 with the given clock (2000-based year).
int rk_sys_rtoscmd_clock(int year, int month, int day, int hour, int minute, int second);
