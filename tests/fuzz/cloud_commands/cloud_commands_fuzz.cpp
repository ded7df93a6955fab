// Cloud commands as they arrive on the command topic: a JSON payload, not NUL-terminated,
// handed to the handler its "command_type" names (the first input byte picks it here, so
// every handler meets every payload); and the settings change checked key by key. Without
// registered tables or running workers the handlers parse, check and refuse or queue nothing.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_input.h"
#include "pelto_attr_action.h"
#include "pelto_protocol.h"
#include "rokan_json.h"

namespace {

using Handler = int (*)(const char*, int, int);
constexpr Handler kHandlers[] = {
    rokan_aws_mqtt_set_attr_cb,       rokan_aws_mqtt_video_hd_request_cb, rokan_aws_mqtt_module_update_cb,
    rokan_aws_mqtt_fw_update_cb,      rokan_aws_mqtt_delay_shutdown_cb,   rokan_aws_mqtt_get_pic_cb,
    rokan_aws_mqtt_get_video_cb,      rokan_aws_mqtt_request_error_cb,    rokan_aws_mqtt_request_ok_cb,
    rokan_aws_mqtt_daily_report_cb,   rokan_aws_mqtt_gps_search_cb,       rokan_aws_mqtt_set_password_cb,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rk::fuzz::Input in(data, size);
  const uint8_t pick = in.byte();
  const auto body = in.rest();
  // An exact-size copy: a read past the payload is caught.
  std::vector<char> payload(body.begin(), body.end());
  const char* p = payload.empty() ? "" : payload.data();
  const int n = static_cast<int>(payload.size());
  (void)kHandlers[pick % std::size(kHandlers)](p, n, 0);

  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(rokan_json_parse(p, payload.size()), cJSON_Delete);
  if (!root) return 0;
  if (const cJSON* changed = rokan_json_get_object(root.get(), "changed_settings")) {
    char error[128];
    (void)pelto_attr_check_settings(changed, error, sizeof error);
    if (std::memchr(error, '\0', sizeof error) == nullptr) std::abort();
  }
  char text[64];
  (void)rokan_json_get_string(root.get(), "command_type", text, sizeof text);
  if (std::memchr(text, '\0', sizeof text) == nullptr) std::abort();
  char out[256];
  (void)rokan_json_to_string(root.get(), out, sizeof out);
  return 0;
}
