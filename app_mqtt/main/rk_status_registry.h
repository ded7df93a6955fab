// The run's small status values shared by the threads of trailcam-mqtt: each is one aligned
// word written by one thread and read by others, so a reader sees the old or the new value,
// never a mix. Nothing here is persisted. Getters and setters come in pairs.
#pragma once

// SIM card status: 1 present, 0 absent (set to 1 at start, again by the SIM-presence check).
void rk_set_sim_card_status_by_gpio(int status);
int rk_get_sim_card_status_by_gpio();

// 1 once the MCU reported a mode other than the power-on type: modem work stops.
void rk_set_poweroff_flag(int flag);
int rk_get_poweroff_flag();

// Progress of the network registration, handed to the power-off set.
void rk_set_net_search_step(int step);
int rk_get_net_search_step();

// 1 when the system clock must be written into the MCU at power-off.
void rk_set_sync_mcu_time_flag(int flag);
int rk_get_sync_mcu_time_flag();

// Battery at or below 20 %.
void rk_set_lower_level_power_flag(int flag);
int rk_get_lower_level_power_flag();

// Decisions of the modem side that the power-off set carries to the MCU: the LTE module must
// be restarted; a connection timed out.
void rk_set_module_restart_flag(int flag);
int rk_get_module_restart_flag();
void rk_set_connection_timeout_flag(int flag);
int rk_get_connection_timeout_flag();

// Companion statuses shown by the indicators.
// 4G: 1 search finished, 2 search failed, 3 sending, 4 searching, 5 modem abnormal,
// 6 SIM abnormal, 7 send failed.
void rk_set_companion_4g_status(int status);
int rk_get_companion_4g_status();
// Signal: 1 strong, 2 weak, 3 other.
void rk_set_companion_signal_status(int status);
int rk_get_companion_signal_status();
// SD card and eMMC: 0 none, 1 mounted, 2 full, 3 error (4, 5: not known yet, where a run
// starts).
inline constexpr int RK_STORAGE_NOT_KNOWN = 5;
// False for the values that say the recorder has not reported the storage yet.
inline bool rk_storage_status_known(int status) { return status != 4 && status != RK_STORAGE_NOT_KNOWN; }
void rk_set_companion_sd_status(int status);
int rk_get_companion_sd_status();
void rk_set_companion_emmc_status(int status);
int rk_get_companion_emmc_status();
// Update: 1 running, 2 failed, 3 done.
void rk_set_companion_update_status(int status);
int rk_get_companion_update_status();
// The cloud state of the MQTT session.
void rk_set_companion_mqtt_status(int status);
int rk_get_companion_mqtt_status();

namespace rk::app {
// Every value back to its start value (tests).
void reset_status_registry();
}  // namespace rk::app
