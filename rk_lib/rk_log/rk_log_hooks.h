// The C++ side of the logging component: the console writer (tests capture it), the pure
// record formatters (shared with the log reader tool) and the few values logging needs
// from components above it, reached through providers those components install, so the
// log never depends on them.
#pragma once

#include <cstdarg>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "rk_clock.h"

namespace rk::log {

// Where console text goes (stdout unless replaced; nullptr restores stdout).
using ConsoleWriter = std::function<void(std::string_view)>;
void set_console_writer(ConsoleWriter writer);
void console_write(std::string_view text);

// The DebugMode field of the loaded parameter block (raises the card log bound, routes the
// trailcam-http card logs). Installed by the parameter component; 0 until then.
void set_param_debug_mode_provider(std::function<int()> provider);
int param_debug_mode();

// Power-on time and type of this wake, naming the encrypted full-log copy. Installed by
// the start-up code; until then the time logging was initialised and type 0.
struct PowerOnInfo {
  rk::platform::CivilTime time;
  int type = 0;
};
void set_power_on_info_provider(std::function<PowerOnInfo()> provider);
PowerOnInfo power_on_info();

// Returns every setting to its start value (level 3, debug mode 0, switches 0, no
// providers, stdout). For tests and tools.
void reset_for_tests();

// ---- pure formatters ----

// printf into a string of at most max_len - 1 characters (the line buffer), cut safely.
std::string vformat(size_t max_len, const char* fmt, va_list ap) __attribute__((format(printf, 2, 0)));
std::string format(size_t max_len, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// "[RK_LOGE][func:line]" for levels 0..3.
std::string level_tag(unsigned level, std::string_view func, int line);
std::string_view level_colour(unsigned level);
inline constexpr std::string_view kColourReset = "\33[0m";

// One Base64 piece of a trailcam-mqtt log file: the encoding and "\n" (a lone "\n" for an
// empty piece).
std::string encode_piece(std::string_view piece);

// "[YYYY-MM-DD hh:mm:ss.mmm]" and "[YYYY-MM-DD hh:mm:ss]".
std::string stamp_ms(const rk::platform::CivilTime& t);
std::string stamp_s(const rk::platform::CivilTime& t);

}  // namespace rk::log
