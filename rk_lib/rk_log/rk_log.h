// Logging of both programs: the levelled console log (kept in a file in debug mode) and the
// per-module event log that survives power-off by being appended to the SD card.
#pragma once

#include <cstdarg>

// Levels: 0 error, 1 warning, 2 info, 3 debug.
enum RkLogLevel : unsigned { RK_LOG_ERROR = 0, RK_LOG_WARN = 1, RK_LOG_INFO = 2, RK_LOG_DEBUG = 3 };

// Module indices of the module log.
enum RkLogModule : int {
  RK_LOG_MOD_OTHER = 0,
  RK_LOG_MOD_SYS = 1,
  RK_LOG_MOD_AE = 2,
  RK_LOG_MOD_CAM = 3,
  RK_LOG_MOD_4G = 4,
  RK_LOG_MOD_GPS = 5,
  RK_LOG_MOD_WIFI = 6,
  RK_LOG_MOD_NET = 7,
  RK_LOG_MOD_P2P = 8,
  RK_LOG_MOD_MQTT = 9,
};

void rk_log_init();
void rk_log_level_set(int level);
int rk_log_level_get();
void rk_debug_mode_set(int on);
int rk_debug_mode_get();
void rk_log_mod_switch_set(int index, int on);
int rk_log_mod_switch_get(int index);
const char* rk_log_mod_string_get(int index);

void rk_log_printf(unsigned level, const char* func, int line, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
void rk_sd_log(unsigned level, int module, const char* func, int line, const char* fmt, ...) __attribute__((format(printf, 5, 6)));

// Console records at each level, with the caller's function and line.
#define RK_LOGE(fmt, ...) rk_log_printf(RK_LOG_ERROR, __func__, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define RK_LOGW(fmt, ...) rk_log_printf(RK_LOG_WARN, __func__, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define RK_LOGI(fmt, ...) rk_log_printf(RK_LOG_INFO, __func__, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define RK_LOGD(fmt, ...) rk_log_printf(RK_LOG_DEBUG, __func__, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)

// The system's convention for errors: first the module log (SYS), then the console, same text.
#define RK_ERROR(fmt, ...)                                                                  \
  do {                                                                                      \
    rk_sd_log(RK_LOG_ERROR, RK_LOG_MOD_SYS, __func__, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__); \
    rk_log_printf(RK_LOG_ERROR, __func__, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__);         \
  } while (0)

// A module record of the given module at the given level.
#define RK_MODLOG(level, module, fmt, ...) rk_sd_log(level, module, __func__, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)
