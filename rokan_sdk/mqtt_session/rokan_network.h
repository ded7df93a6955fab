// The camera's main MQTT session: mutual TLS to the cloud endpoint, one command
// subscription, QoS-1 publishing through five outgoing records that are resent after a
// reconnection that finds the session present, the init-status and state values the rest
// of the system reads, and a monitor thread that services the connection and reconnects
// after a keep-alive loss.
//
// The identity (endpoint, credentials, names) and the two hand-offs to the rest of the SDK
// (cloud-state notifications and incoming commands) are given once with
// rokan_network_configure() before rokan_network_init().
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct RokanNetworkConfig {
  std::string host;
  uint16_t port = 8883;
  std::string verify_name;     // name the server certificate must carry; empty = host
  std::string root_ca_path;    // board paths
  std::string cert_path;
  std::string key_path;
  std::string client_id;       // "KA7-<IMEI>"
  std::string command_topic;   // "ka7-<IMEI>/command"
  // The SDK metrics string the cloud expects in the CONNECT user name.
  std::string user_name = "?SDK=linux&Version=18.04 LTS&Platform=PC&MQTTLib=core-mqtt@v2.1.1";
  uint16_t keep_alive_s = 60;
  uint32_t io_timeout_ms = 2000;         // TLS, CONNECT, SUBACK and UNSUBACK waits
  uint32_t reconnect_delay_ms = 10000;   // after a keep-alive loss
  uint32_t monitor_cycle_ms = 300;
  uint32_t process_window_ms = 2000;     // receive servicing per monitor cycle
  uint16_t backoff_base_ms = 1000;
  uint16_t backoff_max_ms = 6000;
  uint32_t backoff_attempts = 3;
  // Cloud state to the application (2 connected, 4 connection failed or lost).
  std::function<void(int state)> notify_state;
  // A message on the command topic: (payload, length, 0).
  std::function<int(const char* payload, int length, int flag)> on_command;
};

// Init status values.
enum : uint16_t { ROKAN_MQTT_INIT_NONE = 0, ROKAN_MQTT_INIT_CONNECTED = 1 };
// MQTT state values.
enum : int { ROKAN_MQTT_STATE_NONE = 0, ROKAN_MQTT_STATE_KEEPALIVE_LOST = 2, ROKAN_MQTT_STATE_CONNECTED = 3 };

// Stores the configuration; 0, or -2 when a required field is missing.
int rokan_network_configure(const RokanNetworkConfig& config);

// Starts the session, subscribes when it came up, and starts the monitor. Always 0.
int rokan_network_init();
// 0 sent, 1 not sent (no free record, not connected, send failure).
int rokan_network_publish(const char* topic, const char* payload, int length);

uint16_t rokan_network_get_curr_mqtt_init_status();
void rokan_network_set_curr_mqtt_init_status(uint16_t value);
int rokan_network_get_curr_mqtt_state();
void rokan_network_set_curr_mqtt_state(int value);

int hal_mqtt_init();       // 0 connected, 1 failed
int hal_mqtt_subscribe();  // 0 subscribed, 1 failed
int hal_mqtt_deinit();     // 0, or 1 when a step failed

// Stops the monitor thread and closes the session (orderly shutdown; tests).
void rokan_network_stop();
