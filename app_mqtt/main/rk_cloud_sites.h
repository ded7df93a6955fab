// The cloud side of trailcam-mqtt as the rest of the program calls it: the cloud start
// (on its own thread, so uploads go on while the session comes up), the daily report over
// MQTT, the wait for cloud traffic, the command-handling window and the request flags.
#pragma once

#include "rk_cloud_start.h"
#include "rk_handle_window.h"
#include "rk_request_flags.h"

// Starts the cloud on the "cloud_start" thread, once per process; 0 (started or already
// running), -1 when the thread could not be created.
int rk_cloud_start_in_background();
// 1 while the cloud start runs (the session is still coming up).
int rk_cloud_start_in_progress();
// Waits until the cloud start has ended (0), or -1 after `timeout_ms`.
int rk_cloud_start_wait(int timeout_ms);

// How long a status report waits for a cloud start in progress: the session's TLS handshake
// and subscription over LTE, with room to spare.
inline constexpr int kCloudStartWaitMs = 15000;
// The MQTT status report of the send flow, after the cloud start of this wake-up has ended.
int rk_cloud_daily_report();

// Stays awake while the cloud has work: the cloud start, a command being handled. Returns
// 0x403 after more than 10 quiet passes (about 5 s).
int rk_mqtt_read();

void rk_set_reset_report_mark();
