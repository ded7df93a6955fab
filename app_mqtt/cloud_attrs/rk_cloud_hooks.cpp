/*
 * Keeps the process-wide set of device callbacks behind a mutex and gives the other code copies of
 * it, with fallbacks for unset ones.
 */
#include <mutex>

#include "rk_cloud_internal.h"
#include "rk_log.h"

namespace rk::cloud {
namespace {

std::mutex g_mutex;
CloudDeviceHooks g_hooks;

}  // namespace

void set_cloud_device_hooks(CloudDeviceHooks hooks) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_hooks = std::move(hooks);
}

void reset_cloud_attrs_for_tests() {
  set_cloud_device_hooks({});
  pelto_attr_set_fw_version_source(nullptr);
  detail::reset_actions_for_tests();
}

namespace detail {

// Returning a copy lets callers run a hook without the lock; a hook that itself reaches hooks()
// would otherwise deadlock on the non-recursive mutex.
CloudDeviceHooks hooks() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_hooks;
}

int power_on_type() {
  const auto h = hooks();
  return h.power_on_type ? h.power_on_type() : -1;
}

bool setup_mode() { return power_on_type() == 1; }

void handle_monitor_start() {
  const auto h = hooks();
  if (h.need_handle_monitor_start) {
    h.need_handle_monitor_start();
  } else {
    RK_LOGW("command-handling window not available\n");
  }
}

}  // namespace detail
}  // namespace rk::cloud
