// The SDK's own log. Every line is built here and handed to the application's log hook
// (slot 12 of the system table), so SDK lines land in the application log; before the hook
// is registered they go to standard output.
#pragma once

#include <cstdarg>

// Levels 0..5: tags "A", "E", "W", "I", "D", "V".
enum RokanLogLevel : int {
  ROKAN_LOG_ASSERT = 0,
  ROKAN_LOG_ERROR = 1,
  ROKAN_LOG_WARN = 2,
  ROKAN_LOG_INFO = 3,
  ROKAN_LOG_DEBUG = 4,
  ROKAN_LOG_VERBOSE = 5,
};

struct rokan_log_record {
  int level;
  const char* file;  // may be NULL
  int reserved;
  unsigned line;     // 0 = none
  const char* func;  // may be NULL
};

// Threshold (records above it are dropped) and output mode (colour exactly when mode is 0).
void rokan_log_init(int level, int mode);
int rokan_log_level();
bool rokan_log_enabled(int level);
void rokan_log_console(const rokan_log_record* record, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The part after the last '/' or '\\'.
const char* rokan_get_filename(const char* path);

#define ROKAN_LOG(lvl, fmt, ...)                                                              \
  do {                                                                                        \
    if (rokan_log_enabled(lvl)) {                                                             \
      const rokan_log_record rokan_rec_{(lvl), rokan_get_filename(__FILE__), 0, __LINE__, __func__}; \
      rokan_log_console(&rokan_rec_, fmt __VA_OPT__(, ) __VA_ARGS__);                         \
    }                                                                                         \
  } while (0)

#define ROKAN_LOGA(fmt, ...) ROKAN_LOG(ROKAN_LOG_ASSERT, fmt __VA_OPT__(, ) __VA_ARGS__)
#define ROKAN_LOGE(fmt, ...) ROKAN_LOG(ROKAN_LOG_ERROR, fmt __VA_OPT__(, ) __VA_ARGS__)
#define ROKAN_LOGW(fmt, ...) ROKAN_LOG(ROKAN_LOG_WARN, fmt __VA_OPT__(, ) __VA_ARGS__)
#define ROKAN_LOGI(fmt, ...) ROKAN_LOG(ROKAN_LOG_INFO, fmt __VA_OPT__(, ) __VA_ARGS__)
#define ROKAN_LOGD(fmt, ...) ROKAN_LOG(ROKAN_LOG_DEBUG, fmt __VA_OPT__(, ) __VA_ARGS__)
#define ROKAN_LOGV(fmt, ...) ROKAN_LOG(ROKAN_LOG_VERBOSE, fmt __VA_OPT__(, ) __VA_ARGS__)
