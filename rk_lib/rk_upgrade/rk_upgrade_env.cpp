/*
 * Holds the one set of application hooks that the upgrade flows share, and calls the void ones
 * only after testing for an empty function, so a hook that was never installed ends in a warning
 * instead of an exception.
 */
#include "rk_upgrade_env.h"

#include <mutex>

#include "rk_log.h"

namespace rk::upgrade {

UpgradeEnv& env() {
  static UpgradeEnv e;
  return e;
}

// Replaces the whole set: a hook left empty in e is empty afterwards, even if an earlier call had
// installed it.
void install_env(UpgradeEnv e) { env() = std::move(e); }

void log_missing_hook(const char* name) { RK_LOGW("[upgrade] %s: nothing installed\n", name); }

void call_void(const std::function<void()>& f, const char* name) {
  if (f) {
    f();
    return;
  }
  log_missing_hook(name);
}

void call_void_int(const std::function<void(int)>& f, const char* name, int value) {
  if (f) {
    f(value);
    return;
  }
  log_missing_hook(name);
}

}  // namespace rk::upgrade
