// The key actions. Long ones (format, factory reset, upgrades, QR picture) run on their own
// thread, one at a time each, so the key thread keeps taking events; the test-key capture
// runs on the key thread itself.
#include <atomic>
#include <thread>

#include "rk_app_status.h"
#include "rk_capture.h"
#include "rk_clock.h"
#include "rk_indicators.h"
#include "rk_key_logic.h"
#include "rk_log.h"
#include "rk_mcu_ops.h"
#include "rk_mcu_types.h"
#include "rk_param.h"
#include "rk_qrcode.h"
#include "rk_thread_name.h"
#include "rk_upgrade_hooks.h"

// Each long task has its own record, so a second request for the same task is refused while
// different tasks may overlap.
RkTaskParam RestTskParam{};
RkTaskParam McuTskParam{};
RkTaskParam ModuleTskParam{};
RkTaskParam FormatTskParam{};

namespace rk::indicators {
namespace {

constexpr int kUpgradeFailed = 3;

// Passed by value into the thread; its strings must outlive the run, which the literals used below
// do.
struct TaskRun {
  RkTaskParam* task;
  const char* log_name;   // "RestTskParam" ...; nullptr: the "already run" message
  const char* thread_name;
  void (*body)();
};

// Claims the task's running flag and starts its thread; a request while it runs is only logged.
void run_once(const TaskRun& run) {
  // A failed exchange writes the flag's current value here, a successful one leaves it 0. The log
  // therefore shows IsRun:0 for a run that starts and 1 for a refused one.
  unsigned char expected = 0;
  const bool claimed =
      __atomic_compare_exchange_n(&run.task->IsRun, &expected, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
  if (run.log_name != nullptr) {
    RK_LOGI("%s.IsRun:%d\n", run.log_name, expected);
  } else if (!claimed) {
    RK_LOGI("thread has already run !!!\n");
  }
  if (!claimed) return;
  try {
    // The record is captured by copy because the caller's temporary is gone once run_once returns,
    // while the thread goes on.
    std::thread([run] {
      name_this_thread(run.thread_name);
      RK_LOGD("thread run\n");
      run.body();
      RK_LOGD("thread end\n");
      // The release store pairs with the acquire in the exchange, so the next run sees everything
      // this one wrote.
      __atomic_store_n(&run.task->IsRun, 0, __ATOMIC_RELEASE);
    }).detach();
  } catch (const std::system_error&) {
    RK_ERROR("thread %s creat fail!\n", run.thread_name);
    // No thread will clear the flag in this case; left at 1, it would refuse the task until the
    // process ends.
    __atomic_store_n(&run.task->IsRun, 0, __ATOMIC_RELEASE);
  }
}

void sd_format() {
  // After a failed upgrade the request only moves the status from 3 to 5 and the card is not
  // touched; formatting takes another request.
  if (rk_get_upgrade_status() == kUpgradeFailed) {
    rk_set_upgrade_status(5);
    return;
  }
  RK_LOGI("Format TF Card.\n");
  rk_media_card_format(1);
}

void factory_reset() {
  RK_LOGD("Begin to do facgtory reset!\n");
  // The reset runs only in set-up mode, power-on type 1.
  if (rk_get_poweron_type() != 1) return;
  // Read once, so the branches below all judge the same status even if an upgrade changes it
  // meanwhile.
  const int upgrade = rk_get_upgrade_status();
  if (upgrade == kUpgradeFailed) {
    // A failed upgrade's indication goes; the reset goes ahead at once.
    RK_LOGI("upgrade status not OK.\n");
    rk_led_flash_stop(0);
  } else if (upgrade == 1 || upgrade == 2) {
    RK_LOGI("upgrade status not OK.\n");
    return;
  } else if (rk_test_key_pressed() != 0) {
    RK_LOGI("Test Key Pressed.\n");
    return;
  }
  // From here on the reset is not abandoned. The parameters and the report count are cleared
  // before the two saves, so the saves take the new state, and both saves come before the reboot.
  rk_set_poweroff_type(RK_POWEROFF_REBOOT);
  platform::clock().sleep_ms(1000);
  led_flash_stop_all();
  rk_set_all_led_off();
  rk_set_all_led_on();
  rk_reset_para();
  rk_daily_report_count_clear();
  rk_customer_param_save(rk_get_rokan_param(), 1);
  rk_save_statistics();
  platform::clock().sleep_ms(2000);
  rk_sys_reboot();
}

void mcu_upgrade() { rk_upgrade_key_mcu_factory(); }
void module_upgrade() { rk_upgrade_key_module(); }

// DebugMode, QLogSwitch and LogLevel change together and are saved.
void apply_debug(int debug, int qlog) {
  RkCustomerParam* p = rk_get_rokan_param();
  p->DebugMode = static_cast<uint8_t>(debug);
  // A negative qlog keeps the stored switch, which is how the debug-only action leaves it alone.
  if (qlog >= 0) p->QLogSwitch = static_cast<uint8_t>(qlog);
  p->LogLevel = static_cast<uint8_t>(debug != 0 ? 3 : 1);
  rk_debug_mode_set(p->DebugMode);
  rk_log_level_set(p->LogLevel);
  rk_customer_param_save(p, 0);
  RK_LOGI("DebugMode:%d LogLevel:%d QLogSwitch:%d\n", p->DebugMode, p->LogLevel, p->QLogSwitch);
}

}  // namespace
}  // namespace rk::indicators

void rk_process_cmd_keyctrl(unsigned id) {
  using namespace rk::indicators;
  RK_LOGI("CMD id=0x%x\n", id);
  switch (id) {
    case kActionFactoryReset:
      run_once({&RestTskParam, "RestTskParam", "rk_key_reset", factory_reset});
      break;
    case kActionSdFormat:
      run_once({&FormatTskParam, nullptr, "rk_key_format", sd_format});
      break;
    case kActionQrCode:
      rk_do_qrcode_thread();
      break;
    case kActionDebugAndQlog: {
      RK_LOGI("[%s-%d] CMD_RK_SET_DEBUG_AND_QLOG_MODE\n", __func__, __LINE__);
      // The old DebugMode decides both new values, so the two switches end up equal even if they
      // differed: debug 1 with qlog 0 becomes 0 and 0.
      const bool on = rk_get_rokan_param()->DebugMode != 0;
      apply_debug(on ? 0 : 1, on ? 0 : 1);
      break;
    }
    case kActionDebugMode:
      RK_LOGI("[%s-%d] CMD_RK_SET_DEBUG_MODE\n", __func__, __LINE__);
      apply_debug(rk_get_rokan_param()->DebugMode != 0 ? 0 : 1, -1);
      break;
    case kActionMcuUpgrade:
      run_once({&McuTskParam, "McuTskParam", "rk_key_mcu", mcu_upgrade});
      break;
    case kActionModuleUpgrade:
      RK_LOGI("[%s-%d] CMD_RK_WIRELESS_MODULE_UPGGATE\n", __func__, __LINE__);
      run_once({&ModuleTskParam, "ModuleTskParam", "rk_key_module", module_upgrade});
      break;
    case kActionCapture:
      RK_LOGI("[%s-%d]:CMD_RK_SET_CAP_STATE\n", __func__, __LINE__);
      rk_start_capture();
      break;
    default:
      // An id without a case has no effect beyond the log line above.
      break;
  }
}
