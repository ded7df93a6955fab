// HTTPS client of trailcam-mqtt over libcurl: the daily-report POST to the device API (whose
// JSON answer may carry setting changes and commands), PUT uploads of media to the upload
// service and resumable GET downloads of update packages. TLS peers are always verified
// against the CA bundle (a board path, resolved through the board root).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct cJSON;

// The process-wide settings record.
struct RkCurlHttpsSetting {
  char api_address[260];  // device API base address (HTTPS, path ending in "/")
  int address_len;
  int port;               // kept for the record; the requests use the address's own port
  char ca_path[260];      // CA bundle (board path)
};

// The callback set, in slot order.
struct RkRegisterHttpsConfigSettingInfo {
  int (*post_info)(char* buffer, size_t size);         // builds the report; 1 or -1
  int (*response_notify)(const char* answer);           // consumes the POST answer
  int (*setting_change_notify)();
  int (*upload_response_notify)();
  int (*download_response_notify)();
};

extern RkRegisterHttpsConfigSettingInfo g_rokanRegisterHttpsConfigSettingInfo;

// Default CA bundle of the board.
inline constexpr const char* kRkHttpsDefaultCaPath = "/customer/ssl/ca-certificates.crt";
inline constexpr size_t kRkHttpsPostInfoSize = 1020;

void rk_curl_https_app_init();
void rk_curl_https_app_start();
int rk_curl_https_config_init(const RkCurlHttpsSetting* setting);
int rk_curl_https_config_is_valid();
const RkCurlHttpsSetting* rk_curl_https_config_get_info();
int rk_curl_https_global_init();
void rk_register_curl_https_setting_init(const RkRegisterHttpsConfigSettingInfo* info);
void rokan_rk_register_all_curl_https();

// 0 on success; -1 on a transport failure or an error status (the caller sets its retry flag).
int rk_daily_report_https_post();
// 0 when the server took the whole file with a 2xx status; otherwise the library's error code
// (28 is the time-out), CURLE_HTTP_RETURNED_ERROR (22) for a non-2xx status, or -1.
int rk_curl_https_upload(const char* address, const char* board_file, int timeout_s);
// 0 when the whole file is there; -1 otherwise (the partial file stays for the next call).
int rk_curl_https_download(const char* address, const char* board_file, int timeout_s);

// Default callbacks.
int rk_curl_https_get_post_info(char* buffer, size_t size);
int rk_curl_https_post_response_notify(const char* answer);

namespace rk::https {

// Where the report document and the answer handling get what belongs to the cloud side
// (device status and settings objects, setting checks and changes, commands). Unset
// providers make the report carry empty objects and the answer's entries be refused.
struct ReportProviders {
  std::function<std::string()> imei;
  std::function<std::string()> iccid;
  std::function<int()> power_on_type;
  std::function<cJSON*()> status_object;    // caller-owned result is adopted
  std::function<cJSON*()> settings_object;  // caller-owned result is adopted
};
struct AnswerHandlers {
  std::function<int(const cJSON* setting)> check_setting;  // 0 = valid
  std::function<int(const cJSON* setting)> apply_setting;
  std::function<int()> save_settings;
  std::function<int(const cJSON* command)> run_command;
};
void set_report_providers(ReportProviders providers);
void set_answer_handlers(AnswerHandlers handlers);

// The device attributes' own source of the two report objects, kept apart from the
// providers above so either can be installed first; a provider set above takes precedence.
struct AttributeObjects {
  std::function<cJSON*()> status_object;    // caller-owned result is adopted
  std::function<cJSON*()> settings_object;  // caller-owned result is adopted
};
void set_attribute_objects(AttributeObjects objects);

// Uploads stop early (and fail) when this turns false: power-off or a PC on the USB.
void set_keep_going(std::function<bool()> keep_going);

// Default device API address, from the provisioning settings.
void set_default_api_address(std::string address);

// Per-file record of the last upload, for the timeline and the 4G dump.
struct UploadRecord {
  std::string file_name;  // cut to 19 characters
  int64_t size = 0;
  int64_t start_ms = 0;   // wall clock, ms since the epoch
  int64_t stop_ms = 0;
  bool success = false;
  long http_status = 0;
};
void set_upload_observer(std::function<void(const UploadRecord&)> observer);
void set_post_observer(std::function<void(int64_t start_ms, int64_t stop_ms)> observer);

// The content type an upload announces, chosen by the file name.
const char* content_type_for(std::string_view file_name);

}  // namespace rk::https
