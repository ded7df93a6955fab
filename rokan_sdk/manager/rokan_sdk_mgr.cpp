/*
 * Brings the SDK up in a fixed order: the pre-init hook, logging, the identity block, the
 * device-auth loader, the event loop and last the cloud connection, whose result is returned. The
 * identity block and the loop-started flag are written under one lock, which is not held while the
 * loader runs.
 */
#include "rokan_sdk_mgr.h"

#include <mutex>

#include "pelto_mqtt.h"
#include "rokan_certificate.h"
#include "rokan_loop.h"
#include "rokan_register.h"
#include "rokan_stddef.h"

namespace {

struct SdkIdentity {
  char afs[32];
  char fw_version[16 + 1];
  char hw_version[16 + 1];
  uint8_t device_type;
};

std::mutex g_sdk_lock;
SdkIdentity g_sdk{};
bool g_loop_started = false;

}  // namespace

int rokan_token_mgr_init(rokan_device_auth_loader loader) {
  int ret = 0;
  // The argument is always 0, and having no loader counts as success.
  if (loader != nullptr) ret = loader(0);
  ROKAN_LOGI("init token ret %d", ret);
  return ret;
}

const char* rokan_sdk_get_fw_version() { return g_sdk.fw_version; }
const char* rokan_sdk_get_hw_version() { return g_sdk.hw_version; }
int rokan_sdk_get_device_type() { return g_sdk.device_type; }

int rokan_sdk_init(const rokan_sdk_info_t* info) {
  if (info == nullptr) {
    // Without a start record nothing can start; the wake-up goes on without its cloud.
    ROKAN_LOGA("assert: !sdk_info != NULL");
    return -2;
  }
  ROKAN_LOGI("enter [%s::V%s] main ok; tick=%llu\n", "ubuntu", ROKAN_SDK_VERSION,
             static_cast<unsigned long long>(rokan_sdk_gettick()));
  if (rokan_sys_info().rokan_sys_pre_init != nullptr) rokan_sys_info().rokan_sys_pre_init();
  rokan_log_init(info->log_level, 0);

  {
    std::lock_guard<std::mutex> l(g_sdk_lock);
    g_sdk = SdkIdentity{};
    g_sdk.device_type = info->device_type;
    ROKAN_LOGI("device type: %d\n", g_sdk.device_type);
    // A null and an empty feature string both select the default.
    if (info->afs != nullptr && info->afs[0] != '\0') {
      rokan_copy_field(g_sdk.afs, sizeof g_sdk.afs, info->afs);
    } else {
      rokan_copy_field(g_sdk.afs, sizeof g_sdk.afs, ROKAN_DEFAULT_AFS);
      ROKAN_LOGI("default afs: %s\n", g_sdk.afs);
    }
    // At most 16 characters are kept, and a source field that fills all 17 bytes still ends up
    // terminated.
    rokan_copy_field(g_sdk.fw_version, sizeof g_sdk.fw_version, info->fw_version);
    rokan_copy_field(g_sdk.hw_version, sizeof g_sdk.hw_version, info->hw_version);
  }
  if (info->set_attr_cb == nullptr) ROKAN_LOGI("default use internal set attr mgr");
  if (info->get_attr_cb == nullptr) ROKAN_LOGI("default use internal get attr mgr");
  if (info->dev_action_cb == nullptr) ROKAN_LOGI("default use internal dev action mgr");

  // The loader's result is only logged; a failure does not stop the start.
  const int token = rokan_token_mgr_init(info->load_device_auth);
  ROKAN_LOGI("rokan_token_mgr_init: %d", token);

  {
    std::lock_guard<std::mutex> l(g_sdk_lock);
    // A repeated start must skip this, because a second loop init returns an error while the queue
    // exists. The flag is set only after success.
    if (!g_loop_started) {
      if (rokan_loop_init() != ROKAN_OK) {
        ROKAN_LOGA("assert: !ret == ROKAN_OK");
        return -1;
      }
      g_loop_started = true;
    }
  }
  return pelto_mqtt_init();
}
