// Settings record, callback registration and the library's one-time initialisation.
#include <curl/curl.h>

#include <cstring>

#include "rk_curl_https_setting.h"
#include "rk_https_state.h"
#include "rk_log.h"
#include "rk_settings.h"

// Slots stay null until a set is registered.
RkRegisterHttpsConfigSettingInfo g_rokanRegisterHttpsConfigSettingInfo{};

namespace rk::https {
namespace detail {

// Built on first use, so setters can be called from other static initialisers whatever their
// order.
State& state() {
  static State s;
  return s;
}

// Returns a copy, so the caller's record cannot change halfway through when the settings are
// replaced.
RkCurlHttpsSetting settings_snapshot() {
  std::lock_guard lock(state().mutex);
  return state().setting;
}

// Either field is enough; only a record with both empty is invalid.
bool settings_valid(const RkCurlHttpsSetting& s) { return s.api_address[0] != '\0' || s.ca_path[0] != '\0'; }

bool keep_going() {
  std::function<bool()> f;
  {
    std::lock_guard lock(state().mutex);
    f = state().keep_going;
  }
  // Called after the lock is released, so the callback may use functions that take the mutex. With
  // no callback set, the answer is to go on.
  return !f || f();
}

}  // namespace detail

// Replaces the whole set: members left empty in the new one are cleared, not merged. A report that
// has already copied the old set finishes with it.
void set_report_providers(ReportProviders providers) {
  std::lock_guard lock(detail::state().mutex);
  detail::state().providers = std::move(providers);
}

void set_attribute_objects(AttributeObjects objects) {
  std::lock_guard lock(detail::state().mutex);
  detail::state().attributes = std::move(objects);
}

void set_answer_handlers(AnswerHandlers handlers) {
  std::lock_guard lock(detail::state().mutex);
  detail::state().handlers = std::move(handlers);
}

// An empty function removes the check, and keep_going() then returns true.
void set_keep_going(std::function<bool()> keep_going) {
  std::lock_guard lock(detail::state().mutex);
  detail::state().keep_going = std::move(keep_going);
}

// Read by rk_curl_https_app_start(); setting it later does not alter the record already in force.
void set_default_api_address(std::string address) {
  std::lock_guard lock(detail::state().mutex);
  detail::state().default_api_address = std::move(address);
}

void set_upload_observer(std::function<void(const UploadRecord&)> observer) {
  std::lock_guard lock(detail::state().mutex);
  detail::state().upload_observer = std::move(observer);
}

void set_post_observer(std::function<void(int64_t, int64_t)> observer) {
  std::lock_guard lock(detail::state().mutex);
  detail::state().post_observer = std::move(observer);
}

}  // namespace rk::https

using rk::https::detail::state;

namespace {

int setting_change_notify() {
  RK_LOGI("rk_curl_https_setting_change_notify\n");
  return 0;
}
int upload_response_notify() { return 0; }
int download_response_notify() { return -1; }

// Bounded copy that always terminates (over-long text is cut).
void copy_text(char* dst, size_t dst_size, const char* src) {
  // One byte is kept for the terminator, so a 260-byte field holds at most 259 characters. A null
  // source gives an empty string.
  const size_t len = src != nullptr ? ::strnlen(src, dst_size - 1) : 0;
  if (len > 0) std::memcpy(dst, src, len);
  dst[len] = '\0';
}

}  // namespace

// The set is copied, so the caller's struct need not outlive the call; null leaves the current
// callbacks in place.
void rk_register_curl_https_setting_init(const RkRegisterHttpsConfigSettingInfo* info) {
  if (info != nullptr) g_rokanRegisterHttpsConfigSettingInfo = *info;
}

void rokan_rk_register_all_curl_https() {
  // The initialisers are positional and must follow the slot order of the struct.
  static const RkRegisterHttpsConfigSettingInfo callbacks = {
      rk_curl_https_get_post_info, rk_curl_https_post_response_notify, setting_change_notify,
      upload_response_notify, download_response_notify};
  rk_register_curl_https_setting_init(&callbacks);
}

// The lock is held across curl_global_init(), so two threads cannot both run it. A failure leaves
// the flag unset, and the next call tries again.
int rk_curl_https_global_init() {
  std::lock_guard lock(state().mutex);
  if (state().global_inited) return 0;
  CURLcode rc = curl_global_init(CURL_GLOBAL_ALL);
  if (rc != CURLE_OK) {
    RK_LOGE("curl_global_init() failed: %s\n", curl_easy_strerror(rc));
    return -1;
  }
  state().global_inited = true;
  RK_LOGI("curl_global_init() success\n");
  return 0;
}

int rk_curl_https_config_init(const RkCurlHttpsSetting* setting) {
  if (setting == nullptr) return -1;
  {
    std::lock_guard lock(state().mutex);
    // Clears the stored record first, so setting must not point at that record itself.
    state().setting = RkCurlHttpsSetting{};
    copy_text(state().setting.api_address, sizeof state().setting.api_address, setting->api_address);
    // Measured on the stored copy, so it matches an address that was cut; the caller's address_len
    // is ignored.
    state().setting.address_len = static_cast<int>(std::strlen(state().setting.api_address));
    state().setting.port = setting->port;
    copy_text(state().setting.ca_path, sizeof state().setting.ca_path, setting->ca_path);
  }
  // Must stay outside the block above, because it locks the same mutex.
  return rk_curl_https_global_init();
}

int rk_curl_https_config_is_valid() { return rk::https::detail::settings_valid(rk::https::detail::settings_snapshot()) ? 1 : 0; }

// Points at the live record, read without the lock, and a later config_init changes what it shows.
// Use settings_snapshot() where a consistent copy is needed.
const RkCurlHttpsSetting* rk_curl_https_config_get_info() { return &state().setting; }

void rk_curl_https_app_start() {
  rokan_rk_register_all_curl_https();
  RkCurlHttpsSetting s{};
  std::string address;
  {
    std::lock_guard lock(state().mutex);
    address = state().default_api_address;
  }
  // The device API's address is a provisioning setting of the product line.
  if (address.empty()) address = rk::settings::Settings::load_board().get_or("device_api_url", "");
  copy_text(s.api_address, sizeof s.api_address, address.c_str());
  s.address_len = static_cast<int>(std::strlen(s.api_address));
  s.port = 8883;
  copy_text(s.ca_path, sizeof s.ca_path, kRkHttpsDefaultCaPath);
  rk_curl_https_config_init(&s);
}

void rk_curl_https_app_init() {
  {
    std::lock_guard lock(state().mutex);
    if (state().app_inited) {
      RK_LOGW("rk_curl_https_app_init is already init\r\n");
      return;
    }
    // Set before starting, so a second caller returns at once, possibly while the first is still
    // in app_start. The lock ends here because app_start takes it again.
    state().app_inited = true;
  }
  rk_curl_https_app_start();
}
