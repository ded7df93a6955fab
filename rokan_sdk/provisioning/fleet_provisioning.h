// Fleet provisioning by claim certificate: with the batch's claim credentials in the
// token, ask the cloud for a new key and certificate, register the thing with the IMEI,
// prove the new credentials connect, and write them as the per-device files.
#pragma once

#include <string_view>

// 1 when both per-device files were written, 0 after three failed attempts or a failed write.
int fleet_provisioning_keys_cert();

namespace rokan::provisioning {
// Writes the per-device certificate and key (board paths): each to a temporary file,
// synced, renamed, mode 0600. On any failure both are removed, so the next start
// provisions again. 1 on success, 0 on failure.
int write_device_credentials(const char* certificate_path, std::string_view certificate_pem, const char* key_path,
                             std::string_view key_pem);
// Time between attempts (tests shorten it; the clock seam makes it virtual anyway).
inline constexpr int kRetryDelayMs = 5000;
}  // namespace rokan::provisioning
