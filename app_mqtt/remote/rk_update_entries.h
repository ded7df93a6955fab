// The download-and-update flows the update workers run. They belong to the upgrade
// component and reach this layer through RemoteEnv::module_update_flow and fw_update_flow;
// a program (or test) that installs none gets a logged failure, never a silent success.
#pragma once

namespace rk::remote {

int run_module_update_flow();  // rk_download_module_files_and_module_update
int run_fw_update_flow();      // rk_download_fw_files_and_fw_update

}  // namespace rk::remote
