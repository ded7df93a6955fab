// Where the platform layer reports (missing programs, command lines it runs). The logging
// component installs itself here at start; until then the lines go to stderr.
#pragma once

#include <functional>
#include <string_view>

namespace rk::platform {

enum class LogLevel { error = 0, warning = 1, info = 2, debug = 3 };

using LogSink = std::function<void(LogLevel, std::string_view func, int line, std::string_view text)>;

void set_log_sink(LogSink sink);
void platform_log(LogLevel level, std::string_view func, int line, std::string_view text);

}  // namespace rk::platform
