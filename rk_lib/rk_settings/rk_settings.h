// Provisioning settings: values chosen per product line at the factory rather than in code
// (the log cipher key and vector, the default FTP account, the default camera password, the
// default device-service host of trailcam-http). They live in a small key=value file on the
// internal flash, "/misc/provision.conf":
//
//   # comment
//   log_cipher_key = 00112233445566778899aabbccddeeff
//   log_cipher_iv  = 0102030405060708090a0b0c0d0e0f10
//   ftp_server = ftp.example.com
//   ftp_user = camera
//   ftp_password = ...
//   camera_password = 123456
//   http_service_host = service.example.com
//
// Blank lines and lines starting with '#' are ignored; spaces around the key and the value
// are trimmed. Values are secrets more often than not: this component never logs a value,
// only key names.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "rk_aes.h"

namespace rk::settings {

inline constexpr std::string_view kProvisionFile = "/misc/provision.conf";

// Well-known keys.
inline constexpr std::string_view kLogCipherKey = "log_cipher_key";
inline constexpr std::string_view kLogCipherIv = "log_cipher_iv";
inline constexpr std::string_view kFtpServer = "ftp_server";
inline constexpr std::string_view kFtpUser = "ftp_user";
inline constexpr std::string_view kFtpPassword = "ftp_password";
inline constexpr std::string_view kCameraPassword = "camera_password";
inline constexpr std::string_view kHttpServiceHost = "http_service_host";

class Settings {
 public:
  // Reads the provisioning file of the board (through the board root). A missing or
  // unreadable file gives an empty set.
  static Settings load_board();
  // Reads a file by its real path (tools pointed at a file on a bench machine).
  static Settings load_file(const std::string& real_path);
  // Parses the text of a settings file. Over-long files are refused (empty set).
  static Settings parse(std::string_view text);

  std::optional<std::string> get(std::string_view key) const;
  std::string get_or(std::string_view key, std::string_view fallback) const;
  bool empty() const { return values_.empty(); }

  // The key and vector of the log file cipher: both present and 32 hex digits each.
  std::optional<std::pair<AesKey, AesIv>> log_cipher() const;

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

// Longest settings file accepted.
inline constexpr size_t kMaxSettingsBytes = 64 * 1024;

}  // namespace rk::settings
