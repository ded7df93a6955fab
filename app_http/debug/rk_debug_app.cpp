// The console bound to "/tmp/rk_debug" and the program's command table.
#include <atomic>

#include "rk_debug.h"

namespace {
constexpr const char* kConsoleFifo = "/tmp/rk_debug";
std::atomic<int> gFd{-1};
}  // namespace

int app_debug_init() {
  int fd = -1;
  if (rk_debug_init(kConsoleFifo, &fd) != 0) return -1;
  gFd = fd;
  return 0;
}

int app_debug_create() { return rk_debug_create(app_debug_table(), app_debug_table_size()); }

int app_debug_start() { return rk_debug_start(gFd.load()); }

void app_debug_stop() { rk_debug_stop(); }

int app_debug_deinit() { return rk_debug_deinit(gFd.exchange(-1)); }
