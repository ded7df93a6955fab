// The parameter block carried across an application update: written to the card as a JSON
// document before the boot loader installs the image, applied at the first start after it.
// Older cameras left a binary copy of the block instead; those are taken too.
#include <cjson/cJSON.h>

#include <cstring>
#include <string>

#include "rk_files.h"
#include "rk_log.h"
#include "rk_ota_internal.h"
#include "rk_param.h"
#include "rk_param_fields.h"

namespace {

namespace param = rk::param;
namespace platform = rk::platform;

constexpr size_t kMaxBackupBytes = 64 * 1024;
constexpr size_t kOldBinarySize = 212;

const param::Layout& layout() { return param::layout_for(rk::Edition::http, param::BlockKind::param); }

std::span<uint8_t> bytes_of(RkHttpCustomerParam& p) { return {reinterpret_cast<uint8_t*>(&p), sizeof p}; }

// Applies every member the document has to a copy of the block; nothing when it does not parse.
bool apply_json(const std::string& text, RkHttpCustomerParam& block) {
  cJSON* root = cJSON_ParseWithLength(text.data(), text.size());
  const cJSON* cus = root != nullptr ? cJSON_GetObjectItemCaseSensitive(root, "CustomerParam") : nullptr;
  if (!cJSON_IsObject(cus)) {
    RK_FILE_LOGE("the src Item is null !!!\n");
    cJSON_Delete(root);
    return false;
  }
  RkHttpCustomerParam work = block;
  for (const param::Field& f : layout().fields) {
    if (f.computed) continue;
    const std::string name(f.name);
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(cus, name.c_str());
    std::string value;
    if (cJSON_IsNumber(item)) {
      value = std::to_string(static_cast<long long>(item->valuedouble));
    } else if (cJSON_IsString(item)) {
      value = item->valuestring;
    } else {
      RK_FILE_LOGW("the second [%s] not existed !!!\n", name.c_str());
      continue;
    }
    std::string why;
    if (!param::set_field(f, bytes_of(work), value, &why)) RK_FILE_LOGW("%s kept: %s\n", name.c_str(), why.c_str());
  }
  cJSON_Delete(root);
  block = work;
  return true;
}

}  // namespace

int rk_upgrade_ota_param_bak() {
  RkHttpCustomerParam* p = rk_get_http_param();
  const std::string fields = param::show_json(layout(), bytes_of(*p), false);
  const std::string doc = "{\"CustomerParam\":" + fields + "}\n";
  if (platform::write_text_atomic(rk::ota::kBackup, doc) != 0) {
    RK_FILE_LOGE("Open file failed: %s\n", rk::ota::kBackup);
    return RK_OTA_ENV_FAILED;
  }
  RK_FILE_LOGI("param bak finished \n");
  return 0;
}

int rk_upgrade_ota_param_recover() {
  bool there = false;
  for (int count = 0; count < 10 && !there; ++count) {
    RK_FILE_LOGD("count = %d\n", count);
    there = platform::file_exists(rk::ota::kBackup);
    if (!there) rk::ota::sleep_ms(10);
  }
  if (!there) {
    RK_FILE_LOGW("[%s] is not exsited!!!\n", rk::ota::kBackup);
    return 0;
  }
  const auto bytes = platform::read_file(rk::ota::kBackup, kMaxBackupBytes);
  if (bytes) {
    uint8_t head[4] = {};
    std::memcpy(head, bytes->data(), std::min<size_t>(4, bytes->size()));
    RK_FILE_LOGI("0:%#x,1:%#x,2:%#x,3:%#x\n", head[0], head[1], head[2], head[3]);
    const std::string text(bytes->begin(), bytes->end());
    RkHttpCustomerParam* p = rk_get_http_param();
    if (text.find("CustomerParam") != std::string::npos) {
      RK_FILE_LOGI("IsBin = %d\n", 1);
      if (apply_json(text, *p)) rk_customer_param_save(p);
    } else if (head[0] == 0 && head[1] == 0 && head[2] <= 2) {
      // The older 212-byte block: its field layout is not known to this program, so the
      // current settings stay rather than taking bytes at guessed places.
      RK_FILE_LOGI("IsBin = %d\n", 2);
      RK_FILE_LOGW("backup of the older %d-byte layout (%d bytes): parameters kept\n", static_cast<int>(kOldBinarySize),
                   static_cast<int>(bytes->size()));
    } else if (bytes->size() < sizeof(RkHttpCustomerParam)) {
      // A cut copy would leave the rest of the block as whatever happened to follow it.
      RK_FILE_LOGE("binary backup of %d bytes is shorter than the block: parameters kept\n", static_cast<int>(bytes->size()));
    } else {
      const bool known = head[0] == 0 && (head[1] == 1 || head[1] == 2) && head[2] >= 1 && head[2] <= 5;
      RK_FILE_LOGI("IsBin = %d\n", known ? 3 : 0);
      RkHttpCustomerParam block{};
      std::memcpy(&block, bytes->data(), sizeof block);
      param::terminate_texts(layout(), bytes_of(block));
      *p = block;
      rk_customer_param_save(p);
    }
  }
  platform::remove_file(rk::ota::kBackup);
  if (platform::file_exists(rk::ota::kAppPackage)) platform::remove_file(rk::ota::kAppPackage);
  platform::sync_all();
  return 0;
}
