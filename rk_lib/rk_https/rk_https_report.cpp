// The daily-report document and the handling of the device API's answer.
#include <cjson/cJSON.h>

#include <cstring>
#include <memory>
#include <string>

#include "rk_curl_https_setting.h"
#include "rk_https_state.h"
#include "rk_log.h"

namespace {

using rk::https::detail::state;

// Lets a unique_ptr free a whole cJSON tree, children included, on every return path.
struct JsonDeleter {
  void operator()(cJSON* j) const { cJSON_Delete(j); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

// A command list longer than this is not walked further.
constexpr int kMaxCommands = 1000;

// Copies the callbacks under the lock, so they are later called with the mutex released and may
// take it themselves. attributes() and handlers() do the same.
rk::https::ReportProviders providers() {
  std::lock_guard lock(state().mutex);
  return state().providers;
}

rk::https::AttributeObjects attributes() {
  std::lock_guard lock(state().mutex);
  return state().attributes;
}

rk::https::AnswerHandlers handlers() {
  std::lock_guard lock(state().mutex);
  return state().handlers;
}

// An unset callback and a null result both become {}, so the report keeps its two object fields
// either way.
cJSON* object_or_empty(const std::function<cJSON*()>& make) {
  cJSON* obj = make ? make() : nullptr;
  return obj != nullptr ? obj : cJSON_CreateObject();
}

// Name for the log lines: the "key" member if it is a string, else the item's own name. Array
// elements have no name, so the fallback is "", never null.
const char* item_key(const cJSON* item) {
  const cJSON* key = cJSON_GetObjectItemCaseSensitive(item, "key");
  if (cJSON_IsString(key)) return key->valuestring;
  return item->string != nullptr ? item->string : "";
}

// Works in two passes, so nothing is applied until each entry has passed the check. Without a
// check handler a non-empty list is refused; an empty list returns 0 and saves nothing.
int apply_settings(const cJSON* settings, const rk::https::AnswerHandlers& h) {
  if (!cJSON_IsArray(settings)) {
    RK_LOGE("set attr object is null\n");
    return -1;
  }
  const int count = cJSON_GetArraySize(settings);
  RK_LOGI("set attr cnt = %d\n", count);
  // All or nothing: one invalid entry refuses the whole change.
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, settings) {
    RK_LOGI("different_settings attr type: %d, attr key: %s\n, ", item->type, item_key(item));
    if (!h.check_setting || h.check_setting(item) != 0) {
      RK_LOGE("different_settings refused: %s\n", item_key(item));
      return -1;
    }
  }
  int result = 0;
  cJSON_ArrayForEach(item, settings) {
    RK_LOGI("attr type: %d, attr key: %s\n, ", item->type, item_key(item));
    // A failure does not stop the loop; OR-ing keeps it, as 0 | -1 | 0 is still -1.
    result |= h.apply_setting ? h.apply_setting(item) : -1;
  }
  // Saved once after the loop, even when an entry failed to apply.
  if (count > 0 && h.save_settings) result |= h.save_settings();
  return result;
}

// Runs commands in list order with no check pass beforehand, so those already run stand when a
// later one fails. An entry that is not an object ends the walk.
int run_commands(const cJSON* commands, const rk::https::AnswerHandlers& h) {
  if (commands == nullptr) {
    RK_LOGE("set commands object is null\n");
    return -1;
  }
  if (!cJSON_IsArray(commands)) {
    RK_LOGE("format of commands is not cJSON_Array\n");
    return -1;
  }
  int result = 0;
  int index = 0;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, commands) {
    if (index >= kMaxCommands) break;
    if (!cJSON_IsObject(item)) {
      RK_LOGE("set commands object is null\n");
      break;
    }
    RK_LOGI("index = %d , commands_tmp_item type: %d, commands_tmp_item key: %s\n", index, item->type, item_key(item));
    result |= h.run_command ? h.run_command(item) : -1;
    ++index;
  }
  return result;
}

}  // namespace

int rk_curl_https_get_post_info(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return -1;
  const rk::https::ReportProviders p = providers();
  const rk::https::AttributeObjects a = attributes();
  Json doc(cJSON_CreateObject());
  const int power_on = p.power_on_type ? p.power_on_type() : 0;
  // The temporary string lives until the end of the statement and cJSON copies the text, so
  // c_str() does not dangle.
  cJSON_AddStringToObject(doc.get(), "imei", p.imei ? p.imei().c_str() : "");
  cJSON_AddStringToObject(doc.get(), "model", "ka7");
  cJSON_AddStringToObject(doc.get(), "iccid", p.iccid ? p.iccid().c_str() : "");
  // Without a provider power_on is 0, which reports "normal".
  cJSON_AddStringToObject(doc.get(), "request_type", power_on == 10 || power_on == 1 ? "overwritten" : "normal");
  // The document takes ownership of the object. Each of the two falls back to the attribute source
  // separately, so one provider may be set without the other.
  cJSON_AddItemToObject(doc.get(), "status", object_or_empty(p.status_object ? p.status_object : a.status_object));
  cJSON_AddItemToObject(doc.get(), "camera_settings",
                        object_or_empty(p.settings_object ? p.settings_object : a.settings_object));
  std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintUnformatted(doc.get()), cJSON_free);
  if (!text) {
    RK_LOGE("rokan_json_to_string error\n");
    return -1;
  }
  const size_t len = std::strlen(text.get());
  // size includes the terminator: a 1020-byte buffer takes at most 1019 characters.
  if (len + 1 > size) {
    // A cut document would be invalid JSON: refuse it rather than send half of it.
    RK_LOGE("report document of %zu bytes does not fit %zu\n", len, size);
    return -1;
  }
  std::memcpy(buffer, text.get(), len + 1);
  RK_LOGI("message_payload = %s %d\n", buffer, static_cast<int>(len));
  return 1;
}

// Returns -1 for a null answer and -2 for text that does not parse; otherwise the combined result
// of both lists.
int rk_curl_https_post_response_notify(const char* answer) {
  if (answer == nullptr) {
    RK_LOGE("post_response is null\n");
    return -1;
  }
  Json doc(cJSON_Parse(answer));
  if (!doc) {
    RK_LOGE("json format of response is error\n");
    return -2;
  }
  const rk::https::AnswerHandlers h = handlers();
  // Settings go before commands, and a refused change does not hold the commands back. A missing
  // list counts as a failure, so "{}" gives -1.
  int result = apply_settings(cJSON_GetObjectItemCaseSensitive(doc.get(), "different_settings"), h);
  result |= run_commands(cJSON_GetObjectItemCaseSensitive(doc.get(), "commands"), h);
  return result;
}
