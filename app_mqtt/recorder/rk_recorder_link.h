// The program's reaction to the recorder's bus messages (photo taken, recording finished,
// storage changed, no storage, ...), the storage status derived from the recorder's store,
// and the recorder store as the board's measurement source.
#pragma once

#include <cstdint>

#include "ipc_message.h"

namespace rk::recorder {

// Companion storage states: 0 removed/none, 1 mounted, 2 full, 3 error.
int emmc_state_from_flags(uint32_t flags);
int sd_state_from_flags(uint32_t flags);
// The storage status of rk_get_sd_status from a companion state (>3: 5 not yet known).
int storage_status_from_state(int state);

// Board measurements read from the recorder's store ("PWR_PERCENT_VALUE", ...).
void install_recorder_measurements();

}  // namespace rk::recorder

// The bus callback of this program (runs on a worker thread).
void rk_ipc_callback(const rk::ipc::IpcMsg* msg, const void* data, int len);

// 0 no card / removed, 1 mounted, 2 full, 5 not yet known.
int rk_get_sd_status();
// 1 when the recorder reports an SD card or eMMC mounted.
int rk_sd_has_mounted();

// Names of the recorder's global variables.
#define SID_RTOS_ST_MODE "RTOS_ST_MODE"
#define SID_EMMC_SD_MASK "EMMC_SD_MASK"
#define SID_EMMC_SD_TYPE "EMMC_SD_TYPE"
#define SID_CAP_THUM_FILENAME "CAP_THUM_FILENAME"
#define SID_CAP_FILENAME "CAP_FILENAME"
#define SID_REC_THUM_FILENAME "REC_THUM_FILENAME"
#define SID_REC_FILENAME "REC_FILENAME"
#define SID_RECORD_STATUS "RECORD_STATUS"
#define SID_CAMERA_PARMA "CAMERA_PARMA"
#define SID_EMMC_LOOP_STATE "EMMC_LOOP_STATE"
#define SID_SDCARD_FORMAT_RESULT "SDCARD_FORMAT_RESULT"
