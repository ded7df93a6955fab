// The SDK start of a wake-up: the start record the application fills, the SDK identity
// block (versions, device type), the device-auth loader run through the token manager,
// the event loop, and then the cloud bring-up.
#pragma once

#include <cstdint>

inline constexpr const char* ROKAN_SDK_VERSION = "3.01.22";
inline constexpr const char* ROKAN_DEFAULT_AFS = "21111100000";

using rokan_device_auth_loader = int (*)(int);

struct rokan_sdk_info_t {
  const char* afs;                    // feature string; NULL = the default
  int log_level;
  rokan_device_auth_loader load_device_auth;
  void* get_attr_cb;                  // NULL = internal (nothing in this program calls them)
  void* set_attr_cb;
  void* dev_action_cb;
  char fw_version[17];
  char hw_version[17];
  uint8_t device_type;
};

// Starts the SDK; the result of the cloud bring-up (0, or -1 when the cloud was not
// brought up). A NULL record or an event loop that cannot start gives -2 / -1.
int rokan_sdk_init(const rokan_sdk_info_t* info);
const char* rokan_sdk_get_fw_version();
const char* rokan_sdk_get_hw_version();
int rokan_sdk_get_device_type();

// Runs loader(0) when given; logs and returns its result (0 without a loader).
int rokan_token_mgr_init(rokan_device_auth_loader loader);
