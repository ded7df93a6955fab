// trailcam-mqtt parameter block and statistics: load, save-only-on-change, reset, show.
#include "rk_param.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <mutex>

#include "rk_board.h"
#include "rk_clock.h"
#include "rk_edition.h"
#include "rk_files.h"
#include "rk_log.h"
#include "rk_log_hooks.h"
#include "rk_measurements.h"
#include "rk_param_codec.h"
#include "rk_param_fields.h"
#include "rk_param_store.h"

namespace {

RkCustomerParam g_sy_param{};
RkStatistics g_stat{};
std::string g_stat_path;
// The statistics are loaded on first use, which two threads can reach at once (start-up and
// the app message loop); loading, saving and the file name are serialised here. The fields
// themselves stay shared without a lock, as every user expects.
std::recursive_mutex g_stat_mutex;

constexpr int kLoadRetries = 6;
constexpr int kLoadRetryWaitMs = 500;
constexpr size_t kMaxBlockFile = 64 * 1024;


void show_block(const rk::param::Layout& layout, std::span<const uint8_t> bytes) {
  for (const auto& f : layout.fields) {
    RK_LOGI("%s: %s \n", std::string(f.name).c_str(), rk::param::field_text(f, bytes, true).c_str());
  }
}

// A block from a file may hold a text field without its terminator (a damaged card or
// flash): every text field ends inside itself before anyone reads it.
void terminate_loaded(rk::param::BlockKind kind, std::span<uint8_t> bytes) {
  const size_t cut = rk::param::terminate_texts(rk::param::layout_for(rk::Edition::mqtt, kind), bytes);
  if (cut != 0) RK_LOGW("%u text fields without a terminator cut\n", static_cast<unsigned>(cut));
}

std::string stats_path() {
  std::optional<uint64_t> uuid;
  if (auto id = rk::board::measurement_source()->read_bytes(rk::board::kChipUuid, 8); id && id->size() == 8) {
    uint64_t v = 0;
    std::memcpy(&v, id->data(), 8);
    uuid = v;
    RK_LOGI("u64Uuid:%" PRIx64 "\n", v);
  }
  return std::string(rk::param::kMqttCardRoot) + rk::param::mqtt_stats_file_name(uuid);
}

}  // namespace

RkCustomerParam* gprkParam = &g_sy_param;
RkStatistics* gprkStat = &g_stat;

namespace rk::param {

std::string mqtt_stats_file_name(std::optional<uint64_t> chip_uuid) {
  if (!chip_uuid) return "ka7_default_static.bin";
  char name[64];
  std::snprintf(name, sizeof name, "ka7_%" PRIx64 "_static.bin", *chip_uuid);
  return name;
}

namespace detail {

int write_block(std::string_view board_file, std::span<const uint8_t> bytes, unsigned mode) {
  return rk::platform::write_file_atomic(board_file, bytes, static_cast<mode_t>(mode));
}

std::optional<std::vector<uint8_t>> read_block(std::string_view board_file) {
  return rk::platform::read_file(board_file, kMaxBlockFile);
}

}  // namespace detail
}  // namespace rk::param

RkCustomerParam* rk_get_rokan_param() {
  if (g_sy_param.crc32 == 0) {
    RK_LOGW("start,CamMode:%d,g_sy_param.crc32:%x\n", g_sy_param.CamMode, g_sy_param.crc32);
    rk_get_para_from_flash(0, &g_sy_param);
  }
  return &g_sy_param;
}

