/*
 * Keeps the run's shared state in one process-wide object that the threads reach through small
 * functions. The single-word values are independent atomics, so two reads in a row are not a
 * consistent snapshot of both. Time stamps are whole structures and are therefore copied under a
 * mutex, while the end of network registration passes through a signal with a bounded wait.
 */
#include "rk_app_status.h"

#include <array>
#include <atomic>
#include <mutex>

#include "rk_clock.h"
#include "rk_done_signal.h"
#include "rk_log.h"
#include "rk_param.h"

namespace {

// Upgrade status 5 is "no upgrade in progress": the power-on dispatch goes on to the
// network only there, so a run starts with it.
constexpr int kNoUpgradeRunning = 5;

struct AppStatus {
  std::atomic<int> g4{0};
  std::atomic<int> upgrade{kNoUpgradeRunning};
  std::atomic<int> usb{0};
  std::atomic<int> media{0};
  std::atomic<int> pir_monitor{0};
  std::atomic<int> card_error{0};
  std::atomic<int> low_power_alarm{0};
  std::mutex stamps_mu;
  // count_ sizes the array, so a new stamp must be added before it.
  std::array<RkTime, static_cast<size_t>(RkStamp::count_)> stamps{};
  rk::app::DoneSignal net_reg_finished;
};

AppStatus& g() {
  // Built on the first call, which the language makes thread-safe, so the values are initialised
  // before any accessor uses them.
  static AppStatus s;
  return s;
}

}  // namespace

int rk_set_4g_status(int status) {
  if (status < 0 || status > 6) {
    RK_LOGE("Type format error\n");
    return -1;
  }
  g().g4.store(status);
  RK_LOGI("SetStatus:%d\n", status);
  return 0;
}
int rk_get_4g_status() { return g().g4.load(); }

void rk_set_upgrade_status(int status) {
  // A value out of range is dropped without a log or a return code: 6 is accepted as a 4G status
  // but ignored here.
  if (status >= 0 && status <= 5) g().upgrade.store(status);
}
int rk_get_upgrade_status() { return g().upgrade.load(); }

void rk_set_usb_status(int status) { g().usb.store(status); }
int rk_get_usb_status() { return g().usb.load(); }

void rk_set_media_status(int status) { g().media.store(status); }
int rk_get_media_status() { return g().media.load(); }

void rk_set_pir_monitor_flag(int flag) { g().pir_monitor.store(flag); }
int rk_get_pir_monitor_flag() { return g().pir_monitor.load(); }

void rk_set_card_error_flag(int flag) {
  g().card_error.store(flag);
  if (flag != 0) RK_ERROR("errFlag = %d\n", flag);
}
int rk_get_card_error_flag() { return g().card_error.load(); }

void rk_set_low_power_alarm_flag(int flag) { g().low_power_alarm.store(flag); }
int rk_get_low_power_alarm_flag() { return g().low_power_alarm.load(); }

void rk_status_stamp_set(RkStamp which, const RkTime& t) {
  const auto i = static_cast<size_t>(which);
  // The unsigned cast turns a negative value into a huge index, so one comparison covers both
  // ends; count_ itself, 10, is refused too.
  if (i >= g().stamps.size()) return;
  std::lock_guard<std::mutex> lock(g().stamps_mu);
  g().stamps[i] = t;
}

void rk_status_stamp_now(RkStamp which) {
  rk_status_stamp_set(which, rk_time_from_civil(rk::platform::clock().utc_now()));
}

// Returns a copy made under the lock, so a writer cannot change it halfway. A stamp that was never
// set, or an index out of range, gives a default RkTime.
RkTime rk_status_stamp_get(RkStamp which) {
  const auto i = static_cast<size_t>(which);
  if (i >= g().stamps.size()) return {};
  std::lock_guard<std::mutex> lock(g().stamps_mu);
  return g().stamps[i];
}

void rk_post_response_start_time_set(const RkTime& t) { rk_status_stamp_set(RkStamp::post_response_start, t); }
void rk_post_response_stop_time_set(const RkTime& t) { rk_status_stamp_set(RkStamp::post_response_stop, t); }

void rk_daily_file_add(int n) {
  RkStatistics* s = rk_get_rokan_statistics();
  if (s == nullptr) return;
  // The sum is cut to 16 bits, so 65535 plus 1 becomes 0. The count changes before the save flag
  // is set, so a save triggered by the flag finds the new value.
  s->SdTotalFile = static_cast<uint16_t>(s->SdTotalFile + n);
  rk_set_static_save_flag();
  RK_LOGI("SdTotalFile:%d\n", s->SdTotalFile);
}

int rk_net_reg_finish_cond_wait(std::chrono::milliseconds bound) {
  if (g().net_reg_finished.wait(bound)) return 0;
  // The bound is logged in whole seconds: 40 minutes prints 2400, and less than one second prints
  // 0.
  RK_ERROR("net reg finish not signalled within %lld s\n", static_cast<long long>(bound.count() / 1000));
  return -1;
}

void rk_net_reg_finish_cond_signal() {
  RK_LOGI("rk_net_reg_finish_cond_signal\n");
  g().net_reg_finished.signal();
}

namespace rk::app {

void reset_app_status() {
  AppStatus& s = g();
  s.g4 = 0;
  // Must be 5 rather than 0, because gated_action starts nothing at any other value.
  s.upgrade = kNoUpgradeRunning;
  s.usb = 0;
  s.media = 0;
  s.pir_monitor = 0;
  s.card_error = 0;
  s.low_power_alarm = 0;
  {
    // The inner scope releases the mutex before the signal is reset, so the two are not held
    // together.
    std::lock_guard<std::mutex> lock(s.stamps_mu);
    s.stamps = {};
  }
  s.net_reg_finished.reset();
}

}  // namespace rk::app
