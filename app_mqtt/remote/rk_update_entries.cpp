/*
 * Runs the installed upgrade flow and logs its result, giving the workers a return code even when
 * no flow is installed.
 */
#include "rk_update_entries.h"

#include "rk_log.h"
#include "rk_remote_env.h"

namespace rk::remote {

namespace {

constexpr int kFlowNotConnected = -1;

int run_flow(const std::function<int()>& flow, const char* name) {
  // Calling an empty std::function throws, and an exception leaving a worker thread would end the
  // program.
  if (!flow) {
    RK_LOGE("[remote] %s: update flow not connected\n", name);
    return kFlowNotConnected;
  }
  const int rc = flow();
  RK_LOGI("[remote] %s: %d\n", name, rc);
  return rc;
}

}  // namespace

int run_module_update_flow() {
  return run_flow(remote_env().module_update_flow, "rk_download_module_files_and_module_update");
}

int run_fw_update_flow() { return run_flow(remote_env().fw_update_flow, "rk_download_fw_files_and_fw_update"); }

}  // namespace rk::remote
