// The real-time command channel to the capture pipeline: a 265-byte record handed to the
// SoC's system driver ("/dev/msys", ioctl 0x5398). On a simulated board the same record is
// written into the FIFO the recorder simulator serves at <root>/dev/msys.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "rk_param_layout.h"

namespace rk::recorder {

inline constexpr size_t kRtosRecordSize = 265;
using RtosRecord = std::array<uint8_t, kRtosRecordSize>;

enum RtosCmd : uint8_t { RTOS_CMD_CAPTURE = 2, RTOS_CMD_DAYNIGHT = 8, RTOS_CMD_SENSOR_STANDBY = 11 };

// Command 2: mode, shots (Multishot for modes 1, 2, 5, 6, else 1), MultishotInterval,
// VideoLenth, ImgSize, VideoSize, VideoLenth, 0, then the time (32-bit LE seconds).
// Without parameters only byte 0 is set.
RtosRecord rtos_capture_record(int mode, const RkCustomerParam* p, int64_t now_sec);
RtosRecord rtos_daynight_record(int night, bool with_value = true);
RtosRecord rtos_standby_record(int value);

class RtosChannel {
 public:
  virtual ~RtosChannel() = default;
  // One attempt: open the driver, hand over the record, close. False when the open fails.
  virtual bool send(const RtosRecord& record) = 0;
};

// The channel in force (the driver on the board, the simulator's FIFO under a board root).
RtosChannel& rtos_channel();
// Tests install their own; nullptr restores the default.
void install_rtos_channel(std::shared_ptr<RtosChannel> channel);

}  // namespace rk::recorder

// Builds the record for `cmd` (params[0]: capture mode, night flag or standby value; null:
// byte 0 only) and hands it over, up to 10 opens 20 ms apart. 1, or -1.
int rk_rtos_cmd_set(unsigned cmd, const char* params);
