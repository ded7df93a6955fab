/*
 * Turns the reason for a power-on into the work started for it, watches the USB cable, and
 * switches the camera towards sleep or back awake. rk_app_init maps the type to a plan, waits for
 * the card where the plan needs it, and passes the action chosen by the pure functions to apply.
 * The USB monitor samples its inputs about once a second, lets usb_monitor_step decide on a state
 * kept in its own loop, and then carries out the step. With a cable present rk_app_init returns
 * early, so the two do not both act on one wake-up.
 */
#include "rk_app_init.h"

#include <thread>
#include <vector>

#include "rk_app_status.h"
#include "rk_board.h"
#include "rk_capture.h"
#include "rk_clock.h"
#include "rk_indicators.h"
#include "rk_ipc.h"
#include "rk_log.h"
#include "rk_mcu_ops.h"
#include "rk_mcu_types.h"
#include "rk_param.h"
#include "rk_power_timers.h"
#include "rk_recorder_link.h"
#include "rk_runner.h"
#include "rk_send_loop.h"
#include "rk_startup.h"
#include "rk_status_registry.h"
#include "rk_thread.h"

namespace rk::app {

PowerOnPlan power_on_plan(int t) {
  struct Row {
    int type;
    PowerOnPlan plan;
  };
  static constexpr Row kTable[] = {
      {RK_MCU_STARTUP_OFF, PowerOnPlan::off},          {RK_MCU_STARTUP_ONKEY, PowerOnPlan::key_setup},
      {RK_MCU_STARTUP_TIMELAPSE, PowerOnPlan::capture}, {RK_MCU_STARTUP_NORMAL, PowerOnPlan::normal_setup},
      {RK_MCU_STARTUP_PIR, PowerOnPlan::capture},       {RK_MCU_STARTUP_BATCH_SEND, PowerOnPlan::batch_send},
  };
  for (const Row& r : kTable) {
    if (r.type == t) return r.plan;
  }
  // A type without a row lands here, so a new wake-up reason needs a row only when it must do
  // something other than the network search.
  return PowerOnPlan::network;
}

// The cable is tested first, so it gives key set-up even when the boot mode is unusable. Without a
// cable, 12 gives {12, true} and -1 gives {0, false}; the false tells that fallback from a real
// boot mode 0.
StartupType startup_poweron_type(int boot_mode, bool usb_cable) {
  if (usb_cable) return {RK_MCU_STARTUP_ONKEY, true};
  constexpr int kFirst = RK_MCU_STARTUP_OFF;
  constexpr int kLastReason = RK_MCU_STARTUP_BATCH_SEND;
  constexpr int kUpgrade = RK_MCU_STARTUP_UPGRADE;
  const bool is_type = (boot_mode >= kFirst && boot_mode <= kLastReason) || boot_mode == kUpgrade;
  if (!is_type) return {RK_MCU_STARTUP_OFF, false};
  return {boot_mode, true};
}

InitAction capture_action(int sd_status, int send_mode) {
  // A card still unknown after the wait also ends here, so a capture wake-up cannot hang on a
  // silent recorder.
  if (sd_status != 1) return InitAction::poweroff;
  return send_mode == 0 ? InitAction::network_search : InitAction::none;
}

InitAction gated_action(int upgrade_status, bool sim_insert, InitAction wanted) {
  // The upgrade test comes before the SIM test so that a missing SIM cannot power the camera off
  // during an upgrade: status 3 without a SIM gives none, status 5 without one gives poweroff.
  if (upgrade_status != 5) return InitAction::none;
  return sim_insert ? wanted : InitAction::poweroff;
}

// Changes only the state passed in; the caller performs the step. For example, a cable with
// storage status 5 on the first pass only sets cable_seen; status 1 on the next pass, with
// usb_status 0, starts mass storage with the wait.
UsbMonitorStep usb_monitor_step(UsbMonitorState& s, const UsbMonitorInput& in) {
  UsbMonitorStep step;
  if (in.cable) {
    s.cable_seen = true;
    // Mass storage needs a card the recorder has reported: not before its storage event.
    if (s.armed && rk_storage_status_known(in.storage_status) && in.storage_status != 0) {
      // While usb_status is 1 the state stays armed, so plugged is reported on every such pass,
      // not just the first.
      step.plugged = true;
      if (in.usb_status != 1) {
        // Disarming makes the start happen once per cable; without it the gadget script would run
        // again on each pass.
        s.armed = false;
        s.released = true;
        step.start_mass_storage = true;
        step.wait_before_gadget = !s.first_pass;
      }
    }
  } else if (s.cable_seen) {
    // The cable that was there is gone: the camera is put away.
    step.request_poweroff = true;
    // Clearing this limits the request to one per removal, and arming again lets the next cable
    // start mass storage.
    s.cable_seen = false;
    s.armed = true;
    s.released = true;
  }
  s.first_pass = false;
  return step;
}

}  // namespace rk::app

namespace {

using namespace rk::app;

constexpr unsigned kUsbDetectGpio = 61;
constexpr const char* kGadgetScript = "/customer/gadget/udc-msdc.sh";

void request_poweroff() {
  RK_LOGI("send power off\n");
  rk_send_poweroff_msg();
}

// Waits in steps while pred() holds; the last status seen.
template <class Pred>
int wait_sd(int tries, int step_ms, Pred keep_waiting) {
  // The status is read before any sleep, so a settled card costs no delay. With 20 tries of 500 ms
  // the sleeps add up to 10 s at most, after which the last status is returned even if it is still
  // unsettled.
  int s = rk_get_sd_status();
  for (int i = 0; i < tries && keep_waiting(s); ++i) {
    rk::platform::clock().sleep_ms(step_ms);
    s = rk_get_sd_status();
  }
  return s;
}

void apply(InitAction a) {
  switch (a) {
    case InitAction::network_search:
      rk_search_thread();
      break;
    case InitAction::file_send:
      rk_file_send_thread();
      break;
    case InitAction::poweroff:
      request_poweroff();
      break;
    case InitAction::none:
      break;
  }
}

}  // namespace

