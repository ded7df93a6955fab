// trailcam-http's own log functions: the kind-based card log, the modem traffic log, the
// card's log folders and the local time record.
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <set>

#include "rk_edition.h"
#include "rk_files.h"
#include "rk_log.h"
#include "rk_log_hooks.h"
#include "rk_log_state.h"

namespace {

using rk::log::detail::state;

constexpr const char* kDebugLog = "/mnt/mmc/CAM_LOG/DebugMode.txt";
constexpr const char* kInfoLog = "/mnt/mmc/CAM_LOG/Info.txt";
constexpr const char* kLogList = "/mnt/mmc/LOG_LIST.TXT";
constexpr const char* kModemLog = "/mnt/mmc/GPRS_LOG/RK_GPS.TXT";

// Both tables are indexed by kind; rk_log_file rejects kinds above RK_LOG_DEBUG before using them.
constexpr const char* kKindNames[] = {"ERROR", "WARN ", "INFO ", "DEBUG"};
constexpr const char* kKindConsole[] = {"\33[1;31m[RK ERR]", "\33[1;33m[RK WARN]", "\33[1;32m[RK INFO]", "\33[1;35m[RK DBG]"};

// Card files created in this run (each is listed once for upload).
std::set<std::string>& listed_files() {
  static std::set<std::string> s;
  return s;
}

// Appends a record, listing the file the first time this run creates it.
void append_card_record(const char* file, const std::string& record) {
  const bool existed = rk::platform::file_exists(file);
  // A failed append returns before the listing, so the list does not name a file that was never
  // written.
  if (rk::platform::append_text(file, record) != 0) return;
  // A file left from an earlier run is not listed. One that is deleted and created again in this
  // run is listed once, because the second insert reports a duplicate.
  if (!existed && listed_files().insert(file).second) rk::platform::append_text(kLogList, std::string(file) + "\n");
}

}  // namespace

void rk_log_file(unsigned kind, const char* func, int line, const char* fmt, ...) {
  const int level = state().level;
  // The negative test comes before the cast, since -1 as unsigned would let every kind through. At
  // level 1 kinds 0 and 1 pass; a negative level silences the function.
  if (kind > RK_LOG_DEBUG || level < 0 || kind > static_cast<unsigned>(level)) return;
  va_list ap;
  va_start(ap, fmt);
  const std::string msg = rk::log::vformat(RK_LOG_LINE_MAX_HTTP, fmt, ap);
  va_end(ap);
  const char* f = func != nullptr ? func : "";

  // Taken after formatting and held to the end, so the console line and the card record of one
  // call are not interleaved with those of another thread.
  std::lock_guard lock(state().card_mutex);
  rk::log::console_write(std::string(kKindConsole[kind]) + "[" + f + ":" + std::to_string(line) + "]\33[m" + msg);

  // With the parameter at 1 every kind goes to kDebugLog. Otherwise errors go there, INFO goes to
  // kInfoLog, and WARN and DEBUG reach only the console.
  const bool debug_log = rk::log::param_debug_mode() == 1;
  const char* file = nullptr;
  if (debug_log) {
    file = kDebugLog;
  } else if (kind == RK_LOG_ERROR) {
    file = kDebugLog;
  } else if (kind == RK_LOG_INFO) {
    file = kInfoLog;
  }
  if (file == nullptr) return;
  const auto t = rk::log::detail::utc_now();
  const bool with_header = !(debug_log && kind == RK_LOG_WARN);
  const std::string header = with_header ? rk::log::format(512, "[%04d/%02d/%02d %02d:%02d:%02d][%s][%s-%d]:", t.year, t.month, t.day, t.hour,
                                                           t.minute, t.second, kKindNames[kind], f, line)
                                         : std::string();
  std::string record;
  if (state().debug_mode == 1) {
    // Header and message are encoded as separate pieces, so one record takes two Base64 lines, or
    // one when there is no header.
    if (with_header) record = rk::log::encode_piece(header);
    record += rk::log::encode_piece(msg);
  } else {
    record = header + msg;
  }
  append_card_record(file, record);
}

