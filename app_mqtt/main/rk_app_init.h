// The power-on dispatch (what a wake-up of each reason starts once start-up is done), the
// USB cable monitor, and the reactions to the MCU switching the camera off. The decisions
// are tables and pure steps; the functions around them wait, start threads and log.
#pragma once

namespace rk::app {

// What a power-on type leads to.
enum class PowerOnPlan {
  capture,       // 2, 5: wait for the card, then search (immediate sending) or nothing (batch)
  key_setup,     // 1: set-up mode by the key, the recorder link starts the search
  normal_setup,  // 3: PIR walk-test start
  batch_send,    // 12: the file-send thread sends the list
  off,           // 0: wait for the card, power off
  network,       // any other reason: the search does the per-reason work
};
PowerOnPlan power_on_plan(int poweron_type);

// The power-on type a wake-up runs as: 1 with a USB cable, else the boot mode the recorder
// published. A boot mode that never arrived (or is no power-on type) runs as 0 (off): there
// is nothing to do but power off, so nothing is brought up for it.
struct StartupType {
  int type = 0;
  bool boot_mode_known = true;
};
StartupType startup_poweron_type(int boot_mode, bool usb_cable);

enum class InitAction { none, network_search, file_send, poweroff };
// Capture wake-ups after the card wait: 1 mounted sends at once or leaves the media for the
// batch wake-up; anything else means nothing can be sent.
InitAction capture_action(int sd_status, int send_mode);
// Batch and network reasons go on only while no upgrade is in progress (status 5).
InitAction gated_action(int upgrade_status, bool sim_insert, InitAction wanted);

// The USB monitor's memory from one second to the next.
struct UsbMonitorState {
  bool armed = true;        // a plugged cable will start mass storage
  bool released = false;    // mass storage ran and the cable may go
  bool cable_seen = false;  // a cable was present during this run
  bool first_pass = true;
};
struct UsbMonitorInput {
  bool cable = false;
  int storage_status = 0;  // companion SD status: 0 none, 1..3 a card, 4 or 5 not known yet
  int usb_status = 0;      // 1: the recorder already runs USB host/charging mode
};
struct UsbMonitorStep {
  bool plugged = false;         // log "USB Plugged!", stop a recording
  bool start_mass_storage = false;
  bool wait_before_gadget = false;  // 1 s before the gadget, except on the first pass
  bool request_poweroff = false;
};
// One pass. Power-off is asked only when a cable that was present has been pulled out: a
// wake-up without a cable never ends here.
UsbMonitorStep usb_monitor_step(UsbMonitorState& state, const UsbMonitorInput& in);

}  // namespace rk::app

void rk_app_init();
void rk_usb_monitor_start();
void rk_usb_monitor_proc();
int rk_usb_is_insert();
void rk_led_poweroff();
void rk_go_to_pir();
// The MCU reported key power-on while the flash power-off countdown runs: stay awake.
void rk_restore_awake_state();
