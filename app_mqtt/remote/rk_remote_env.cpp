#include "rk_remote_env.h"

#include <mutex>

#include "rk_log.h"

namespace rk::remote {

namespace {
// Installed once at start (and per test case) before any worker runs; the copy handed out
// is read-only afterwards.
RemoteEnv g_env;
}  // namespace

void install_remote_env(RemoteEnv env) { g_env = std::move(env); }
const RemoteEnv& remote_env() { return g_env; }

void missing_env(const char* name) { RK_LOGW("[remote] %s: not installed\n", name); }

}  // namespace rk::remote
