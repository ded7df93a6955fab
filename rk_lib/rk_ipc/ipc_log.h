// The bus library reports through the platform log sink, which the logging component of
// whichever program links the library takes over at start.
#pragma once

#include "rk_platform_log.h"

namespace rk::ipc {

void ipc_logf(rk::platform::LogLevel level, const char* func, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace rk::ipc

#define IPC_LOGE(...) ::rk::ipc::ipc_logf(::rk::platform::LogLevel::error, __func__, __LINE__, __VA_ARGS__)
#define IPC_LOGW(...) ::rk::ipc::ipc_logf(::rk::platform::LogLevel::warning, __func__, __LINE__, __VA_ARGS__)
#define IPC_LOGI(...) ::rk::ipc::ipc_logf(::rk::platform::LogLevel::info, __func__, __LINE__, __VA_ARGS__)
#define IPC_LOGD(...) ::rk::ipc::ipc_logf(::rk::platform::LogLevel::debug, __func__, __LINE__, __VA_ARGS__)
