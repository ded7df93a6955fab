// Process-wide state shared by the logging sources (not part of the public interface).
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "rk_clock.h"

namespace rk::log::detail {

struct LogState {
  std::atomic<int> level{3};
  std::atomic<int> debug_mode{0};
  std::array<std::atomic<int>, 10> switches{};
  std::mutex console_mutex;  // rk_log_printf: console and full log
  std::mutex module_mutex;   // rk_sd_log: module log file
  std::mutex card_mutex;     // rk_log_file / rk_log_module: card logs of trailcam-http
};

LogState& state();

// Module count of the edition in force (10 trailcam-mqtt, 9 trailcam-http).
int module_count();
// Current UTC time.
rk::platform::CivilTime utc_now();
// Plain console line "[RK_LOGx][func:line]text" (not levelled, not kept in files).
void plain_line(std::string_view tag, std::string_view func, int line, std::string_view text);

}  // namespace rk::log::detail