int rk_usb_is_insert() {
  int v = 0;
  // A failed GPIO read counts as no cable.
  return rk_gpio_get(kUsbDetectGpio, &v) == 0 && v != 0 ? 1 : 0;
}

void rk_app_init() {
  RK_LOGI("Begin\n");
  const int t = static_cast<int>(rk_get_poweron_type());
  RkCustomerParam* p = rk_get_rokan_param();
  // The delay comes before the cable check, so a cable plugged in during these two seconds is
  // still noticed.
  if (t == RK_MCU_STARTUP_ONKEY) rk::platform::clock().sleep_ms(2000);
  if (rk_usb_is_insert() == 1) return;  // the USB monitor owns the rest
  if (t == RK_MCU_STARTUP_ONKEY) {
    rk_mcu_turnoff_sync();
    rk_mcu_poweron_gps_anna();
  }
  // A key start clears both counters, a reset only SimOtaCount.
  if (t == RK_MCU_STARTUP_ONKEY || t == RK_MCU_STARTUP_RESET) {
    // The pending set-up bytes of the block.
    p->SimOtaCount = 0;
    if (t == RK_MCU_STARTUP_ONKEY) p->SimRplmnCleanCount = 0;
    rk_set_param_save_flag();
  }
  const bool sim = simInsert != 0;
  switch (power_on_plan(t)) {
    case PowerOnPlan::capture: {
      const int sd = wait_sd(20, 500, [](int s) { return !rk_storage_status_known(s); });
      apply(capture_action(sd, p->SendMode));
      break;
    }
    case PowerOnPlan::key_setup:
    case PowerOnPlan::normal_setup:
      // Set-up by key: the recorder link starts the search when this message comes back.
      if (t == RK_MCU_STARTUP_ONKEY) rk_ipc_isend_myself(RK_IPC_MSG_START_NET, nullptr, 0);
      rk_pir_monitoring_start();
      rk_clear_poweroff_time();
      break;
    case PowerOnPlan::batch_send:
      apply(gated_action(rk_get_upgrade_status(), sim, InitAction::file_send));
      break;
    case PowerOnPlan::off:
      // Status 1 or 4 ends the wait early; power-off follows whatever the result.
      wait_sd(20, 500, [](int s) { return s != 1 && s != 4; });
      request_poweroff();
      break;
    case PowerOnPlan::network:
      apply(gated_action(rk_get_upgrade_status(), sim, InitAction::network_search));
      break;
  }
}

void rk_usb_monitor_proc() {
  UsbMonitorState state;
  while (rk_get_grk_main_running() != 0) {
    UsbMonitorInput in;
    in.cable = rk_usb_is_insert() == 1;
    in.storage_status = rk_get_companion_sd_status();
    in.usb_status = rk_get_usb_status();
    const UsbMonitorStep step = usb_monitor_step(state, in);
    if (step.plugged) {
      if (rk_check_stop_video() == 1) rk_close_pwm();
      RK_LOGI("USB Plugged!\n");
    }
    if (step.start_mass_storage) {
      // The status and power-off type are set before the script is launched, so other threads
      // already see mass storage by then.
      rk_set_usb_status(2);
      rk_set_poweroff_type(RK_POWEROFF_REBOOT);
      rk_pir_monitoring_stop();
      rk_usb_led_ctrl();
      if (step.wait_before_gadget) rk::platform::clock().sleep_ms(1000);
      rk::platform::run_program({kGadgetScript});
    }
    if (step.request_poweroff) request_poweroff();
    rk::platform::clock().sleep_ms(1000);
  }
}

void rk_usb_monitor_start() {
  // A failed start is only logged, and the program goes on without cable monitoring.
  if (!rk::platform::start_detached("rk_usb_monitor", rk_usb_monitor_proc)) RK_ERROR("thread rk_usb_monitor creat fail!\n");
}

// Blocks the caller for about 5 s: ten steps of 500 ms with the pin going 0, 1, 0, 1 and ending at
// 1. The power-off type is set before the power-off is sent.
void rk_led_poweroff() {
  for (int count = 0; count < 10; ++count) {
    rk_gpio_set(45, count & 1);
    rk::platform::clock().sleep_ms(500);
  }
  rk_set_poweroff_type(RK_POWEROFF_KEYON);
  rk_send_poweroff_now();
}

void rk_go_to_pir() {
  // A non-zero result leaves the power-off type, PIR monitoring and LEDs as they were.
  if (rk_flash_poweroff_start() != 0) return;
  rk_set_poweroff_type(RK_POWEROFF_KEYON);
  rk_pir_monitoring_stop();
  rk_set_all_led_off();
}

// Reverses rk_go_to_pir: the countdown stops first, then the type returns from KEYON to NOT, and
// PIR monitoring and the LEDs come back.
void rk_restore_awake_state() {
  rk_flash_poweroff_stop();
  rk_set_poweroff_type(RK_POWEROFF_NOT);
  rk_gpio_set(45, 1);
  rk_pir_monitoring_start();
  rk_set_status_led_green();
  rk_bat_led_light_up(0, 0);
}
