// Firmware upgrades of the camera (application/DSP image for the boot loader), the MCU and
// the LTE module, from the card or over the air, and the parameter backup that carries the
// settings, certificate and key across an application upgrade. These are the system's doors;
// the work is done in rk::upgrade (rk_upgrade_*.h).
#pragma once

#include <cstddef>

#include "rk_param.h"

// Card files of the upgrade flows.
#define RK_UPGRADE_CARD "/sdcard/mmcblk0p1/"
#define RK_UPGRADE_SECOND_CARD "/sdcard/mmcblk1p1/"
#define RK_DSP_UPGRADE_BIN RK_UPGRADE_CARD "DSP_UPGRADE.bin"
#define RK_DSP_UPGRADE_CFG RK_UPGRADE_CARD "DSP_UPGRADE.CFG"
#define RK_DSP_UPGRADE_SD_BIN RK_UPGRADE_CARD "UpgradeSD.bin"
#define RK_DSP_UPGRADE_APP_FLAG RK_UPGRADE_CARD "DSP_UPGRADE_APP_FLAG"
#define RK_DSP_UPGRADE_SET_UP_FLAG RK_UPGRADE_CARD "DSP_UPGRADE_SET_UP_FLAG"
#define RK_MCU_UPGRADE_BIN RK_UPGRADE_CARD "MCU_UPGRADE.bin"
#define RK_MCU_UPGRADE_CFG RK_UPGRADE_CARD "MCU_UPGRADE.CFG"
#define RK_MCU_UPGRADE_APP_FLAG RK_UPGRADE_CARD "MCU_UPGRADE_APP_FLAG"
#define RK_MCU_UPGRADE_SET_UP_FLAG RK_UPGRADE_CARD "MCU_UPGRADE_SET_UP_FLAG"
#define RK_FW_OTA_ZIP RK_UPGRADE_CARD "FW_OTA.zip"
#define RK_MODULE_OTA_ZIP RK_UPGRADE_CARD "MODULE_OTA.zip"
#define RK_UPGRADE_BACKUP RK_UPGRADE_CARD "backup.txt"
#define RK_UPGRADE_CERT_BACKUP RK_UPGRADE_CARD "download_Certificate.crt"
#define RK_UPGRADE_KEY_BACKUP RK_UPGRADE_CARD "download_PrivateKey.key"
#define RK_DEVICE_CERT "/misc/download_Certificate.crt"
#define RK_DEVICE_KEY "/misc/download_PrivateKey.key"

// Every flow refuses to start below this battery percentage.
inline constexpr int RK_UPGRADE_MIN_BATTERY = 40;

// ---- descriptions and checksums ----
int rk_dsp_upgrade_cfg_check();  // 0, -10 refused, -15 missing, -9 unreadable
int rk_mcu_upgrade_cfg_check();  // 0, -13 refused, -15 missing, -9 unreadable
void get_bit_array(char bits[8], unsigned value);
int rk_get_file_block_md5_check_code(const char* path, unsigned char digest[16], long long size);
int rk_upgrade_md5_check(const char* cfg_path, const char* package_path);

// ---- parameter backup ----
int upgrade_param_create(const RkCustomerParam* p, char** json);
void upgrade_param_destory(char* json);
int upgrade_param_analysis(const char* json, RkCustomerParam* p);
int upgrade_param_SaveContext(const char* path, const char* data, size_t len);
int upgrade_param_LoadContext(const char* path, char** data);  // length, or -1
int rk_upgrade_ota_param_bak();
int rk_upgrade_ota_param_recover();

// ---- flows ----
int rk_do_upgrade_flow();                               // 1 missing, 0 low battery, 2 powering off, -1 failed
int rk_dsp_upgrade_file_check_need_upgrade_or_not();    // 0 ready, -15, CFG code, -11 MD5
int rk_mcu_upgrade_file_check_need_upgrade_or_not();
int rk_mcu_upgrade_file_setup_check_need_upgrade_or_not();
int rk_mcu_upgrade();                                   // 0 low battery, 1 missing, 2 started
void* rk_sys_do_mcu(void*);
int rk_module_upgrade();
int rk_do_module_upgrade_thread();
int rk_sys_do_module_upgrade();
int rk_sd_module_update_all(int power_off_after);
int rk_module_update_by_sd_file(int variant);
int rk_module_update_check_sd_file();
int rk_gprs_module_ugrade();
int rk_gprs_module_ota_ugrade_file_get(char* path, size_t size);
int rk_dsp_upgrade_file_delete();
int rk_mcu_upgrade_file_delete();
int rk_fw_upgrade(int partition, const char* file);

// ---- over the air ----
int rk_download_fw_files_and_fw_update();
int rk_download_module_files_and_module_update();

// ---- start-up ----
// The upgrades due at power-on by flag file (any power-on type but the MCU's upgrade wake-up).
void rk_upgrade_flags_at_power_on(int battery_percent);
// Factory application upgrade by the test key at a key power-on; 2 when the process must end.
int rk_upgrade_test_key_flow();

// Entries of the cloud's update threads: ask nothing, just run the flow (the cloud has decided).
int rk_upgrade_cloud_fw_update();
int rk_upgrade_cloud_module_update();
