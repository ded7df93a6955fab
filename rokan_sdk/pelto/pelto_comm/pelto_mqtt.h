// The cloud bring-up of a wake-up: decides by power-on type and remote-control mode
// whether the cloud starts, starts the protocol layer, opens the main MQTT session,
// queues the base information and arms the periodic keep-alive.
#pragma once

#include <cstdint>

// 0 when the cloud was brought up, -1 otherwise.
int pelto_mqtt_init();
// The protocol layer's send callback: publishes on "ZP_ka7"; 0.
int pelto_mqtt_callback(const char* payload, int length);
// Queues the base information as the daily report: 0, or -1 (identity or credentials
// incomplete, or the bring-up has not completed).
int pelto_mqtt_daily_report();
// 1 once pelto_mqtt_init has run to its end.
int pelto_mqtt_logged_in();

// Fleet provisioning (1 = per-device credentials written, 0 = failed): see fleet_provisioning.h.
int fleet_provisioning_keys_cert();

// Keep-alive report period (and first delay) in ms; default 40000. A bench setting.
void pelto_mqtt_set_keep_alive_period_ms(int period_ms);
int pelto_mqtt_keep_alive_period_ms();
// Name the server certificate must carry when it differs from the endpoint host (a
// bench broker reached by address); empty = the endpoint host.
void pelto_mqtt_set_verify_name(const char* name);

// Tests: forget the logged-in flag.
void pelto_mqtt_reset_for_tests();
