/*
 * Holds the single provider set that env() hands out by reference and install_env replaces whole.
 */
#include "rk_transfer_env.h"


#include "rk_log.h"

namespace rk::transfer {
namespace {
TransferEnv g_env;
}

TransferEnv& env() { return g_env; }

void install_env(TransferEnv e) { g_env = std::move(e); }

void missing_provider(const char* name) { RK_LOGW("transfer: %s not available\n", name); }

}  // namespace rk::transfer
