// Shared inside the cloud attribute component.
#pragma once

#include "pelto_attr_action.h"
#include "rk_cloud_attrs.h"

namespace rk::cloud::detail {

// A copy of the installed hooks (empty members where unset).
CloudDeviceHooks hooks();
// -1 when unknown.
int power_on_type();
// Power-on type 1: the user switched the camera on; only setting changes are accepted.
bool setup_mode();
// Opens or extends the command-handling window of the remote-command layer.
void handle_monitor_start();
// The application's own camera table (the accessors of this component).
const RokanRegisterCameraInfo& camera_table();
const RokanRegisterGeneralSettingInfo& general_table();
void reset_actions_for_tests();

}  // namespace rk::cloud::detail
