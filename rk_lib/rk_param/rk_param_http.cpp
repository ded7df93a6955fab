// trailcam-http parameter block and statistics.
#include <cerrno>
#include <cstring>
#include <mutex>

#include "rk_clock.h"
#include "rk_edition.h"
#include "rk_files.h"
#include "rk_log.h"
#include "rk_log_hooks.h"
#include "rk_log_info.h"
#include "rk_param.h"
#include "rk_param_codec.h"
#include "rk_param_fields.h"
#include "rk_param_store.h"

namespace {

// Keeps one parameter block and one statistics block in memory for trailcam-http and moves them
// between RAM and their files. The getters load on first use and then hand out pointers to these
// globals, so callers edit the blocks in place and call a save. A load checks size and checksum
// and falls back to freshly written defaults. The statistics load fetches the parameters first,
// because FirstUpdateFlag decides whether the old statistics are dropped. The mutex covers the two
// callbacks, not the blocks.
RkHttpCustomerParam g_http_param{};
bool g_http_param_loaded = false;
RkHttpStatistics g_http_stat{};
bool g_http_stat_loaded = false;

// Callers copy a callback out under the mutex and run it after the lock is released, so a callback
// may install another one without deadlock.
struct Hooks {
  std::mutex mutex;
  std::function<std::optional<int>()> battery_capacity;
  std::function<void()> storage_retry;
};
Hooks& hooks() {
  // The static is built on first call, so a setter that runs during another file's static
  // initialisation still finds a constructed mutex.
  static Hooks h;
  return h;
}

constexpr int kStorageRetryWaitMs = 500;

// The card's folders are made only while the card is there, never on the root file system.
void make_stats_dir() {
  if (rk::platform::dir_exists("/mnt/mmc")) rk::platform::make_dirs("/mnt/mmc/DCIM/THUMB");
}

int write_http_param(RkHttpCustomerParam& p) {
  // Sealing comes right before the write, so the checksum in the file matches the bytes written
  // with it.
  rk::param::http_param_seal(p);
  rk::platform::make_dirs("/misc");
  if (rk::param::detail::write_block(rk::param::kParamFile, rk::param::bytes_of(p), 0700) != 0) {
    RK_LOGE("writting customer param to rkSysParm.bin failed!!!\n");
    return -1;
  }
  return 0;
}

int write_http_stats(RkHttpStatistics& s) {
  rk::param::http_stats_seal(s);
  make_stats_dir();
  if (rk::param::detail::write_block(rk::param::kHttpStatsFile, rk::param::bytes_of(s), 0644) != 0) {
    RK_LOGE("open file: [%s] failed!!!\n\n", rk::param::kHttpStatsFile);
    return -1;
  }
  return 0;
}

void show_block(const rk::param::Layout& layout, std::span<const uint8_t> bytes) {
  for (const auto& f : layout.fields) {
    // The mask argument is true here, so non-empty secret fields reach the log as "******".
    RK_LOGI("%s: %s \n", std::string(f.name).c_str(), rk::param::field_text(f, bytes, true).c_str());
  }
}

}  // namespace

