// The cloud side of trailcam-mqtt as the rest of the program calls it: the start of the
// cloud connection, the daily report over MQTT, the read of pending MQTT messages and the
// request flags the cloud sets. The MQTT cloud logic lives in its own component; until it
// is linked these doors log the call and answer as a cloud that is not there would (no
// request pending, nothing read, the report not sent), so every flow goes on.
#pragma once

int app_aws_rokan_source_init();
// 0 queued, -1 not sent.
int app_aws_rokan_daily_report();
// 0 read; 6 asks the caller to reopen the port and read again; -1 nothing read.
int rk_mqtt_read();
void rokan_general_mqtt_notify_state_to_app(int state);

// Request flags (one byte each, own lock in the cloud component).
int rk_get_mqtt_handle_flag();
int rk_send_pic();
int rk_need_batch_send();
void rk_need_batch_send_set_flag(int v);
int rk_format_sd();
void rk_set_reset_report_mark();
