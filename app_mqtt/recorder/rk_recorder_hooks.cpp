/*
 * Holds the one process-wide hook set, created empty on first use, so early calls fall through to
 * missing_hook().
 */
#include "rk_recorder_hooks.h"

#include "rk_log.h"

namespace rk::recorder {

RecorderHooks& hooks() {
  static RecorderHooks h;
  return h;
}

void install_hooks(RecorderHooks h) { hooks() = std::move(h); }

void missing_hook(const char* name) { RK_LOGW("%s: not wired in this build, nothing done\n", name); }

}  // namespace rk::recorder