// Has no level check: the console gets every call, and the card only while the debug parameter is
// non-zero. It appends directly, so kModemLog is not entered in kLogList.
void rk_log_module(const char* func, int line, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const std::string msg = rk::log::vformat(RK_LOG_LINE_MAX_HTTP, fmt, ap);
  va_end(ap);
  std::lock_guard lock(state().card_mutex);
  rk::log::console_write(rk::log::format(256, "[%s:%d]:", func != nullptr ? func : "", line) + msg);
  if (rk::log::param_debug_mode() == 0) return;
  const auto t = rk::log::detail::utc_now();
  const std::string text =
      rk::log::format(64, "%04d/%02d/%02d %02d:%02d:%02d ", t.year, t.month, t.day, t.hour, t.minute, t.second) + msg;
  const std::string record = state().debug_mode == 1 ? text + "\n" : rk::log::encode_piece(text);
  if (rk::platform::append_text(kModemLog, record) != 0) {
    rk::log::console_write(rk::log::format(256, "LOG file[%s] open fail!\n", kModemLog));
  }
}

// A folder that cannot be made is logged and the loop goes on, so the others still get their
// chance.
void rk_log_dir_creat() {
  for (const char* dir : {"/mnt/mmc/GPRS_LOG/", "/mnt/mmc/CAM_LOG/", "/mnt/mmc/QLOG/"}) {
    if (rk::platform::dir_exists(dir)) continue;
    RK_LOGI("%s dir no exist,creat it.\n", dir);
    if (rk::platform::make_dirs(dir, 0700) != 0) RK_LOGE("%s creat fail!\n", dir);
  }
}

// The calendar fields and text are local time, while epoch_sec and epoch_ms come straight from the
// clock.
RkCurrentTime my_GetCurrentTime() {
  RkCurrentTime t{};
  const auto now = rk::platform::clock().wall_now();
  const time_t secs = static_cast<time_t>(now.sec);
  struct tm local {};
  // If the conversion fails only epoch_ms is filled in; the caller gets the other fields as
  // initialised.
  if (localtime_r(&secs, &local) == nullptr) {
    RK_LOGE("localtime_r failed!!\n");
    t.epoch_ms = now.ms();
    return t;
  }
  // struct tm counts years from 1900 and months from 0, so January 2024 arrives as 124 and 0.
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec;
  t.millisecond = now.nsec / 1000000;
  t.epoch_sec = now.sec;
  t.epoch_ms = now.ms();
  std::snprintf(t.text, sizeof t.text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute, t.second,
                t.millisecond);
  return t;
}

// Fills t with a reading for rk_sys_time_record_printf, not a calendar time: 3250000 us becomes 3
// s and 250000 us.
void rk_sys_time_record_start(struct timeval* t) {
  if (t == nullptr) return;
  // Monotonic: a network time update in between must not distort a duration.
  const int64_t us = rk::platform::clock().monotonic_us();
  t->tv_sec = static_cast<time_t>(us / 1000000);
  t->tv_usec = static_cast<suseconds_t>(us % 1000000);
}

// Needs a t filled by rk_sys_time_record_start; a wall-clock timeval would give a meaningless
// difference. t is not changed, so several calls can measure from one start. A null t gives -1.
int rk_sys_time_record_printf(struct timeval* t, const char* msg) {
  if (t == nullptr) return -1;
  const int64_t start = static_cast<int64_t>(t->tv_sec) * 1000000 + t->tv_usec;
  const int64_t elapsed_us = rk::platform::clock().monotonic_us() - start;
  // Adding 500 rounds to the nearest millisecond: 1499 us gives 1 and 1500 us gives 2.
  const int ms = static_cast<int>((elapsed_us + 500) / 1000);
  RK_LOGI("%s:%dms\n", msg != nullptr ? msg : "", ms);
  return ms;
}
