/*
 * Passes each platform message to the installed sink, or to stderr while there is none; one mutex
 * guards the shared sink.
 */
#include "rk_platform_log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace rk::platform {
namespace {
std::mutex g_sink_mutex;
LogSink g_sink;
}  // namespace

void set_log_sink(LogSink sink) {
  std::lock_guard lock(g_sink_mutex);
  g_sink = std::move(sink);
}

void platform_log(LogLevel level, std::string_view func, int line, std::string_view text) {
  LogSink sink;
  {
    // Copy under the lock and call after releasing it, so a sink that logs or installs another
    // sink cannot deadlock.
    std::lock_guard lock(g_sink_mutex);
    sink = g_sink;
  }
  if (sink) {
    sink(level, func, line, text);
    return;
  }
  std::string f(func);
  std::fprintf(stderr, "[platform][%s:%d]%.*s", f.c_str(), line, static_cast<int>(text.size()), text.data());
  if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
}

}  // namespace rk::platform
