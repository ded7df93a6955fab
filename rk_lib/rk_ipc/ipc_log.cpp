/*
 * Formats a printf-style message into a 512-byte stack buffer, cutting longer text, and passes it
 * to the platform log sink.
 */
#include "ipc_log.h"

#include <cstdarg>
#include <cstdio>

namespace rk::ipc {

void ipc_logf(rk::platform::LogLevel level, const char* func, int line, const char* fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  rk::platform::platform_log(level, func, line, text);
}

}  // namespace rk::ipc
