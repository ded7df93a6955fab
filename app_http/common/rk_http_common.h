// Records shared by the threads of trailcam-http: the application message that travels on
// the System V queues, and the context handed to every modem and server operation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rk_param_layout.h"

// Command identifiers of the application message.
enum RkComCommand : int32_t {
  CMD_KEY = 0x1A00,
  CMD_SD = 0x1B00,
  CMD_LED = 0x1C00,
  CMD_FILE = 0x1D00,
  CMD_POWEROFF = 0x1E00,
  CMD_VENC = 0x1F00,
};

// SD events carried in argument 0 of CMD_SD.
enum RkComSdEvent : int32_t {
  CMD_SD_MOUNT_SUCCESS = 1,
  CMD_SD_ERROR = 2,
  CMD_SD_OUT = 3,
  CMD_SD_FULL = 4,
  CMD_SD_MOUNT_FAILURE = 5,
};

// Little-endian 32-bit words; the queue carries the 20 bytes behind the message type.
struct RkComMessage {
  int32_t msgType;  // always 1
  int32_t cmdId;
  int32_t reserved;
  int32_t arg0;
  int32_t arg1;
  int32_t arg2;
};
static_assert(sizeof(RkComMessage) == 24);
inline constexpr size_t kRkComMessageBodySize = sizeof(RkComMessage) - sizeof(int32_t);

inline constexpr size_t kRkNetTaskScratchSize = 1024;

// Built zeroed on the stack of each network thread.
struct RkNetTask {
  // 1 when network work must stop at once (USB cable present, power-off already requested).
  int (*disconnectCheck)();
  RkHttpCustomerParam* customerParam;
  RkHttpStatistics* statisticsParam;
  char scratch[kRkNetTaskScratchSize];  // a packet received by the module transport
};

// Result codes of the network flow.
inline constexpr int kRkNetOk = 0;
inline constexpr int kRkNetGpsFailed = 0x0B02;
inline constexpr int kRkNetServerFailed = 0x0B08;
inline constexpr int kRkNetModuleFailed = 0x0B10;
inline constexpr int kRkNetPortFailed = 0x0505;
