/*
 * Joins the protocol layer to the network session and runs the start sequence on top of them.
 * Outgoing messages leave through pelto_mqtt_callback, and incoming ones enter through the command
 * hook that configure_session installs. pelto_mqtt_init starts the workers, fetches missing
 * credentials, connects, then queues the first report and arms the keep-alive. It reads the
 * keep-alive period and the verify name as it goes, so both must be set beforehand. The daily
 * report is refused until that sequence has set g_logged_in.
 */
#include "pelto_mqtt.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "fleet_provisioning.h"
#include "mqtt_operations.h"
#include "pelto_app_bridge.h"
#include "pelto_protocol.h"
#include "rk_files.h"
#include "rokan_certificate.h"
#include "rokan_loop.h"
#include "rokan_network.h"
#include "rokan_stddef.h"

namespace {

constexpr int kDefaultKeepAliveMs = 40000;
constexpr const char* kKeepAliveName = "keep_alive_info_report";

std::atomic<int> g_logged_in{0};
std::atomic<int> g_keep_alive_ms{kDefaultKeepAliveMs};
std::mutex g_verify_lock;
std::string g_verify_name;

void keep_alive_action(void* /*arg*/) { rokan_aws_mqtt_keep_alive_info_report(); }

bool device_credentials_present(const RokanCertificateInfo& id) {
  return rk::platform::file_exists(id.device_cert_path) && rk::platform::file_exists(id.device_key_path);
}

int configure_session(const RokanCertificateInfo& id) {
  RokanNetworkConfig c;
  c.host = id.endpoint;
  // The range check comes before the narrowing cast: 70000 would otherwise wrap to 4464. Zero,
  // negative and oversized ports take the default.
  c.port = static_cast<uint16_t>(id.port > 0 && id.port <= 65535 ? id.port : ROKAN_DEFAULT_PORT);
  {
    std::lock_guard<std::mutex> l(g_verify_lock);
    c.verify_name = g_verify_name;
  }
  c.root_ca_path = id.root_ca_path;
  c.cert_path = id.device_cert_path;
  c.key_path = id.device_key_path;
  c.client_id = rokan::identity::client_id(id);
  c.command_topic = rokan::identity::command_topic(id);
  c.notify_state = [](int state) { pelto::app::notify_state(state); };
  c.on_command = [](const char* payload, int length, int flag) {
    return rokan_aws_command_recv_for_parse(payload, length, flag);
  };
  return rokan_network_configure(c);
}

}  // namespace

void pelto_mqtt_set_keep_alive_period_ms(int period_ms) {
  // A period at or below the loop's minimum falls back to 40000 instead of being clamped. A timer
  // already armed keeps its old period.
  g_keep_alive_ms.store(period_ms > ROKAN_LOOP_WAIT_IO_MIN_MS ? period_ms : kDefaultKeepAliveMs);
}
int pelto_mqtt_keep_alive_period_ms() { return g_keep_alive_ms.load(); }

void pelto_mqtt_set_verify_name(const char* name) {
  std::lock_guard<std::mutex> l(g_verify_lock);
  g_verify_name = name != nullptr ? name : "";
  rokan::provisioning::set_verify_name(g_verify_name);
}

int pelto_mqtt_logged_in() { return g_logged_in.load(); }
void pelto_mqtt_reset_for_tests() { g_logged_in.store(0); }

int pelto_mqtt_callback(const char* payload, int length) {
  ROKAN_LOGD("rokan_sdk_get_device_type device_type: 0");
  rokan_network_publish(ROKAN_PUBLISH_TOPIC, payload, length);
  return 0;
}

int pelto_mqtt_init() {
  const int t = pelto::app::poweron_type();
  const int remote = t == 1 ? 1 : pelto::app::remote_control();
  const RokanCertificateInfo& id = *rokan_certtifcate_get_info();

  if (t != 1 && remote == 0) {
    // With remote control off, type 10 still starts the workers and fetches missing credentials
    // but opens no session; other types leave at once.
    if (t != 10) return -1;
    ROKAN_LOGI("a mode pelto_mqtt_init failed  RemoteControl: 0\n");
    rokan_aws_mqtt_command_init(pelto_mqtt_callback);
    if (!device_credentials_present(id)) {
      if (fleet_provisioning_keys_cert() != 1) {
        ROKAN_LOGE("a mode fleet_provisioning_keys_cert is failed !!!!!!!!!");
      } else {
        ROKAN_LOGI("a mode rokan_sdk_get_device_type device_type: 0");
      }
    }
    return -1;
  }

  // The workers must run before the session opens: until then incoming commands are ignored and
  // reports are refused with -2.
  rokan_aws_mqtt_command_init(pelto_mqtt_callback);
  if (!device_credentials_present(id) && fleet_provisioning_keys_cert() != 1) {
    ROKAN_LOGE("fleet_provisioning_keys_cert is failed !!!!!!!!!");
    if (t == 1) pelto::app::notify_state(4);
    return -1;
  }

  ROKAN_LOGI("rokan_sdk_get_device_type device_type: 0");
  if (rokan_certificate_is_valid() == 0 && configure_session(id) == 0) {
    // A failed connection has notified cloud state 4 already; the bring-up goes on.
    rokan_network_init();
  } else {
    ROKAN_LOGE("cloud identity incomplete: no MQTT session");
    pelto::app::notify_state(4);
  }

  // Types 2, 5 and 8 skip the report and the keep-alive, yet still count as logged in.
  if (t != 2 && t != 5 && t != 8) {
    rokan_aws_mqtt_dev_basic_info_report(0);
    const int period = g_keep_alive_ms.load();
    // Cancelling first keeps a repeated init from leaving two timers running.
    rokan_loop_cancel_delayed_action(-1, keep_alive_action, nullptr, nullptr);
    rokan_loop_post_delayed_action(2, period, period, keep_alive_action, kKeepAliveName, nullptr);
  }
  // Also reached when no session could be opened, so 1 does not prove a connection.
  g_logged_in.store(1);
  return 0;
}

int pelto_mqtt_daily_report() {
  const RokanCertificateInfo& id = *rokan_certtifcate_get_info();
  if (rokan_certificate_is_valid() != 0 || !device_credentials_present(id)) {
    ROKAN_LOGE("\n[%s] rk_mqtt_config is invalid\n ", __func__);
    return -1;
  }
  if (g_logged_in.load() == 0) {
    ROKAN_LOGE("\n[%s] isMqttConnected is false\n ", __func__);
    return -1;
  }
  return rokan_aws_mqtt_dev_basic_info_report(0);
}