int rk_get_para_from_flash(int partition, RkCustomerParam* p) {
  if (p == nullptr) return -1;
  std::optional<std::vector<uint8_t>> data;
  for (int attempt = 0;; ++attempt) {
    data = rk::param::detail::read_block(rk::param::kParamFile);
    if (data) break;
    RK_LOGW("reading customer param from rkSysParm.bin failed %d!!!\n", errno);
    if (attempt >= kLoadRetries) break;
    rk::platform::clock().sleep_ms(kLoadRetryWaitMs);
  }
  rk::param::detail::install_log_providers();
  if (!data) {
    RK_ERROR("ERROR:read file error\n");
    rk_customer_param_reset(p, partition);
    rk_customer_param_save(p, 1);
    return -1;
  }
  RK_LOGI("reading customer param from rkSysParm.bin sucessed!!!, linux param size:%d\n", static_cast<int>(RK_PARAM_SIZE));
  RkCustomerParam loaded{};
  // A short file cannot hold a block: it is treated like a wrong magic, never half-used.
  if (data->size() >= RK_PARAM_SIZE) std::memcpy(&loaded, data->data(), RK_PARAM_SIZE);
  if (data->size() < RK_PARAM_SIZE || !rk::param::mqtt_param_magic_ok(loaded)) {
    RK_LOGE("ERROR:Param MAGIC error\n");
    rk_customer_param_reset(p, partition);
    rk_customer_param_save(p, 1);
    return 0;
  }
  terminate_loaded(rk::param::BlockKind::param, rk::param::bytes_of(loaded));
  *p = loaded;
  return 0;
}

int rk_reload_param() { return rk_get_para_from_flash(0, &g_sy_param); }

void rk_customer_param_reset(RkCustomerParam* p, int partition) {
  (void)partition;
  if (p == nullptr) return;
  rk::param::mqtt_param_defaults(*p, rk::settings::Settings::load_board());
}

void rk_reset_para() {
  rk_customer_param_reset(&g_sy_param, 0);
  rk::param::mqtt_stats_defaults(g_stat);
}

int rk_save_para() {
  RK_LOGI("Start,g_partition_num:%d\n", 0);
  rk::param::mqtt_param_mark_saved(g_sy_param);
  const int rc = rk_customer_param_save(&g_sy_param, 0);
  rk::platform::sync_all();
  return rc;
}

int rk_param_save_flash() {
  RK_LOGI("start Save Flash\n");
  return rk_save_para();
}

void rk_set_param_save_flag() { RK_LOGI("need save config param.\n"); }

int rk_customer_param_save(RkCustomerParam* p, int force) {
  if (p == nullptr) return -1;
  if (force != 0) return rk_customer_param_write(p);
  auto current = rk::param::detail::read_block(rk::param::kParamFile);
  if (!current) {
    RK_LOGW("reading customer param from rkSysParm.bin failed %d!!!\n", errno);
    return -1;
  }
  RkCustomerParam sealed = *p;
  rk::param::mqtt_param_seal(sealed);
  const auto mine = rk::param::bytes_of(sealed);
  const bool same = current->size() == RK_PARAM_SIZE && std::memcmp(current->data(), mine.data(), RK_PARAM_SIZE) == 0;
  if (same) return 0;
  RK_LOGI("param changed, save!\n");
  return rk_customer_param_write(p);
}

int rk_customer_param_write(RkCustomerParam* p) {
  if (p == nullptr) return -1;
  // A write cut by a brown-out would corrupt the block: not below 7.3 V. An unknown
  // supply (no measurement yet) does not block the write.
  if (auto v = rk::board::read_supply_voltage(); v && *v < rk::param::kMinWriteVoltage) {
    RK_LOGE("low battery no write flash\n");
    return -1;
  }
  rk::param::mqtt_param_seal(*p);
  rk::platform::make_dirs("/misc");
  if (rk::param::detail::write_block(rk::param::kParamFile, rk::param::bytes_of(*p), 0700) != 0) {
    RK_LOGE("writting param failed!!!\n");
    return -1;
  }
  RK_LOGI("writting param sucessed!!!\n");
  return 0;
}

void rk_show_para(const RkCustomerParam* p) {
  if (p == nullptr) return;
  show_block(rk::param::layout_for(rk::Edition::mqtt, rk::param::BlockKind::param), rk::param::bytes_of(*p));
  RK_LOGI("DR Time 1:%02d:%02d \n", p->DailyReportTime1.Hour, p->DailyReportTime1.Min);
  RK_LOGI("DR Time 2:%02d:%02d \n", p->DailyReportTime2.Hour, p->DailyReportTime2.Min);
  for (int i = 0; i < 4; ++i) RK_LOGI("BT Time %d:%02d:%02d \n", i + 1, p->BatchTimeHour[i], p->BatchTimeMinute[i]);
}

