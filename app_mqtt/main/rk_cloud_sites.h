// The cloud side of trailcam-mqtt as the rest of the program calls it: the cloud start
// (on its own thread, so uploads go on while the session comes up), the daily report over
// MQTT, the wait for cloud traffic, the command-handling window and the request flags.
#pragma once

#include "rk_cloud_start.h"
#include "rk_request_flags.h"

// Starts the cloud on the "cloud_start" thread, once per process; 0 (started or already
// running), -1 when the thread could not be created.
int rk_cloud_start_in_background();
// 1 while the cloud start runs (the session is still coming up).
int rk_cloud_start_in_progress();

// Stays awake while the cloud has work: the cloud start, a command being handled. Returns
// 0x403 after more than 10 quiet passes (about 5 s).
int rk_mqtt_read();

// The command-handling window: at least 5 s after each command, held while an update or
// a delayed shutdown runs.
void rk_mqtt_need_handle_monitor_start();

void rk_set_reset_report_mark();
