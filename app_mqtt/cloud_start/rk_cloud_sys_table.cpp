// The operating-system operations the SDK runs on, through the platform seams: the clock
// (virtual in tests, an offset under a board root), the log, and reboot through the runner.
#include <signal.h>
#include <sys/sysinfo.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <random>
#include <thread>

#include "rk_clock.h"
#include "rk_cloud_start.h"
#include "rk_log.h"
#include "rk_runner.h"
#include "rokan_register.h"

namespace {

// Seconds that local time is ahead of UTC; atomic because the SDK may set it on one thread and
// convert times on another.
std::atomic<int32_t> g_zone_offset_s{0};

uint64_t sys_gettick() {
  // A negative clock reading becomes 0, since the cast to unsigned would turn it into a huge tick.
  const int64_t ms = rk::platform::clock().monotonic_ms();
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}
uint32_t sys_getsec() { return static_cast<uint32_t>(sys_gettick() / 1000); }
void sys_msleep(uint32_t ms) { rk::platform::clock().sleep_ms(ms); }
int sys_getchar() { return std::getchar(); }
int sys_putchar(int c) { return std::putchar(c); }
// The two empty functions fill table entries that need no work here, so those entries hold a
// callable pointer instead of null.
void sys_noop_int(int) {}
void sys_noop() {}

int32_t sys_random(int32_t min, int32_t max) {
  // The distribution requires min <= max, so swapped limits are put in order; both ends can be
  // drawn.
  if (max < min) std::swap(min, max);
  // One generator per thread, seeded on that thread's first call, so callers need no lock.
  static thread_local std::mt19937 gen(std::random_device{}());
  return std::uniform_int_distribution<int32_t>(min, max)(gen);
}

void sys_time_zone_offset(int32_t seconds) { g_zone_offset_s.store(seconds); }

int64_t sys_mktime(struct tm* t) {
  if (t == nullptr) return -1;
  // timegm reads the fields as UTC whatever the process's time zone, and the offset is taken off
  // afterwards. With an offset of 3600, 10:00 on 1 January 1970 gives 36000 - 3600 = 32400.
  int64_t v = static_cast<int64_t>(timegm(t));
  const int32_t off = g_zone_offset_s.load();
  if (v > off) v -= off;
  return v;
}

int64_t sys_time() { return rk::platform::clock().wall_now().sec; }

int sys_localtime(int64_t t, struct tm* out) {
  if (out == nullptr) return -1;
  // The reverse of sys_mktime: the offset is added first and the sum is split as UTC, so 32400
  // with an offset of 3600 reads 10:00 again.
  const time_t shifted = static_cast<time_t>(t + g_zone_offset_s.load());
  return gmtime_r(&shifted, out) != nullptr ? 0 : -1;
}

int sys_set_time_of_day(int64_t seconds) {
  RK_LOGI("set time tv_sec: %lld\n", static_cast<long long>(seconds));
  const int rc = rk::platform::clock().set_wall_time({seconds, 0});
  // The clock is read back after the set, so the log shows the time really in force.
  const rk::platform::CivilTime c = rk::platform::clock().utc_now();
  RK_LOGI("current time = %04d-%02d-%02d %02d:%02d:%02d\n", c.year, c.month, c.day, c.hour, c.minute, c.second);
  return rc;
}

void sys_log(int level, const char* func, int line, const char* text) {
  const unsigned lvl = level < 0 ? 0u : static_cast<unsigned>(level);
  // The text goes in as an argument to "%s", so a percent sign inside it is not taken as a format.
  rk_sd_log(lvl, 9, func != nullptr ? func : "rokan", line, "%s", text != nullptr ? text : "");
  rk_log_printf(lvl, func != nullptr ? func : "rokan", line, "%s", text != nullptr ? text : "");
}

uint32_t sys_free_hp() {
  struct sysinfo si {};
  return ::sysinfo(&si) == 0 ? static_cast<uint32_t>(si.freeram * (si.mem_unit ? si.mem_unit : 1)) : 0;
}
uint32_t sys_uptime() {
  struct sysinfo si {};
  return ::sysinfo(&si) == 0 ? static_cast<uint32_t>(si.uptime) : 0;
}
// Not sampled on this camera: nothing reads it.
int sys_cpu_occupy() { return 0; }

// Does not return. SIGPIPE is ignored first, so a write to a closed socket fails with EPIPE
// instead of ending the process.
void sys_start_scheduler() {
  ::signal(SIGPIPE, SIG_IGN);
  for (;;) rk::platform::clock().sleep_ms(3600 * 1000);
}

void sys_restart() {
  // The detached thread lets the caller return at once; the reboot follows about a second later.
  std::thread([] {
    pthread_setname_np(pthread_self(), "reboot_thread");
    rk::platform::clock().sleep_ms(1000);
    rk::platform::run_program({"reboot"});
  }).detach();
}

const char* sys_restart_reason() { return "reboot"; }

}  // namespace

int rk_cloud_register_sys_table() {
  // Value-initialised, so an entry not assigned below is null and not a random pointer.
  RokanRegisterSysInfo s{};
  s.rokan_gettick = sys_gettick;
  s.rokan_getsec = sys_getsec;
  s.rokan_msleep = sys_msleep;
  s.rokan_getchar = sys_getchar;
  s.rokan_putchar = sys_putchar;
  s.rokan_sys_set_debug_opt = sys_noop_int;
  s.rokan_random = sys_random;
  s.rokan_time_zone_offset = sys_time_zone_offset;
  s.rokan_mktime = sys_mktime;
  s.rokan_time = sys_time;
  s.rokan_localtime = sys_localtime;
  s.rokan_time_set_time_of_day = sys_set_time_of_day;
  s.rokan_sys_log_printf = sys_log;
  s.rokan_sys_get_free_hp = sys_free_hp;
  s.rokan_sys_get_uptime = sys_uptime;
  s.rokan_sys_get_cpu_occupy = sys_cpu_occupy;
  s.rokan_sys_list_thread = sys_noop;
  s.rokan_sys_pre_init = sys_noop;
  s.rokan_sys_start_scheduler = sys_start_scheduler;
  s.rokan_sys_restart = sys_restart;
  s.rokan_sys_restart_reason = sys_noop_int;
  s.rokan_sys_get_restart_reason = sys_restart_reason;
  s.rokan_sys_feed_task_watchdog = sys_noop;
  s.rokan_enter_critical = sys_noop;
  s.rokan_exit_critical = sys_noop;
  return rokan_register_sys_init(&s);
}