namespace rk::param {

void set_battery_capacity_provider(std::function<std::optional<int>()> provider) {
  std::lock_guard lock(hooks().mutex);
  hooks().battery_capacity = std::move(provider);
}

void set_storage_retry_request(std::function<void()> request) {
  std::lock_guard lock(hooks().mutex);
  hooks().storage_retry = std::move(request);
}

namespace detail {

void install_log_providers() {
  rk::log::set_param_debug_mode_provider([] {
    // Reads the global directly rather than through rk_get_http_param, which could start a file
    // load from inside a log call. Before the first load the answer is 0.
    return rk::is_http_edition() ? (g_http_param_loaded ? g_http_param.DebugMode : 0) : gprkParam->DebugMode;
  });
  rk::log::set_cam_info_provider([] {
    rk::log::CamInfo c;
    if (rk::is_http_edition()) {
      c.cam_mode = g_http_param.CamMode;
      c.image_size = g_http_param.ImgSize;
      c.multishot = g_http_param.Multishot;
      c.remote_control = g_http_param.GprsMode;
      return c;
    }
    const RkCustomerParam& p = *gprkParam;
    c.cam_mode = p.CamMode;
    c.image_size = p.ImgSize;
    c.multishot = p.Multishot;
    c.multishot_interval = p.MultishotInterval;
    c.video_size = p.VideoSize;
    c.video_length = p.VideoLenth;
    c.remote_control = p.RemoteControl;
    return c;
  });
}

}  // namespace detail

void reset_for_tests() {
  // Only memory and callbacks are cleared; the files stay. With both flags false, the next getter
  // call reads them again.
  std::memset(gprkParam, 0, sizeof *gprkParam);
  std::memset(gprkStat, 0, sizeof *gprkStat);
  g_http_param = {};
  g_http_param_loaded = false;
  g_http_stat = {};
  g_http_stat_loaded = false;
  set_battery_capacity_provider(nullptr);
  set_storage_retry_request(nullptr);
  rk::log::set_param_debug_mode_provider(nullptr);
  rk::log::set_cam_info_provider(nullptr);
}

}  // namespace rk::param

RkHttpCustomerParam* rk_get_http_param() {
  if (!g_http_param_loaded) rk_customer_param_load(&g_http_param);
  return &g_http_param;
}

int rk_customer_param_load(RkHttpCustomerParam* p) {
  if (p == nullptr) return -1;
  // Set before the file is read, so a failed load is not repeated by the getter. Loading into a
  // caller's own block leaves the flag alone.
  if (p == &g_http_param) g_http_param_loaded = true;
  rk::param::detail::install_log_providers();
  auto data = rk::param::detail::read_block(rk::param::kParamFile);
  if (!data) {
    RK_LOGW("%s not exist, create it with the defaults\n", rk::param::kParamFile);
    rk::param::http_param_defaults(*p);
    return write_http_param(*p);
  }
  // The file is checked in a local copy, so *p keeps its old content until the block is accepted
  // or replaced by defaults.
  RkHttpCustomerParam loaded{};
  if (data->size() >= RK_HTTP_PARAM_SIZE) std::memcpy(&loaded, data->data(), RK_HTTP_PARAM_SIZE);
  // A file of 223 bytes is never copied and falls to the defaults by its size alone. In a longer
  // file only the first 224 bytes count.
  if (data->size() < RK_HTTP_PARAM_SIZE || loaded.checksum != rk::param::http_param_checksum(loaded)) {
    RK_LOGE("customer param checksum error, reset to the defaults\n");
    rk::param::http_param_defaults(*p);
    return write_http_param(*p);
  }
  // Must follow the checksum test, since cutting a text changes bytes that the stored sum covers.
  rk::param::terminate_texts(rk::param::layout_for(rk::Edition::http, rk::param::BlockKind::param), rk::param::bytes_of(loaded));
  *p = loaded;
  return 0;
}

int rk_customer_param_save(RkHttpCustomerParam* p) {
  if (p == nullptr) return -1;
  std::function<std::optional<int>()> capacity;
  {
    std::lock_guard lock(hooks().mutex);
    capacity = hooks().battery_capacity;
  }
  if (capacity) {
    // Only a reading of exactly 0 refuses the save. With no provider, or no reading from it, the
    // save goes on.
    if (auto c = capacity(); c && *c == 0) {
      RK_LOGE("low battery!\n");
      return -1;
    }
  }
  // Seal before comparing: the checksum is part of the 224 bytes compared, and a stale one would
  // make equal settings look changed.
  rk::param::http_param_seal(*p);
  auto current = rk::param::detail::read_block(rk::param::kParamFile);
  if (current && current->size() == RK_HTTP_PARAM_SIZE && std::memcmp(current->data(), p, RK_HTTP_PARAM_SIZE) == 0) return 0;
  RK_LOGI("change customer's parameters!\n");
  if (write_http_param(*p) != 0) return -1;
  RK_LOGI("save customer's parameters successful!\n");
  return 0;
}

