// The device's debug password: 64 lower-case hex characters, the SHA-256 of a fixed
// rearrangement of the IMEI text followed by the firmware version text. It is computed
// when needed and never stored or logged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rk::recorder {

// The IMEI's characters at odd positions, then those at even positions, then the version.
std::string debug_password_input(std::string_view imei, std::string_view version);
// nullopt when the IMEI is empty (or the digest cannot be computed).
std::optional<std::string> debug_password(std::string_view imei, std::string_view version);
// Compares the first 64 characters of `given` with the password in constant time.
bool debug_password_matches(std::string_view given, std::string_view password);

// The password of this device (IMEI of the parameter block, firmware version).
std::optional<std::string> device_debug_password();
// Checks the optional key file "/sdcard/mmcblk0p1/secret_key"; logs the outcome only.
void check_secret_key_file();

}  // namespace rk::recorder
