// trailcam-http's MCU firmware transfer: the image is the card's "<model>.<version>.<serial>
// .bin", its package that image and "/mnt/mmc/McuUpgrade.CFG"; the transfer machine is the
// shared one of rk_upgrade.
#pragma once

#include <string>

#include "rk_fw_transfer.h"

namespace rk::ota {

// Removes the MCU package: the image and its description.
void delete_mcu_package(const std::string& image);
// The transfer's options for this edition; `boot_loader_running` on the MCU's upgrade wake-up.
upgrade::FwTransferOptions mcu_transfer_options(bool boot_loader_running);
// Starts the transfer thread; 0 started.
int start_mcu_transfer(bool boot_loader_running);

}  // namespace rk::ota