RkHttpStatistics* rk_get_http_statistics() {
  if (!g_http_stat_loaded) rk_http_statistics_load();
  return &g_http_stat;
}

int rk_http_statistics_load() {
  const auto settings = rk::settings::Settings::load_board();
  RkHttpCustomerParam* param = rk_get_http_param();
  g_http_stat_loaded = true;
  // The flag is cleared after the new statistics are written, so a power cut in between repeats
  // the reset at the next start.
  if (param->FirstUpdateFlag == 1) {
    RK_LOGI("FirstUpdateFlag = [%d],First start!!!,reset all param \n", param->FirstUpdateFlag);
    rk::platform::remove_file(rk::param::kHttpStatsFile);
    rk::param::http_stats_defaults(g_http_stat, settings);
    const int rc = write_http_stats(g_http_stat);
    param->FirstUpdateFlag = 0;
    rk_customer_param_save(param);
    return rc;
  }
  auto data = rk::param::detail::read_block(rk::param::kHttpStatsFile);
  if (!data) {
    RK_LOGE("errno = [%d,%s]\n", errno, std::strerror(errno));
    RK_LOGE("open file: [%s] failed!!!\n\n", rk::param::kHttpStatsFile);
    std::function<void()> retry;
    {
      std::lock_guard lock(hooks().mutex);
      retry = hooks().storage_retry;
    }
    // One retry only: ask for the storage, wait 500 ms, read again. The wait happens even without
    // a callback.
    if (retry) retry();
    rk::platform::clock().sleep_ms(kStorageRetryWaitMs);
    data = rk::param::detail::read_block(rk::param::kHttpStatsFile);
  }
  if (!data) {
    // Still nothing: start from the defaults; a missing file is created now, any other
    // failure leaves the card alone.
    const bool missing = errno == ENOENT;
    rk::param::http_stats_defaults(g_http_stat, settings);
    if (missing) return write_http_stats(g_http_stat);
    return -1;
  }
  RkHttpStatistics loaded{};
  if (data->size() >= RK_HTTP_STAT_SIZE) std::memcpy(&loaded, data->data(), RK_HTTP_STAT_SIZE);
  if (data->size() < RK_HTTP_STAT_SIZE || loaded.checksum != rk::param::http_stats_checksum(loaded)) {
    RK_LOGE("statistics checksum error, reset to the defaults\n");
    rk::param::http_stats_defaults(g_http_stat, settings);
    return write_http_stats(g_http_stat);
  }
  rk::param::terminate_texts(rk::param::layout_for(rk::Edition::http, rk::param::BlockKind::stats), rk::param::bytes_of(loaded));
  g_http_stat = loaded;
  // When the fill reports a change, the block is written again, which also renews its checksum.
  if (rk::param::http_stats_fill_service(g_http_stat, settings)) return write_http_stats(g_http_stat);
  return 0;
}

int rk_http_statistics_save() {
  if (write_http_stats(g_http_stat) != 0) return -1;
  rk::platform::sync_all();
  return 0;
}

int rk_all_param_reset() {
  rk::param::http_param_defaults(g_http_param);
  // Both flags are set so that a later getter does not load a file over the fresh defaults.
  g_http_param_loaded = true;
  rk::param::http_stats_defaults(g_http_stat, rk::settings::Settings::load_board());
  g_http_stat_loaded = true;
  const int rc_param = write_http_param(g_http_param);
  // Written even if the parameter write failed; either failure makes the result -1.
  const int rc_stat = write_http_stats(g_http_stat);
  rk::platform::sync_all();
  if (rc_param != 0 || rc_stat != 0) return -1;
  RK_LOGI("param reset successful !!!\n");
  return 0;
}

void rk_show_para(const RkHttpCustomerParam* p) {
  if (p == nullptr) return;
  show_block(rk::param::layout_for(rk::Edition::http, rk::param::BlockKind::param), rk::param::bytes_of(*p));
}

void rk_show_stat(const RkHttpStatistics* s) {
  if (s == nullptr) return;
  show_block(rk::param::layout_for(rk::Edition::http, rk::param::BlockKind::stats), rk::param::bytes_of(*s));
}
