// The bench console of trailcam-http: one-line commands read from the FIFO "/tmp/rk_debug" on
// the main thread for the program's life. Each command reads or changes one setting of the
// parameter blocks in memory, pokes an MCU register or runs a bench test.
//
// A line is matched against the command table in table order: the first command word that
// occurs anywhere in the line wins (so "check-all" runs "check"). Everything the console
// reaches outside the parameter blocks goes through ConsoleHooks, set by the program's
// wiring; a hook left empty logs "not available" and fails.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "rk_clock.h"

namespace rk::http::debug {

// Line limits: one read, tokens per line (the command word and up to 7 arguments) and the
// length of one token. A line or token above them is ignored.
inline constexpr size_t kLineMax = 256;
inline constexpr size_t kTokensMax = 8;
inline constexpr size_t kTokenMax = 31;

// Splits a line at blanks (the line end is dropped); *ok false, and no tokens, when the line
// breaks a limit.
std::vector<std::string> split_line(std::string_view line, bool* ok);

// Text fit to become one argument of a program or of an AT command: printable ASCII without
// quotes or backslashes.
bool safe_argument(std::string_view text);

struct ConsoleHooks {
  // Output of the console (stdout by default).
  std::function<void(std::string_view)> out;
  // MCU: one register read (0..255 or -1), one register write then commit (0 or -1).
  std::function<int(int reg)> mcu_read;
  std::function<int(int reg, int value)> mcu_write;
  std::function<int(rk::platform::CivilTime*)> mcu_clock_get;     // 0 when valid
  std::function<int(const rk::platform::CivilTime&)> mcu_clock_set;
  // System clock and the real-time side's clock (RTOS command 4).
  std::function<int(const rk::platform::CivilTime&)> system_clock_set;
  std::function<int(int cmd, int arg)> post_app;  // application queue
  std::function<int(int status, int group, int type)> led;
  std::function<int()> save_params;
  std::function<void(int on)> daily_test;  // the power-off plans the report 3 minutes ahead
  std::function<std::string()> version;
  // Modem: signal level of a generation and value, the stored generation and value, the
  // operator code and the other-SIM APN step.
  std::function<int(int generation, int value, int* level)> signal_level;
  std::function<int()> net_generation, net_signal;
  std::function<std::string()> operator_code;
  std::function<int()> other_sim_apn;
  std::function<void()> usbnet_post;
  std::function<int()> delete_oldest_media;
  std::function<int(int code)> show_registration_result;
  // Services of other components (device service, OTA): the subscription check over a list of
  // file names, and the OTA bench tests 8..13 (apply, back up, recover, damaged backups, check).
  std::function<int(const std::vector<std::string>& names)> subscription_check;
  std::function<int(int test)> ota_bench;
};
ConsoleHooks& console_hooks();
void reset_console_hooks();  // tests

// State of the console kept for other components (temporary version, OTA loop flag,
// the power-off-timer debug value and the daily-report test flag).
struct ConsoleState {
  std::string tmp_version;
  int ota_loop = 0;
  int clear_time = 0;
  int dp_test = 0;
};
ConsoleState& console_state();

}  // namespace rk::http::debug

// ---- the system's doors ----
struct RkDebugCmd {
  const char* word;
  int (*run)(int argc, char** argv);
};

int rk_debug_init(const char* path, int* fd);
int rk_debug_create(const RkDebugCmd* table, int count);
int rk_debug_start(int fd);
void rk_debug_stop();
int rk_debug_deinit(int fd);
int debug_cmd_parse(const char* line);

int app_debug_init();
int app_debug_create();
int app_debug_start();
void app_debug_stop();
int app_debug_deinit();
// The console's command table (33 entries) and its size.
const RkDebugCmd* app_debug_table();
int app_debug_table_size();

const char* app_debug_cammode_getstring(int v);
const char* app_debug_imageSize_getstring(int v);
const char* app_debug_videosize_getstring(int v);
const char* app_debug_batterytype_getstring(int v);
