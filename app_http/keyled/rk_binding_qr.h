// The binding QR picture of the reset key (with the sync key held): the phone app reads the
// IMEI and which SIM serves the camera from it.
#pragma once

#include <string>

#include "rk_param.h"

namespace rk::http {

struct BindingQrFields {
  std::string imei;
  std::string sim;  // "0" when the SIM has no data service (marker 2), else the SIM identifier
};
BindingQrFields binding_qr_fields(const RkHttpStatistics& stats);

// Writes "addCam.bmp" and "CAM_INFO.txt" on the card; the QR writer's result.
int app_show_binding_qr(const std::string& version);

}  // namespace rk::http
