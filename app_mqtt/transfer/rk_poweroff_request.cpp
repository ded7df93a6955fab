#include "rk_clock.h"
#include "rk_log.h"
#include "rk_param.h"
#include "rk_send_loop.h"
#include "rk_send_loop_internal.h"

namespace rk::transfer::loop {
namespace {

constexpr int kSdPolls = 20;
constexpr int kSdPollMs = 500;
constexpr int kMcuRetryMs = 5000;

// Waits while the card's state is not known yet (4, 5); true when it is mounted (1, 2).
// A card known to be absent or in error ends the wait at once: nothing can come of it.
bool card_ready_for_housekeeping() {
  for (int i = 0; i < kSdPolls; ++i) {
    const int s = call(e().sd_status, "sd_status", 0);
    if (s == 1 || s == 2) return true;
    if (s != 4 && s != 5) return false;
    rk::platform::clock().sleep_ms(kSdPollMs);
  }
  return false;
}

HourMinute now_hm() {
  const rk::platform::CivilTime c = rk::platform::clock().utc_now();
  return {c.hour, c.minute};
}

}  // namespace
}  // namespace rk::transfer::loop

using namespace rk::transfer;
using namespace rk::transfer::loop;

void rk_update_batch_time(int from_now) {
  RK_LOGI("update batch time\n");
  RkCustomerParam* p = rk_get_rokan_param();
  const auto next = next_batch_time(p->SendMode, from_now != 0, now_hm(), {p->BatchTimeHour[0], p->BatchTimeMinute[0]});
  if (!next) return;
  p->BatchTimeHour[0] = static_cast<uint8_t>(next->hour);
  p->BatchTimeMinute[0] = static_cast<uint8_t>(next->minute);
  RK_LOGI("BatchTime:%02d:%02d\n", next->hour, next->minute);
  rk_set_param_save_flag();
}

int rk_abnormal_update_batch_time() {
  const RkCustomerParam* p = rk_get_rokan_param();
  const HourMinute now = now_hm();
  const HourMinute batch{p->BatchTimeHour[0], p->BatchTimeMinute[0]};
  const int interval = p->SendMode == 1 ? 60 : p->SendMode == 2 ? 240 : 360;
  const int diff = ((batch.hour * 60 + batch.minute - now.hour * 60 - now.minute) % 1440 + 1440) % 1440;
  RK_LOGI("differenceTime:%d currentTime:%02d:%0d BatchTime:%02d:%02d\n", diff, now.hour, now.minute, batch.hour,
          batch.minute);
  if (!batch_time_too_far(p->SendMode, now, batch)) return 0;
  RK_LOGI("differenceTime > %d,need updata batch time\n", interval);
  return 1;
}

int rk_send_poweroff_msg() {
  const int t = poweron_type();
  RK_LOGI("startup:%d,s_bShuttingDown:%d\n", t, shutdown_mark_taken() ? 1 : 0);
  if (!take_shutdown_mark()) return 0;
  run(e().battery_pre_voltage_set, "battery_pre_voltage_set");

  const RkCustomerParam* p = rk_get_rokan_param();
  if (p->SendMode != 0 && p->RemoteControl == 0) {
    if (t == 1) {
      rk_update_batch_time(1);
    } else if (t == 10 && rk_abnormal_update_batch_time() == 1) {
      rk_update_batch_time(1);
    }
  }
  if (!call(e().sd_format_pending, "sd_format_pending", false) && card_ready_for_housekeeping()) {
    run(e().media_housekeeping, "media_housekeeping");
    run(e().log_size_check, "log_size_check");
  }
  save_all();
  const bool capture_batch = capture_wake(t) && p->SendMode != 0;
  if (!capture_batch && t != 3) call(e().modem_deinit, "modem_deinit", -1);
  if (p->QLogSwitch != 0) run(e().stop_qlog, "stop_qlog");
  run(e().notify_recorder_poweroff, "notify_recorder_poweroff");

  const auto type = call(e().poweroff_type, "poweroff_type", 0);
  const auto step = static_cast<unsigned>(call(e().net_search_step, "net_search_step", 0));
  // For the wake-up timeline and the benchmark (so at the factory log level too): the
  // prescribed waits this wake-up sat through on its way here.
  RK_LOGW("critical-path waits: %lld ms\n", static_cast<long long>(rk::platform::critical_path_waited_us() / 1000));
  call(e().mcu_poweroff, "mcu_poweroff", -1, type, step);
  // The MCU cuts the power after the commit; still running means it did not take it.
  rk::platform::clock().sleep_ms(kMcuRetryMs);
  RK_LOGE("MCU PowerOFF Error,Retry.\n");
  call(e().mcu_poweroff, "mcu_poweroff", -1, type, step);
  return 0;
}
