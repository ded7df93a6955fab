#include "rk_ota_mcu.h"

#include "rk_files.h"
#include "rk_log.h"
#include "rk_mcu_image.h"
#include "rk_ota_internal.h"

namespace rk::ota {

void delete_mcu_package(const std::string& image) {
  if (!image.empty()) platform::remove_file(image);
  platform::remove_file(kMcuCfg);
  platform::sync_all();
}

upgrade::FwTransferOptions mcu_transfer_options(bool boot_loader_running) {
  upgrade::FwTransferOptions o;
  o.boot_loader_running = boot_loader_running;
  o.find_image = [] { return upgrade::find_mcu_image(kCard); };
  o.delete_package = delete_mcu_package;
  // A package the MCU refused is not tried again: nothing here would start it a second time
  // but a new download, which brings its own.
  o.keep_package_when_refused = false;
  o.progress = [](int sent, int total) {
    if (total > 0) RK_FILE_LOGD("percent: %.2f%%\n", sent * 100.0 / total);
  };
  return o;
}

int start_mcu_transfer(bool boot_loader_running) {
  return upgrade::start_fw_transfer_thread(mcu_transfer_options(boot_loader_running));
}

}  // namespace rk::ota
