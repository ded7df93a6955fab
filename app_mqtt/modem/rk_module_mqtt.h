// The MQTT client built into the LTE module: configured, connected and subscribed over the
// AT channel so that a command published while the camera sleeps pulses the ring line and
// the MCU wakes the camera; and the wait for that traffic after such a wake-up.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "rk_at_machine.h"

namespace rk::modem {

// What the module's client connects with: the cloud endpoint and the device identity.
struct ModuleMqttConfig {
  std::string host;
  int port = 8883;
  std::string imei;          // client id and second half of the thing name
  std::string thing_prefix;  // first half of the thing name
  std::string ca_path, cert_path, key_path;  // board paths of the three credential files
};

inline constexpr size_t kModuleFileBufSize = 2048;

// "UFS" for the modules whose RAM storage does not survive the camera's sleep, else "RAM".
std::string_view module_storage(std::string_view module_name);
// PDP context the module's MQTT client uses, by module and APN.
int module_mqtt_pdp_context(std::string_view module_name, std::string_view apn);
// A text that may stand between the quotes of an AT argument: no quote, CR, LF or other
// control character, and not empty.
bool at_quoted_arg_ok(std::string_view text);
// Reads a whole credential file of at most kModuleFileBufSize bytes into `out`; the byte
// count, or -1 (logged) when the file is missing, unreadable or too large.
long read_file_2_buff(const std::string& board_path, std::vector<char>& out);

// Configures, connects and subscribes the module's client; 0 once connected and subscribed
// (at once when it already is), -1 otherwise. `connect_timeout` set: -1 without a command.
int module_mqtt_init(Session& s, const ModuleMqttConfig& config, bool connect_timeout);

struct ModuleMqttReadHooks {
  std::function<bool()> handle_flag;     // a command is being handled: stay awake
  std::function<bool()> module_updating; // a module update runs: wait
};
// Stays awake while the module reports MQTT traffic: 0x403 after 11 quiet passes, 6 after
// restarting a module that answered ERROR, 0x501 when the port cannot be had.
int module_mqtt_read(Session& s, const ModuleMqttReadHooks& hooks);

}  // namespace rk::modem
