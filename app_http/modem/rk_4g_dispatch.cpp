// The public doors of the modem layer: dispatch by module family, status, signal level,
// diagnostics and the USB network bring-up.
#include <atomic>
#include <optional>

#include "rk_4g_steps_common.h"
#include "rk_clock.h"
#include "rk_files.h"
#include "rk_runner.h"
#include "rk_sysfs_gpio.h"

using namespace rk::http_modem;

namespace {

// Routes each public call to the EG91 or EG915G implementation and serves the shared status,
// signal and operator values. dispatch picks the family from the ModuleVersion text in the task's
// statistics, so that field must be filled before a dispatched call. The two SIM checks talk to
// the module directly, whatever its family. The getters read ModemState under its mutex and report
// what earlier dialogues left there.
struct FamilyOps {
  int (*eg91)(RkNetTask*);
  int (*eg915g)(RkNetTask*);
};

// This family has no USB network dialogue of its own, so a complete task is answered with success
// and nothing is sent.
int eg91_usb_net_apn_cfg(RkNetTask* task) { return task_complete(task) ? 0 : kRk4gStopped; }
int eg91_other_sim_apn_cfg(RkNetTask* task) { return other_sim_apn_cfg(task); }
// Parses nothing: it reports -1 when ModuleSubversion is still empty. The eg91_sim_init dialogue
// fills that field in its step 4.
int version_parse(RkNetTask* task) { return task_complete(task) && field(task->statisticsParam->ModuleSubversion).empty() ? -1 : 0; }

// Both family members must be set, as the chosen one is called without a null test. An empty or
// unrecognised version runs neither and gives kRk4gUnknownModule; what only labels the log line.
int dispatch(RkNetTask* task, const FamilyOps& ops, const char* what) {
  if (!task_complete(task)) return kRk4gStopped;
  const std::string_view version = field(task->statisticsParam->ModuleVersion);
  switch (family_of(version)) {
    case Family::eg915g:
      return ops.eg915g(task);
    case Family::eg91:
      return ops.eg91(task);
    case Family::unknown:
      break;
  }
  RK_ERROR("%s: unknown module version [%.*s]\n", what, static_cast<int>(version.size()), version.data());
  return kRk4gUnknownModule;
}

}  // namespace

int rk_4g_module_info_get(RkNetTask* task) { return common_module_info_get(task); }
int rk_4g_module_complete_init(RkNetTask* task) {
  return dispatch(task, {eg91_sim_init, rk_eg915g_module_complete_init}, __func__);
}
int rk_4g_module_part_init(RkNetTask* task) {
  return dispatch(task, {eg91_register_net_auto, rk_eg915g_module_part_init}, __func__);
}
int rk_4g_sim_register_net(RkNetTask* task) {
  return dispatch(task, {eg91_register_net_manual, rk_eg915g_sim_register_net}, __func__);
}
int rk_4g_usb_net_cfg(RkNetTask* task) { return dispatch(task, {eg91_usb_net_apn_cfg, rk_eg915g_usb_net_cfg}, __func__); }
int rk_4G_qsclk_set(RkNetTask* task) { return dispatch(task, {eg91_qsclk_set, rk_eg915g_qsclk_set}, __func__); }
int rk_4G_other_sim_apn_cfg(RkNetTask* task) {
  return dispatch(task, {eg91_other_sim_apn_cfg, eg91_other_sim_apn_cfg}, __func__);
}
int rk_4G_parse_module_version(RkNetTask* task) { return dispatch(task, {version_parse, version_parse}, __func__); }
int rk_4G_iccid_get(RkNetTask* task) { return dispatch(task, {iccid_get, iccid_get}, __func__); }
int rk_4G_file_transfer(RkNetTask*) { return 0; }

int rk_4G_usb_init() {
  // GPIO 16 enables the module's USB.
  rk::platform::gpio_export(16);
  // The pin must be an output before a value is written to it. The export result is not looked at,
  // so a pin that is already exported does not stop the bring-up.
  if (rk::platform::gpio_set_direction(16, true) != 0) return -1;
  return rk::platform::gpio_write_value(16, 1);
}

int rk_4G_status_get() {
  std::lock_guard<std::mutex> lock(state().mu);
  return state().status;
}

// Accepts 0 to 6 and leaves the old status in place on anything else. The full initialisations
// bypass this call and write 1 themselves.
int rk_4G_status_set(int status) {
  if (status < 0 || status > 6) {
    RK_LOGE("Type format error\n");
    return -1;
  }
  RK_LOGI("state=%d\n", status);
  std::lock_guard<std::mutex> lock(state().mu);
  state().status = status;
  return 0;
}

int rk_4G_sim_IsInsert() { return 1; }

