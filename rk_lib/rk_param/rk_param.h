// The persisted camera settings and statistics of both editions, loaded once and shared
// by the whole program (without a lock: fields are bytes or aligned words written by one
// thread at a time in practice; a save copies the block as it is at that moment).
//
// trailcam-mqtt: gprkParam / rk_get_rokan_param() (608 bytes, "/misc/rkSysParm.bin") and
// gprkStat / rk_get_rokan_statistics() (100 bytes on the card, named after the SoC id).
// trailcam-http: rk_get_http_param() (224 bytes, same file) and rk_get_http_statistics()
// (1220 bytes, "/mnt/mmc/DCIM/THUMB/rkStatisticsParm.bin"). Each program uses its own pair;
// the layouts are in rk_param_layout.h.
//
// Every write goes to a temporary file that is synced and renamed over the old one, so a
// power cut leaves either the old or the new block, never a torn one. Writes are refused
// while the supply voltage is below 73 (7.3 V).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "rk_param_layout.h"

// ---- trailcam-mqtt parameters ----
extern RkCustomerParam* gprkParam;
extern RkStatistics* gprkStat;

RkCustomerParam* rk_get_rokan_param();
// Loads the file into p (defaults written back when missing, short or of a wrong magic).
// 0, or -1 when the file could not be read (p then holds the defaults).
int rk_get_para_from_flash(int partition, RkCustomerParam* p);
int rk_reload_param();
// Factory reset of the in-memory block and statistics (not saved).
void rk_reset_para();
void rk_customer_param_reset(RkCustomerParam* p, int partition);
// Stamps magic, size and the crc32 marker, then saves when the file differs.
int rk_save_para();
int rk_param_save_flash();
void rk_set_param_save_flag();
// force: write unconditionally; otherwise only when the file differs. 0 or -1.
int rk_customer_param_save(RkCustomerParam* p, int force);
// Seals the checksum and writes the file (refused at low voltage). 0 or -1.
int rk_customer_param_write(RkCustomerParam* p);
void rk_show_para(const RkCustomerParam* p);
void rk_show_flash_para();

// ---- trailcam-mqtt statistics ----
RkStatistics* rk_get_rokan_statistics();
int rk_load_statistics();
int rk_save_statistics();
int rk_param_save_static();
void rk_set_static_save_flag();
void rk_show_stat(const RkStatistics* s);
// Zeroes the daily counters in memory and deletes the warning log; the caller saves.
void rk_daily_report_count_clear();

// ---- trailcam-http ----
RkHttpCustomerParam* rk_get_http_param();
// Loads "/misc/rkSysParm.bin": created with the defaults when missing, defaults written
// back when the checksum does not match. 0 or -1.
int rk_customer_param_load(RkHttpCustomerParam* p);
// Writes p when it differs from the file; refused while the recorder reports an empty
// battery. 0 or -1.
int rk_customer_param_save(RkHttpCustomerParam* p);
RkHttpStatistics* rk_get_http_statistics();
int rk_http_statistics_load();
int rk_http_statistics_save();
// Resets both trailcam-http blocks and saves them.
int rk_all_param_reset();
void rk_show_para(const RkHttpCustomerParam* p);
void rk_show_stat(const RkHttpStatistics* s);

namespace rk::param {

// Board paths.
inline constexpr const char* kParamFile = "/misc/rkSysParm.bin";
inline constexpr const char* kMqttCardRoot = "/sdcard/mmcblk0p1/";
inline constexpr const char* kMqttStatsDir = "/sdcard/mmcblk0p1/SYS_INFO/";
inline constexpr const char* kHttpStatsFile = "/mnt/mmc/DCIM/THUMB/rkStatisticsParm.bin";
inline constexpr const char* kWarningLog = "/sdcard/mmcblk0p1/log/warning.txt";

// Lowest supply voltage (tenths of a volt) at which the flash is written.
inline constexpr uint32_t kMinWriteVoltage = 73;

// Statistics file name of trailcam-mqtt for a SoC id (nullopt: "ka7_default_static.bin").
std::string mqtt_stats_file_name(std::optional<uint64_t> chip_uuid);

// trailcam-http: the recorder's remaining battery capacity (percent); nullopt while not
// known, which does not block a save. Installed by the recorder link.
void set_battery_capacity_provider(std::function<std::optional<int>()> provider);
// trailcam-http: asks the recorder to retry its storage (message 0x113) before the
// statistics file is opened a second time. Installed by the recorder link.
void set_storage_retry_request(std::function<void()> request);

// Forgets the loaded blocks and hooks (tests).
void reset_for_tests();

}  // namespace rk::param
