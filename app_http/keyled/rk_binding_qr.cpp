/*
 * Builds the binding QR picture from the IMEI and SIM fields of the shared statistics, and gives
 * up with -1 when there are none.
 */
#include "rk_binding_qr.h"

#include <cstring>

#include "rk_qrcode.h"

namespace rk::http {
namespace {

template <size_t N>
std::string field_text(const char (&f)[N]) {
  // The bound lets a field fill its whole array without a terminating zero.
  return std::string(f, strnlen(f, N));
}

}  // namespace

BindingQrFields binding_qr_fields(const RkHttpStatistics& stats) {
  return {field_text(stats.IMEI), stats.SimServiceFlag == 2 ? std::string("0") : field_text(stats.SimID)};
}

int app_show_binding_qr(const std::string& version) {
  const RkHttpStatistics* stats = rk_get_http_statistics();
  if (stats == nullptr) return -1;
  const BindingQrFields f = binding_qr_fields(*stats);
  const int rc = rk_qrcode_create(f.imei.c_str(), f.sim.c_str(), version.c_str());
  rk_sys_camera_about();
  return rc;
}

}  // namespace rk::http
