// Logging of both programs: the levelled console log (kept in a file in debug mode) and the
// per-module event log that survives power-off by being appended to the SD card.
//
// Both editions share this interface; files, formats and limits follow the process edition
// (rk_edition.h): trailcam-mqtt encodes every file piece in Base64, trailcam-http writes
// plain text and has in addition the kind-based card log (rk_log_file) and the modem
// traffic log (rk_log_module).
#pragma once

#include <sys/time.h>

#include <cstdarg>
#include <cstdint>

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
  RK_LOG_MOD_MQTT = 9,  // trailcam-mqtt only
};

inline constexpr int RK_LOG_MOD_COUNT = 10;
// Longest formatted record kept (with its terminator); longer records are cut at a
// character boundary of the buffer, never written past it.
inline constexpr int RK_LOG_LINE_MAX_MQTT = 8192;
inline constexpr int RK_LOG_LINE_MAX_HTTP = 5120;

void rk_log_init();
void rk_log_level_set(int level);
int rk_log_level_get();
void rk_debug_mode_set(int on);
int rk_debug_mode_get();
void rk_log_mod_switch_set(int index, int on);
int rk_log_mod_switch_get(int index);
// Module name, or "" for an index outside the edition's table.
const char* rk_log_mod_string_get(int index);

void rk_log_printf(unsigned level, const char* func, int line, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
void rk_sd_log(unsigned level, int module, const char* func, int line, const char* fmt, ...) __attribute__((format(printf, 5, 6)));
void rk_log_vprintf(unsigned level, const char* func, int line, const char* fmt, va_list ap) __attribute__((format(printf, 4, 0)));
void rk_sd_vlog(unsigned level, int module, const char* func, int line, const char* fmt, va_list ap) __attribute__((format(printf, 5, 0)));

// trailcam-http: kind-based card log (kinds as the levels: 0 ERROR .. 3 DEBUG) and the modem
// traffic log.
void rk_log_file(unsigned kind, const char* func, int line, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
void rk_log_module(const char* func, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// trailcam-http: creates the card's log folders when missing.
void rk_log_dir_creat();

// Appends src to dst; 0 or -1 (a missing source never creates dst).
int rk_append_file(const char* src, const char* dst);
// Power-off copies of the /tmp logs to the card, and the bound of the card's module log.
int rk_error_log_copy_to_sd();
int rk_full_log_copy_to_sd();
int rk_sd_log_loop_check();
// The file cipher of the full-log copy (AES-128-CBC, PKCS#7; key and vector from the
// provisioning settings). 0 or -1.
int rk_safety_file_encrypt(const char* in, const char* out);

// Duration measurement: start stores the current (monotonic) time, printf logs
// "<msg>:<n>ms" at info level and returns the rounded milliseconds (-1 for a null record).
void rk_sys_time_record_start(struct timeval* t);
int rk_sys_time_record_printf(struct timeval* t, const char* msg);

// trailcam-http: local time record.
struct RkCurrentTime {
  int year, month, day, hour, minute, second, millisecond;
  int64_t epoch_sec;
  int64_t epoch_ms;
  char text[88];  // "%04d-%02d-%02d %02d:%02d:%02d.%03d"
};
RkCurrentTime my_GetCurrentTime();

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

// trailcam-http card log records.
#define RK_FILE_LOGE(fmt, ...) rk_log_file(RK_LOG_ERROR, __func__, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define RK_FILE_LOGW(fmt, ...) rk_log_file(RK_LOG_WARN, __func__, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define RK_FILE_LOGI(fmt, ...) rk_log_file(RK_LOG_INFO, __func__, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define RK_FILE_LOGD(fmt, ...) rk_log_file(RK_LOG_DEBUG, __func__, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)
