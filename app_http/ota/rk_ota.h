// Over-the-air updates of trailcam-http: the application image (1 MiB ranges that survive a
// power cut, the resume state in the statistics block), the MCU and the LTE module packages
// (one request each), downloaded into the card over a plain TCP connection, checked and
// installed through the upgrade flows. The main flow calls the steps in order; a step runs
// only when the one before returned 0.
#pragma once

#include <functional>
#include <string>

// Result codes of the steps.
inline constexpr int RK_OTA_OK = 0;
inline constexpr int RK_OTA_FAILED = 0x410;  // a failed download or check
inline constexpr int RK_OTA_ENV_FAILED = -1;  // a failed init or environment step

namespace rk::ota {

enum class Kind { application, mcu, module };

// The download URLs the device service sent (empty: none).
void set_download_url(Kind kind, std::string url);
std::string download_url(Kind kind);

// What the steps need from the rest of the program; a missing hook logs its name and
// answers with the safe default (no battery, no card, no transfer).
struct OtaHooks {
  std::function<int()> battery_percent;                      // the real-time record's battery
  std::function<int()> sd_state;                             // 2 or 3: card usable
  std::function<void()> storage_retry;                       // ask the recorder to retry the card
  std::function<std::string()> software_version;             // the application's version text
  std::function<std::string()> mcu_version;                  // the MCU's version text
  std::function<int()> start_mcu_transfer;                   // 0 started (the program's MCU link)
  unsigned io_timeout_ms = 10000;                            // one wait on the download link
};
void install_hooks(OtaHooks hooks);
void reset_for_tests();

// Runs the kind's steps in order until one fails; after_init runs once init succeeded (the
// OTA LED). The first failing step's code, or 0.
int run_update(Kind kind, const std::function<void()>& after_init = {});
const char* kind_name(Kind kind);

}  // namespace rk::ota

// Application image.
int rk_upgrade_ota_init();
int rk_upgrade_ota_download();
int rk_upgrade_ota_filecheck();
int rk_upgrade_ota_reset();
int rk_upgrade_ota_param_bak();
int rk_upgrade_ota_env_set();
int rk_upgrade_ota_deinit();
// MCU firmware.
int rk_upgradeMCU_ota_init();
int rk_upgradeMCU_ota_download();
int rk_upgradeMCU_ota_filecheck();
int rk_upgradeMCU_ota_reset();
int rk_upgradeMCU_ota_env_set();
int rk_upgradeMCU_ota_deinit();
// LTE module firmware.
int rk_gprs_module_ota_ugrade_init();
int rk_gprs_module_ota_ugrade_file_download();
int rk_gprs_module_ota_ugrade_reset();
int rk_gprs_module_ugrade();
int rk_gprs_module_ota_ugrade_deinit();
// Parameters carried across an application update ("/mnt/mmc/backup.txt").
int rk_upgrade_ota_param_recover();
