// Result codes and argument guards shared by the whole cloud SDK. Every refused call logs
// the condition that failed, so a field log shows why the SDK said no.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rokan_log.h"

enum : int {
  ROKAN_OK = 0,
  ROKAN_ERR = -1,          // generic failure
  ROKAN_ERR_PARAM = -2,    // invalid argument
  ROKAN_ERR_BUSY = -3,     // already running
  ROKAN_ERR_FULL = -4,     // list full or out of memory
  ROKAN_ERR_NOLOCK = -6,   // NULL locker or condition
  ROKAN_ERR_NOINIT = -8,   // loop or work queue not initialised
};

#define ret_val_if_fail(cond, val)                      \
  do {                                                  \
    if (!(cond)) {                                      \
      ROKAN_LOGE("ret_val_if_fail: %s", #cond);         \
      return (val);                                     \
    }                                                   \
  } while (0)

#define ret_if_fail(cond)                               \
  do {                                                  \
    if (!(cond)) {                                      \
      ROKAN_LOGE("ret_if_fail: %s", #cond);             \
      return;                                           \
    }                                                   \
  } while (0)