// On 4G the value is an RSRP magnitude, so smaller is stronger: 97 is above 95 but within 115 and
// gives level 3. On 2G and 3G larger is stronger: 18 is above 17 but within 31 and gives level 4,
// while 32 and up gives 0.
int rk_4G_signal_level_get(int generation, int value, int* level) {
  if (!level) {
    RK_LOGE("pointer[%s] is NULL\n", "value");
    return -1;
  }
  struct Band {
    int upto;
    int level;
  };
  // First band whose upper bound is not below the value wins.
  static constexpr Band k4g[] = {{0, 0}, {95, 4}, {115, 3}, {1 << 30, 2}};
  static constexpr Band k23g[] = {{0, 0}, {9, 2}, {17, 3}, {31, 4}, {1 << 30, 0}};
  *level = 0;
  // The level is already 0 here, so a negative value or an unknown generation returns success with
  // level 0.
  if (value < 0) return 0;
  const auto pick = [&](const auto& table) {
    for (const Band& b : table) {
      if (value <= b.upto) {
        *level = b.level;
        return;
      }
    }
  };
  if (generation == 4) {
    pick(k4g);
  } else if (generation == 2 || generation == 3) {
    pick(k23g);
  }
  return 0;
}

namespace {
// Atomic, so the probe may be set on one thread while another checks it.
std::atomic<int (*)()> g_cable_probe{nullptr};
}  // namespace

void rk_4G_usb_cable_probe_set(int (*probe)()) { g_cable_probe.store(probe); }

int rk_while_exit_check() {
  // The USB-mode watch owns the cable state; without a probe there is no cable.
  int (*probe)() = g_cable_probe.load();
  // The local copy makes the null test and the call use the same pointer, even if the probe is
  // replaced in between.
  return probe && probe() ? 0 : 1;
}

// The query answers are not evaluated; they matter only for the log that ask writes. The result
// rests on the CEREG loop alone, where 0,1 is home and 0,5 roaming.
int rk_sim_test(RkNetTask* task) {
  if (!task_complete(task)) return kRk4gStopped;
  TaskPort port(task);
  static constexpr const char* kQueries[] = {
      "AT+QCFG=\"ims\"\r", "AT+QMBNCFG=\"list\"\r", "AT+CIMI\r",   "AT+CSCA?\r",
      "ATI\r",             "AT+CGCONTRDP\r",        "AT+CGDCONT?\r",
  };
  for (const char* q : kQueries) {
    if (port.stop_requested()) return kRk4gStopped;
    ask(port, q, "OK", 200, 3);
  }
  int ret = kRk4gStepTimeout;
  for (int retry = 0; retry < 20 && !port.stop_requested(); ++retry) {
    const std::string a = ask(port, "AT+CEREG?\r", "+CEREG:", 200, 3);
    if (rk::at::has(a, "+CEREG: 0,1") || rk::at::has(a, "+CEREG: 0,5")) {
      ret = 0;
      break;
    }
    RK_LOGI("retryTime = %d\n", retry);
    rk::platform::clock().sleep_ms(300);
  }
  if (ret != 0) RK_LOGW("reg net timeout!\n");
  // These run after a registration timeout too, so the log shows the network state that went with
  // it. A stop during the wait above also ends here, as kRk4gStopped.
  for (const char* q : {"AT+CNUM\r", "AT+CGREG?\r", "AT+QNWINFO\r", "AT+QCSQ\r"}) {
    if (port.stop_requested()) return kRk4gStopped;
    ask(port, q, "OK", 200, 3);
  }
  RK_LOGI("ret:[0x%08X]\n\n", static_cast<unsigned>(ret));
  return ret;
}

int rk_sim_net_register_check(RkNetTask* task) {
  if (!task_complete(task)) return kRk4gStopped;
  TaskPort port(task);
  // The registered patterns stand before OK because a successful CGREG answer carries OK as well.
  // Step 2 finishes with 0 on either OK or ERROR, so only registration decides the result.
  std::vector<StepDef> steps = {
      {1, "AT+CGREG?\r",
       {{{"+CGREG: 0,1", "+CGREG: 0,5"},
         [](StepRun&, std::string_view a) {
           RK_LOGI("reg net sucess:%s", std::string(rk::at::after(a, "+CGREG:")).c_str());
           return enter(2);
         }},
        {{"OK", "ERROR"}, [](StepRun&, std::string_view) { return ask_again(200); }}}},
      {2, "AT+CIMI\r", {{{"OK", "ERROR"}, [](StepRun&, std::string_view) { return finish(0); }}}},
  };
  StepRun run(port, dialogue_spec("rk_sim_net_register_check", 200, port), std::move(steps));
  return run.run(1);
}

int rk_4G_net_generation_get() {
  std::lock_guard<std::mutex> lock(state().mu);
  return state().generation;
}
// The scale depends on the generation, so interpret the number together with
// rk_4G_net_generation_get.
int rk_4G_signal_get() {
  std::lock_guard<std::mutex> lock(state().mu);
  return state().signal;
}
const char* rk_4G_operator_code_get() {
  // A copy per thread lets the lock go before the caller reads the text. The returned pointer
  // holds until the same thread calls this function again.
  static thread_local std::string copy;
  std::lock_guard<std::mutex> lock(state().mu);
  copy = state().operator_code;
  return copy.c_str();
}
