// The download-and-update flows the update workers run. They belong to the upgrade
// component; until the program's wiring installs them (RemoteEnv::module_update_flow,
// fw_update_flow) these doors log and report failure.
#pragma once

namespace rk::remote {

int run_module_update_flow();  // rk_download_module_files_and_module_update
int run_fw_update_flow();      // rk_download_fw_files_and_fw_update

}  // namespace rk::remote
