// The two record writers of both editions: rk_log_printf (console, full log in debug mode)
// and rk_sd_log (module log in /tmp, copied to the card at power-off).
#include "rk_log.h"

#include <cstdio>
#include <cstring>

#include "rk_edition.h"
#include "rk_files.h"
#include "rk_log_hooks.h"
#include "rk_log_state.h"
#include "rk_platform_log.h"

namespace rk::log {
namespace detail {

// Built on first use, so records written before rk_log_init already find their mutexes and
// settings.
LogState& state() {
  static LogState s;
  return s;
}

// The HTTP edition stops at 9, which puts RK_LOG_MOD_MQTT (index 9) out of range there: its switch
// reads 0 and its name is empty.
int module_count() { return rk::is_http_edition() ? 9 : 10; }

rk::platform::CivilTime utc_now() { return rk::platform::clock().utc_now(); }

// Writes straight to the console with no level filter and without taking console_mutex. The caller
// supplies the newline.
void plain_line(std::string_view tag, std::string_view func, int line, std::string_view text) {
  std::string out;
  out.reserve(text.size() + 64);
  out.append(tag).append("[").append(func).append(":").append(std::to_string(line)).append("]").append(text);
  console_write(out);
}

}  // namespace detail

namespace {

constexpr std::string_view kFullLog = "/tmp/FULL_LOG.TXT";
constexpr std::string_view kModuleLogMqtt = "/tmp/RK_GPS.TXT";
constexpr std::string_view kModuleLogHttp = "/tmp/AT-CMD.txt";

// Indexed by RkLogModule, so the order must follow that enum; a missing entry would leave a null
// pointer at the end.
constexpr const char* kModuleNames[RK_LOG_MOD_COUNT] = {"OTHER", "SYS", "AE", "CAM", "4G", "GPS", "WIFI", "NET", "P2P", "MQTT"};

// The mutex guards every other field; init_time means something only once init_time_set is true.
struct Hooks {
  std::mutex mutex;
  ConsoleWriter console;
  std::function<int()> param_debug_mode;
  std::function<PowerOnInfo()> power_on;
  rk::platform::CivilTime init_time;
  bool init_time_set = false;
};

Hooks& hooks() {
  static Hooks h;
  return h;
}

size_t line_max() { return rk::is_http_edition() ? RK_LOG_LINE_MAX_HTTP : RK_LOG_LINE_MAX_MQTT; }

// The views need not end in a null byte, hence the string copies. The text goes through "%s" so
// that a percent sign in it is not taken as a format. The cast relies on LogLevel counting like
// RkLogLevel.
void route_platform_log() {
  rk::platform::set_log_sink([](rk::platform::LogLevel level, std::string_view func, int line, std::string_view text) {
    const std::string f(func);
    const std::string t(text);
    rk_log_printf(static_cast<unsigned>(level), f.c_str(), line, "%s", t.c_str());
  });
}

}  // namespace

void set_console_writer(ConsoleWriter writer) {
  std::lock_guard lock(hooks().mutex);
  hooks().console = std::move(writer);
}

// The writer is copied under the lock and called after it is released, so it may itself replace
// the hooks. rk_log_vprintf still holds console_mutex during the call, so a writer that logs
// through rk_log_printf would come back to that lock.
void console_write(std::string_view text) {
  ConsoleWriter w;
  {
    std::lock_guard lock(hooks().mutex);
    w = hooks().console;
  }
  if (w) {
    w(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void set_param_debug_mode_provider(std::function<int()> provider) {
  std::lock_guard lock(hooks().mutex);
  hooks().param_debug_mode = std::move(provider);
}

int param_debug_mode() {
  std::function<int()> p;
  {
    std::lock_guard lock(hooks().mutex);
    p = hooks().param_debug_mode;
  }
  return p ? p() : 0;
}

void set_power_on_info_provider(std::function<PowerOnInfo()> provider) {
  std::lock_guard lock(hooks().mutex);
  hooks().power_on = std::move(provider);
}

// Without a provider the power-on time is the moment of the first rk_log_init, or the current time
// if that has not run.
PowerOnInfo power_on_info() {
  std::function<PowerOnInfo()> p;
  PowerOnInfo fallback;
  {
    std::lock_guard lock(hooks().mutex);
    p = hooks().power_on;
    fallback.time = hooks().init_time_set ? hooks().init_time : detail::utc_now();
  }
  return p ? p() : fallback;
}

// Clearing init_time_set lets the next rk_log_init record a new start time. The platform log sink
// stays installed.
void reset_for_tests() {
  auto& s = detail::state();
  s.level = 3;
  s.debug_mode = 0;
  for (auto& sw : s.switches) sw = 0;
  std::lock_guard lock(hooks().mutex);
  hooks().console = nullptr;
  hooks().param_debug_mode = nullptr;
  hooks().power_on = nullptr;
  hooks().init_time_set = false;
}

}  // namespace rk::log

using rk::log::detail::state;

void rk_log_init() {
  // The mutexes exist from the first use; what is left is to remember when logging started
  // (the fallback power-on time) and to take over the platform layer's reports.
  {
    auto& h = rk::log::hooks();
    std::lock_guard lock(h.mutex);
    // A repeated init keeps the first start time.
    if (!h.init_time_set) {
      h.init_time = rk::log::detail::utc_now();
      h.init_time_set = true;
    }
  }
  rk::log::route_platform_log();
}

// A negative level silences the MQTT edition's console and module logs; the HTTP edition ignores
// this setting when filtering.
void rk_log_level_set(int level) { state().level = level; }
int rk_log_level_get() { return state().level; }
void rk_debug_mode_set(int on) { state().debug_mode = on; }
int rk_debug_mode_get() { return state().debug_mode; }

void rk_log_mod_switch_set(int index, int on) {
  if (index < 0 || index >= rk::log::detail::module_count()) return;
  state().switches[static_cast<size_t>(index)] = on != 0 ? 1 : 0;
}

int rk_log_mod_switch_get(int index) {
  if (index < 0 || index >= rk::log::detail::module_count()) return 0;
  return state().switches[static_cast<size_t>(index)];
}

const char* rk_log_mod_string_get(int index) {
  if (index < 0 || index >= rk::log::detail::module_count()) return "";
  return rk::log::kModuleNames[index];
}

// A null func marks bare text: it gets no colour, tag or time stamp, on the console or in the
// file.
void rk_log_vprintf(unsigned level, const char* func, int line, const char* fmt, va_list ap) {
  using namespace rk::log;
  const bool http = rk::is_http_edition();
  if (http) {
    if (level > RK_LOG_DEBUG) return;
  } else {
    const int current = state().level;
    // The sign is tested before the cast, because -1 as unsigned would be the largest value and
    // let every level through. With current = 1, errors and warnings pass and info (2) is dropped.
    if (current < 0 || level > static_cast<unsigned>(current)) return;
  }
  // Formatted just once, since ap cannot be read again after this; the console and the file share
  // the result.
  const std::string msg = vformat(line_max(), fmt, ap);
  const std::string tag = func != nullptr ? level_tag(level, func, line) : std::string();

  // Held across both the console and the file write, so records appear in the same order in each.
  std::lock_guard lock(state().console_mutex);
  std::string console;
  if (func != nullptr) console.append(level_colour(level)).append(tag).append(kColourReset);
  console.append(msg);
  console_write(console);

  if (state().debug_mode == 0) return;
  std::string record;
  const auto now = detail::utc_now();
  if (http) {
    if (func != nullptr) record.append(stamp_s(now)).append(tag);
    record.append(msg);
  } else {
    // Each piece is encoded on its own, and merging them first would change the file: in Base64
    // "a" and "b" give YQ== and Yg==, but "ab" gives YWI=.
    if (func != nullptr) record.append(encode_piece(stamp_ms(now))).append(encode_piece(tag));
    record.append(encode_piece(msg));
  }
  rk::platform::append_text(kFullLog, record);
}

void rk_log_printf(unsigned level, const char* func, int line, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  rk_log_vprintf(level, func, line, fmt, ap);
  va_end(ap);
}

void rk_sd_vlog(unsigned level, int module, const char* func, int line, const char* fmt, va_list ap) {
  using namespace rk::log;
  const bool http = rk::is_http_edition();
  if (http) {
    if (level > RK_LOG_DEBUG) return;
  } else {
    const int current = state().level;
    if (current < 0 || level > static_cast<unsigned>(current)) return;
  }
  // An index outside the edition's table also reads as 0, so such records are dropped here before
  // any formatting.
  if (rk_log_mod_switch_get(module) == 0) return;
  const std::string msg = vformat(line_max(), fmt, ap);
  const char* f = func != nullptr ? func : "";
  const auto now = detail::utc_now();
  const std::string header = (http ? stamp_s(now) : stamp_ms(now)) + "[LOG][" + rk_log_mod_string_get(module) + "][" + f +
                             ":" + std::to_string(line) + "]";
  const std::string record = http ? header + msg : encode_piece(header) + encode_piece(msg);

  std::lock_guard lock(state().module_mutex);
  if (rk::platform::append_text(http ? kModuleLogHttp : kModuleLogMqtt, record) != 0) {
    // Reported through plain_line rather than the levelled log, so the notice appears whatever the
    // level and does not need console_mutex while module_mutex is held.
    detail::plain_line("[RK_LOGE]", "rk_sd_log", __LINE__, "LOG file open fail!\n");
  }
}

void rk_sd_log(unsigned level, int module, const char* func, int line, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  rk_sd_vlog(level, module, func, line, fmt, ap);
  va_end(ap);
}
