// The attribute part of a "setting_changed" command: all or nothing on the type checks,
// then each entry applied in order and the block saved once.
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "pelto_attr_action.h"
#include "rokan_stddef.h"

namespace {

constexpr std::string_view kWrongType = "Error message: Wrong data type.";

// Appends whole pieces only: a key that does not fit is left out rather than cut.
bool append(char* out, size_t size, size_t& used, std::string_view piece) {
  if (used + piece.size() >= size) return false;
  memcpy(out + used, piece.data(), piece.size());
  used += piece.size();
  out[used] = '\0';
  return true;
}

}  // namespace

int pelto_attr_check_settings(const cJSON* changed, char* error, size_t size) {
  if (error != nullptr && size > 0) error[0] = '\0';
  ret_val_if_fail(cJSON_IsObject(changed), ROKAN_ERR_PARAM);
  bool all_pass = true;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, changed) {
    ROKAN_LOGI("pelto_internal_attr_check attr type: %d, attr key: %s, ", item->type,
               item->string != nullptr ? item->string : "");
    if (pelto_internal_attr_check(item, 1) != ROKAN_OK) all_pass = false;
  }
  if (all_pass) return ROKAN_OK;
  if (error != nullptr && size > 0) {
    size_t used = 0;
    bool room = append(error, size, used, kWrongType);
    cJSON_ArrayForEach(item, changed) {
      if (!room) break;
      if (pelto_internal_attr_check(item, 1) == ROKAN_OK) continue;
      const std::string piece = std::string(" - ") + (item->string != nullptr ? item->string : "");
      room = append(error, size, used, piece);
    }
    ROKAN_LOGE("set attr error : %s", error);
  }
  return ROKAN_ERR;
}

int pelto_attr_apply_settings(const cJSON* changed) {
  ret_val_if_fail(cJSON_IsObject(changed), ROKAN_ERR_PARAM);
  // The read-back values only serve the log; the scratch object is dropped.
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> scratch(cJSON_CreateObject(), cJSON_Delete);
  int result = ROKAN_OK;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, changed) {
    ROKAN_LOGI("pelto_internal_attr_mgr attr type: %d, attr key: %s, ", item->type,
               item->string != nullptr ? item->string : "");
    result |= pelto_internal_attr_mgr(scratch.get(), item, 1, changed);
  }
  const auto save = rokan_camera_info().rokan_camera_save_settings;
  result |= save != nullptr ? save() : ROKAN_ERR;
  return result;
}
