// Media transfer of trailcam-mqtt: which files leave the camera and how (thumbnail table,
// send list, subscriptions, remote names, daily limit, conversions, upload flows).
#pragma once

#include "rk_send_list.h"
#include "rk_send_policy.h"
#include "rk_subscribe.h"
#include "rk_thumb_convert.h"
#include "rk_thumb_table.h"
#include "rk_transfer_env.h"
#include "rk_upload_flows.h"
