// The workers cloud commands start directly: the module update, the firmware update and
// the delayed shutdown. Each runs detached, at most one of a kind at a time (its enable
// flag is 0 while it runs), and holds the handling window open through its request flag.
#pragma once

// Start the update workers unless one of the kind runs (then return at once). 0 started,
// 1 already running, -1 the thread could not be created.
int rokan_mqtt_module_update_start(int unused = 0);
int rokan_mqtt_fw_update_start(int unused = 0);

// Stays awake `seconds` more, then hands the camera back to the auto power-off. A running
// countdown takes the new time. Times above kMaxDelayShutdownSeconds are cut to it and a
// negative time is refused (-1): the time comes from the cloud and also sets the MCU
// watchdog, one byte of minutes.
inline constexpr int kMaxDelayShutdownSeconds = 3600;
int rokan_mqtt_delay_shutdown_start(int seconds);

namespace rk::remote {

// One second of the delayed shutdown: the ICCID query on every tenth second (it keeps the
// AT channel busy so the module does not doze), the sleep, the decrement. True while time
// remains.
bool delay_shutdown_tick();
int delay_shutdown_countdown();
// Waits (real time) until no worker of this file runs (tests).
void wait_remote_workers_idle();

}  // namespace rk::remote
