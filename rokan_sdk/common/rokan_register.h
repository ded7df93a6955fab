// The operating-system operations the application hands the SDK before it starts. The
// application fills the table on its stack and registers it; the SDK keeps a copy and
// calls only through the copy. Unset slots fall back to the platform clock, so the SDK
// runtime also works (and runs on virtual time) before registration.
#pragma once

#include <cstdint>
#include <ctime>

struct RokanRegisterSysInfo {
  uint64_t (*rokan_gettick)();                   // 0: monotonic milliseconds
  uint32_t (*rokan_getsec)();                    // 1
  void (*rokan_msleep)(uint32_t ms);             // 2
  int (*rokan_getchar)();                        // 3
  int (*rokan_putchar)(int c);                   // 4
  void (*rokan_sys_set_debug_opt)(int opt);      // 5
  int32_t (*rokan_random)(int32_t min, int32_t max);  // 6
  void (*rokan_time_zone_offset)(int32_t seconds);    // 7
  int64_t (*rokan_mktime)(struct tm* t);              // 8
  int64_t (*rokan_time)();                            // 9
  int (*rokan_localtime)(int64_t t, struct tm* out);  // 10
  int (*rokan_time_set_time_of_day)(int64_t seconds); // 11
  // 12: log hook (level 0..4, function, line, finished text)
  void (*rokan_sys_log_printf)(int level, const char* func, int line, const char* text);
  uint32_t (*rokan_sys_get_free_hp)();           // 13
  uint32_t (*rokan_sys_get_uptime)();            // 14
  int (*rokan_sys_get_cpu_occupy)();             // 15
  void (*rokan_sys_list_thread)();               // 16
  void (*rokan_sys_pre_init)();                  // 17
  void (*rokan_sys_start_scheduler)();           // 18
  void (*rokan_sys_restart)();                   // 19
  void (*rokan_sys_restart_reason)(int reason);  // 20
  const char* (*rokan_sys_get_restart_reason)(); // 21
  void (*rokan_sys_feed_task_watchdog)();        // 22
  void (*rokan_enter_critical)();                // 23
  void (*rokan_exit_critical)();                 // 24
};

// Copies the table; 0, or -2 for NULL.
int rokan_register_sys_init(const RokanRegisterSysInfo* info);
// The registered copy (all slots NULL before registration).
const RokanRegisterSysInfo& rokan_sys_info();

// What the SDK itself calls: the registered slot, or the platform clock when unset.
uint64_t rokan_sdk_gettick();
uint32_t rokan_sdk_getsec();
void rokan_sdk_msleep(uint32_t ms);