void rk_show_stat(const RkStatistics* s) {
  if (s == nullptr) return;
  show_block(rk::param::layout_for(rk::Edition::mqtt, rk::param::BlockKind::stats), rk::param::bytes_of(*s));
}

void rk_show_flash_para() {
  RK_LOGI("Used Partion Id:%d\n", 0);
  RK_LOGI("==============ADC %d===================\n", 0);
  // Shown from a scratch copy so unsaved changes in memory stay as they are.
  RkCustomerParam from_file{};
  rk_get_para_from_flash(0, &from_file);
  rk_show_para(&from_file);
  rk_show_stat(rk_get_rokan_statistics());
}

RkStatistics* rk_get_rokan_statistics() {
  std::lock_guard lock(g_stat_mutex);
  if (g_stat.loaded != 1) rk_load_statistics();
  return &g_stat;
}

int rk_load_statistics() {
  std::lock_guard lock(g_stat_mutex);
  for (const char* old : {"/sdcard/mmcblk0p1/ka7_static.bin", "/sdcard/mmcblk0p1/rk_static.bin"}) {
    if (rk::platform::file_exists(old)) {
      rk::platform::remove_file(old);
      rk::platform::sync_all();
    }
  }
  if (!rk::platform::dir_exists(rk::param::kMqttStatsDir)) rk::platform::make_dirs(rk::param::kMqttStatsDir, 0777);
  g_stat_path = stats_path();
  RK_LOGI("filename:%s\n", g_stat_path.c_str());
  if (!rk::platform::file_exists(g_stat_path)) {
    RK_LOGE("File:%s,No Exist!\n", g_stat_path.c_str());
    RK_LOGE("Back File:%s,No Exist!\n", g_stat_path.c_str());
    std::memset(&g_stat, 0, sizeof g_stat);
    g_stat.loaded = 1;
    return 0;
  }
  auto data = rk::param::detail::read_block(g_stat_path);
  if (!data) {
    RK_LOGE("File:%s,can not be open!\n", g_stat_path.c_str());
    return -1;
  }
  std::memset(&g_stat, 0, sizeof g_stat);
  std::memcpy(&g_stat, data->data(), std::min(data->size(), sizeof g_stat));
  terminate_loaded(rk::param::BlockKind::stats, rk::param::bytes_of(g_stat));
  g_stat.loaded = 1;
  return 0;
}

int rk_save_statistics() {
  std::lock_guard lock(g_stat_mutex);
  // A block this run never read (a power-off before the load, or a card that could not be
  // read) holds nothing of the card's: writing it would wipe the counters there.
  if (g_stat.loaded != 1) {
    RK_LOGW("statistics not loaded, not saved\n");
    return -1;
  }
  if (g_stat_path.empty()) g_stat_path = stats_path();
  if (rk::param::detail::write_block(g_stat_path, rk::param::bytes_of(g_stat), 0644) != 0) {
    RK_LOGE("%s: %s\n", g_stat_path.c_str(), std::strerror(errno));
    return -1;
  }
  rk::platform::sync_all();
  RK_LOGI("OK! \n");
  return 0;
}

int rk_param_save_static() {
  RK_LOGI("start Save Statitics\n");
  return rk_save_statistics();
}

void rk_set_static_save_flag() { RK_LOGI("set static record flag\n"); }

void rk_daily_report_count_clear() {
  RkStatistics* s = rk_get_rokan_statistics();
  s->TriggerTimes = 0;
  s->SendDailyCnt = 0;
  auto bytes = rk::param::bytes_of(*s);
  // The per-day counters 20..31, the thumbnail time 32..35 and the block 36..49.
  std::memset(bytes.data() + offsetof(RkStatistics, SendDailyThumbCnt), 0, 50 - offsetof(RkStatistics, SendDailyThumbCnt));
  rk::platform::remove_file(rk::param::kWarningLog);
}
