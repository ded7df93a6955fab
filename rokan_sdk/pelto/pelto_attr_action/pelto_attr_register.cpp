/*
 * Holds the two function tables the application registers and gives the SDK read-only access to
 * them. Each registration replaces a whole table, so a slot that is null in the caller's struct
 * becomes null here too.
 */
#include <atomic>

#include "pelto_attr_action.h"
#include "rokan_stddef.h"

namespace {

// Written once during the cloud bring-up, before any command or report can use them.
RokanRegisterCameraInfo g_rokanRegisterCameraInfo{};
RokanRegisterGeneralSettingInfo g_rokanRegisterGeneralSettingInfo{};

}  // namespace

int rokan_register_camera_init(const RokanRegisterCameraInfo* info) {
  ret_val_if_fail(info != nullptr, ROKAN_ERR_PARAM);
  g_rokanRegisterCameraInfo = *info;
  return ROKAN_OK;
}

int rokan_register_general_setting_init(const RokanRegisterGeneralSettingInfo* info) {
  ret_val_if_fail(info != nullptr, ROKAN_ERR_PARAM);
  g_rokanRegisterGeneralSettingInfo = *info;
  return ROKAN_OK;
}

// This refers to the static table itself, not a snapshot, so a reference kept by a caller also
// sees a later registration.
const RokanRegisterCameraInfo& rokan_camera_info() { return g_rokanRegisterCameraInfo; }
const RokanRegisterGeneralSettingInfo& rokan_general_info() { return g_rokanRegisterGeneralSettingInfo; }
