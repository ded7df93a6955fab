// The parameter backup across an application upgrade: the block as a JSON document, the
// device certificate and key, kept on the card while the boot loader replaces the partition
// that holds them. The key and the document (which holds passwords) are stored encrypted
// with the board's file cipher; without a cipher nothing secret is written.
#include <cjson/cJSON.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rk_aes.h"
#include "rk_clock.h"
#include "rk_files.h"
#include "rk_log.h"
#include "rk_mcu_ops.h"
#include "rk_param_fields.h"
#include "rk_settings.h"
#include "rk_upgrade.h"
#include "rk_upgrade_env.h"

namespace {

using rk::param::Field;

// A member of the document and the block field it carries.
struct Member {
  // The JSON name may differ from the field's: "DigPirPulseCount" carries the field
  // DigitPirConfig. Renaming it would make backups written earlier lose that value on restore.
  const char* json;
  // Null when the block has no such field; put_member then writes an empty text and the restore
  // skips the member.
  const char* field;
  // Used for writing only. On restore the type of the JSON value decides how it is read.
  bool text = false;
};

// One JSON object of the document. Two entries may share a name, as the Photo and Video parts of
// "ImageRelated" do, and then fill the same object.
struct Group {
  const char* name;
  const char* sub;  // nested object inside the group, or nullptr
  std::vector<Member> members;
};

// Backup and restore both walk this table, so a new plain setting needs just one row here. The
// time records of "Timer" are handled apart, by build_timer and kTimes.
const std::vector<Group>& groups() {
  static const std::vector<Group> g = {
      {"mode", nullptr, {{"CamMode", "CamMode"}}},
      {"ImageRelated", "Photo", {{"ImgSize", "ImgSize"}, {"Multishot", "Multishot"}, {"MultishotInterval", "MultishotInterval"}}},
      {"ImageRelated", "Video",
       {{"VideoSize", "VideoSize"}, {"VideoLenth", "VideoLenth"}, {"VideoOptions", "VideoOptions"}, {"VideoFps", "VideoFps"}}},
      {"Others",
       nullptr,
       {{"FlashLed", "FlashLed"}, {"SdLoop", "SdLoop"}, {"BatteryType", "BatteryType"}, {"DebugMode", "DebugMode"},
        {"VerizonPriority", "VerizonPriority"}}},
      {"NotUse",
       nullptr,
       {{"NightMode", "NightMode"}, {"Zoom", "Zoom"}, {"LightFreq", "LightFreq"}, {"SendPicSize", "SendPicSize"},
        {"VideoH265", "VideoH265"}, {"LedStrength", "LedStrength"}, {"AutoOperatorFlag", "AutoOperatorFlag"},
        {"TimeZone", "TimeZone"}, {"TimeZoneSign", "TimeZoneSign"}, {"TimeZoneH", "TimeZoneH"}, {"TimeZoneM", "TimeZoneM"}}},
      {"PirRelated",
       nullptr,
       {{"PirSensitivity", "PirSensitivity"}, {"DigitPirSensitivity", "DigitPirSensitivity"},
        {"DigPirPulseCount", "DigitPirConfig"}, {"DigPirWindowTime", "DigitPirWindow"}}},
      {"Switch",
       nullptr,
       {{"CamName", "CamName"}, {"PirSwitch", "PirSwitch"}, {"PirDelaySwitch", "PirDelaySwitch"},
        {"TimelapseSwitch", "TimelapseSwitch"}, {"WorkTime1Switch", "WorkTime1Switch"}, {"WorkTime2Switch", "WorkTime2Switch"},
        {"PwdSwitch", "PwdSwitch"}, {"StampSwitch", "StampSwitch"}, {"AutoOffSwitch", "AutoOffSwitch"},
        {"DailyReportDebugMins", "DailyReportDebugMins"}}},
      {"Timer", nullptr, {{"BatchTimeHour", "BatchTimeHour[0]"}, {"BatchTimeMinute", "BatchTimeMinute[0]"}}},
      {"GPS",
       nullptr,
       {{"GpsSwitch", "GpsSwitch"}, {"GpsSendType", "GpsSendType"}, {"Latitude", "Latitude", true},
        {"Longitude", "Longitude", true}}},
      {"Date", nullptr, {{"DateAuto", "DateAuto"}, {"DateStyle", "DateStyle"}}},
      {"SendParam",
       nullptr,
       {{"RemoteControl", "RemoteControl"}, {"GprsFlag", "GprsFlag"}, {"PicUponDailyReport", "PicUponDailyReport"},
        {"UploadSwitch", "UploadSwitch"}, {"SendMaxNum", "SendMaxNum"}, {"SendMode", "SendMode"},
        {"SendMultishot", "SendMultishot"}}},
      {"Log",
       nullptr,
       {{"LogLevel", "LogLevel"}, {"LogModOtherSwitch", "LogModSwitch[0]"}, {"LogModSysSwitch", "LogModSwitch[1]"},
        {"LogModIqSwitch", "LogModSwitch[2]"}, {"LogModCamSwitch", "LogModSwitch[3]"}, {"LogMod4gSwitch", "LogModSwitch[4]"},
        {"LogModGpsSwitch", "LogModSwitch[5]"}, {"LogModWifiSwitch", "LogModSwitch[6]"}, {"LogModNetSwitch", "LogModSwitch[7]"},
        {"LogModP2pSwitch", "LogModSwitch[8]"}, {"LogModMQTTSwitch", "LogModSwitch[9]"}}},
      {"FtpInfo",
       nullptr,
       {{"FtpIP", "FtpIP", true}, {"FtpPort", "FtpPort", true}, {"FtpUsername", "FtpUsername", true},
        {"FtpPassword", "FtpPassword", true}}},
      // The block has no access-point name: it is written empty and ignored on restore.
      {"CamInfo",
       nullptr,
       {{"CameraNameStr", "CameraNameStr", true}, {"CameraPwdStr", "CameraPwdStr", true}, {"WifiApPWD", "WifiApPWD", true},
        {"WifiApSSID", nullptr, true}}},
      {"SIMCardInfo",
       nullptr,
       {{"IMEI", "IMEI", true}, {"ModuleVersion", "ModuleVersion", true}, {"ModuleSubversion", "ModuleSubversion", true}}},
  };
  return g;
}

// Time records of the "Timer" group: (json name, index in its array or -1, block record).
struct TimeMember {
  // Example: WorkTime, StopTime, 1, WorkTime2Stop reads Timer.WorkTime[1].StopTime into the record
  // WorkTime2Stop. Index -1 marks a plain object that is in no array.
  const char* json;
  const char* inner;  // "StartTime"/"StopTime" inside a WorkTime entry, or nullptr
  int index;
  const char* record;
};
// Drives the restore only. build_timer writes the same shape by hand, so a change to one needs the
// matching change in the other.
constexpr TimeMember kTimes[] = {
    {"WorkTime", "StartTime", 0, "WorkTime1Start"}, {"WorkTime", "StopTime", 0, "WorkTime1Stop"},
    {"WorkTime", "StartTime", 1, "WorkTime2Start"}, {"WorkTime", "StopTime", 1, "WorkTime2Stop"},
    {"DailyReportTime", nullptr, 0, "DailyReportTime1"}, {"DailyReportTime", nullptr, 1, "DailyReportTime2"},
    {"TimelapseTime", nullptr, -1, "TimelapseTime"}, {"PirDelayTime", nullptr, -1, "PirDelayTime"},
};
// All six parts are written, but apply_time reads back only hour, minute and second.
constexpr const char* kTimeParts[] = {"Year", "Mon", "Day", "Hour", "Min", "Sec"};

// The field table behind each lookup here. A name it doesn't know is not an error: it is written
// as 0 or an empty text and skipped on restore.
const rk::param::Layout& layout() { return rk::param::layout_for(rk::Edition::mqtt, rk::param::BlockKind::param); }

// A view of the block, not a copy: what set_field writes through it lands in the block, which must
// outlive the span.
std::span<uint8_t> bytes_of(RkCustomerParam* p) { return {reinterpret_cast<uint8_t*>(p), sizeof *p}; }
std::span<const uint8_t> bytes_of(const RkCustomerParam* p) { return {reinterpret_cast<const uint8_t*>(p), sizeof *p}; }

// Finds the object or creates it. Reuse matters because "ImageRelated" and "Timer" are each
// visited twice; a second object of the same name would be hidden behind the first on lookup. The
// parent owns the result.
cJSON* child(cJSON* parent, const char* name) {
  cJSON* c = cJSON_GetObjectItemCaseSensitive(parent, name);
  if (c == nullptr) {
    c = cJSON_CreateObject();
    cJSON_AddItemToObject(parent, name, c);
  }
  return c;
}

// Writes the member even when the field is unknown or can't be read as a number, so the document
// keeps the same shape whatever the field table holds.
void put_member(cJSON* obj, const Member& m, const RkCustomerParam* p) {
  const Field* f = m.field != nullptr ? rk::param::find_field(layout(), m.field) : nullptr;
  if (m.text) {
    // The temporary string lives until the end of this statement, and cJSON makes its own copy of
    // the text.
    cJSON_AddStringToObject(obj, m.json, f != nullptr ? rk::param::field_text(*f, bytes_of(p), false).c_str() : "");
    return;
  }
  const auto v = f != nullptr ? rk::param::field_number(*f, bytes_of(p)) : std::nullopt;
  cJSON_AddNumberToObject(obj, m.json, static_cast<double>(v.value_or(0)));
}

// Builds one record by looking up names such as "WorkTime1Start.Hour". The returned object has no
// owner until the caller adds it to a parent.
cJSON* time_object(const RkCustomerParam* p, const char* record) {
  cJSON* t = cJSON_CreateObject();
  for (const char* part : kTimeParts) {
    const Field* f = rk::param::find_field(layout(), std::string(record) + "." + part);
    const auto v = f != nullptr ? rk::param::field_number(*f, bytes_of(p)) : std::nullopt;
    cJSON_AddNumberToObject(t, part, static_cast<double>(v.value_or(0)));
  }
  return t;
}

// The order in the arrays is the contract with kTimes: entry 0 is the first work time or report,
// entry 1 the second.
void build_timer(cJSON* timer, const RkCustomerParam* p) {
  cJSON* work = cJSON_AddArrayToObject(timer, "WorkTime");
  for (int i = 0; i < 2; ++i) {
    cJSON* entry = cJSON_CreateObject();
    cJSON_AddItemToObject(entry, "StartTime", time_object(p, i == 0 ? "WorkTime1Start" : "WorkTime2Start"));
    cJSON_AddItemToObject(entry, "StopTime", time_object(p, i == 0 ? "WorkTime1Stop" : "WorkTime2Stop"));
    cJSON_AddItemToArray(work, entry);
  }
  cJSON* report = cJSON_AddArrayToObject(timer, "DailyReportTime");
  cJSON_AddItemToArray(report, time_object(p, "DailyReportTime1"));
  cJSON_AddItemToArray(report, time_object(p, "DailyReportTime2"));
  cJSON_AddItemToObject(timer, "TimelapseTime", time_object(p, "TimelapseTime"));
  cJSON_AddItemToObject(timer, "PirDelayTime", time_object(p, "PirDelayTime"));
}

// One value into the block through the field table's range checks; out-of-range keeps the old.
void apply_value(const Field& f, const cJSON* item, RkCustomerParam* p, const char* json_name) {
  std::string text;
  if (cJSON_IsString(item)) {
    // With a field 16 wide, a text of 15 characters stays whole and one of 20 is cut to 15, so an
    // overlong text is shortened and not refused.
    text = item->valuestring;
    // Cut to the field's width minus its terminator.
    if (text.size() >= f.width) text.resize(f.width - 1);
    RK_LOGD("pCusParam->%s = [%s]\n", json_name, f.secret ? "******" : text.c_str());
  } else if (cJSON_IsNumber(item)) {
    // set_field takes text, so the number is turned into a whole one first: 3.9 becomes "3".
    text = std::to_string(static_cast<long long>(item->valuedouble));
    RK_LOGD("pCusParam->%s = [%d]\n", json_name, item->valueint);
  } else {
    // Neither text nor number, for example null or an object: the field keeps its present value.
    RK_LOGW("the second [%s] not existed !!!\n", json_name);
    return;
  }
  std::string why;
  // A refused value is logged and the restore goes on, so one bad member doesn't cost the others.
  if (!rk::param::set_field(f, bytes_of(p), text, &why)) RK_LOGW("%s kept: %s\n", json_name, why.c_str());
}

// Restores the clock part of a record. Year, month and day keep what the block already has.
void apply_time(const cJSON* t, const char* record, RkCustomerParam* p) {
  for (const char* part : {"Hour", "Min", "Sec"}) {
    const Field* f = rk::param::find_field(layout(), std::string(record) + "." + part);
    if (f == nullptr) continue;
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(t, part);
    if (item == nullptr) {
      RK_LOGW("the second [%s] not existed !!!\n", part);
      continue;
    }
    apply_value(*f, item, p, part);
  }
}

void apply_timer(const cJSON* timer, RkCustomerParam* p) {
  for (const TimeMember& t : kTimes) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(timer, t.json);
    // A value that is no array, or an array too short for the index, gives null here and ends in
    // the warning below, so a damaged document skips single records.
    if (item != nullptr && t.index >= 0) item = cJSON_IsArray(item) ? cJSON_GetArrayItem(item, t.index) : nullptr;
    if (item != nullptr && t.inner != nullptr) item = cJSON_GetObjectItemCaseSensitive(item, t.inner);
    if (item == nullptr || !cJSON_IsObject(item)) {
      RK_LOGW("the second [%s] not existed !!!\n", t.json);
      continue;
    }
    apply_time(item, t.record, p);
  }
}

// ---- the file cipher ----

std::optional<std::pair<rk::AesKey, rk::AesIv>> file_cipher() { return rk::settings::Settings::load_board().log_cipher(); }

// Reads a board file, encrypts it and writes it atomically; a missing source writes nothing.
int encrypt_copy(const char* src, const char* dst, const std::pair<rk::AesKey, rk::AesIv>& cipher) {
  const auto plain = rk::platform::read_file(src);
  if (!plain) {
    RK_LOGW("%s is not exsit\n", src);
    return 0;
  }
  const auto sealed = rk::aes128_cbc_encrypt(*plain, cipher.first, cipher.second);
  if (!sealed || rk::platform::write_file_atomic(dst, *sealed, 0600) != 0) {
    RK_LOGE("backup of %s failed\n", src);
    return -1;
  }
  return 0;
}

// The counterpart of encrypt_copy. A missing backup counts as success and leaves the target alone,
// and if decryption fails the target is not written either.
int decrypt_copy(const char* src, const char* dst, const std::pair<rk::AesKey, rk::AesIv>& cipher) {
  const auto sealed = rk::platform::read_file(src);
  if (!sealed) return 0;
  const auto plain = rk::aes128_cbc_decrypt(*sealed, cipher.first, cipher.second);
  if (!plain || rk::platform::write_file_atomic(dst, *plain, 0600) != 0) {
    RK_LOGE("restore of %s failed\n", dst);
    return -1;
  }
  return 0;
}

void sleep_ms(int ms) { rk::platform::clock().sleep_ms(ms); }

}  // namespace

// Builds the document by walking groups() and then adding the time records. On success *json
// belongs to the caller, who must release it with upgrade_param_destory.
int upgrade_param_create(const RkCustomerParam* p, char** json) {
  if (p == nullptr || json == nullptr) return -1;
  cJSON* root = cJSON_CreateObject();
  cJSON* cus = cJSON_AddObjectToObject(root, "CustomerParam");
  for (const Group& g : groups()) {
    cJSON* obj = child(cus, g.name);
    if (g.sub != nullptr) obj = child(obj, g.sub);
    for (const Member& m : g.members) put_member(obj, m, p);
  }
  // The "Timer" object already exists with the batch times from the loop above; child finds it and
  // the records are added to it.
  build_timer(child(cus, "Timer"), p);
  *json = cJSON_Print(root);
  // The printed text is an allocation of its own, so the tree can go before the text is used.
  cJSON_Delete(root);
  return *json != nullptr ? 0 : -1;
}

// For text from upgrade_param_create only, which cJSON allocated. The buffer from
// upgrade_param_LoadContext comes from malloc and goes with free.
void upgrade_param_destory(char* json) { cJSON_free(json); }

// Restores the block from a document. -1 comes only from null arguments, text that doesn't parse
// or a missing "CustomerParam"; missing or refused members leave their old values and the result
// is still 0.
int upgrade_param_analysis(const char* json, RkCustomerParam* p) {
  if (json == nullptr || p == nullptr) {
    RK_LOGE("the String is null !!!\n");
    return -1;
  }
  cJSON* root = cJSON_Parse(json);
  const cJSON* cus = root != nullptr ? cJSON_GetObjectItemCaseSensitive(root, "CustomerParam") : nullptr;
  if (cus == nullptr) {
    RK_LOGE("the src Item is null !!!\n");
    // root may be null here after a failed parse, which cJSON_Delete accepts.
    cJSON_Delete(root);
    return -1;
  }
  // Work on a copy: an unusable document changes nothing.
  RkCustomerParam work = *p;
  for (const Group& g : groups()) {
    // The member loop reads from here, so a group that is absent from the document is skipped as a
    // whole and its fields stay as they are.
    const cJSON* obj = cJSON_GetObjectItemCaseSensitive(cus, g.name);
    if (obj != nullptr && g.sub != nullptr) obj = cJSON_GetObjectItemCaseSensitive(obj, g.sub);
    if (obj == nullptr) {
      RK_LOGW("the src Item is null !!!\n");
      continue;
    }
    for (const Member& m : g.members) {
      if (m.field == nullptr) continue;
      const cJSON* item = cJSON_GetObjectItemCaseSensitive(obj, m.json);
      if (item == nullptr) {
        RK_LOGW("the second [%s] not existed !!!\n", m.json);
        continue;
      }
      if (const Field* f = rk::param::find_field(layout(), m.field)) apply_value(*f, item, &work, m.field);
    }
  }
  if (const cJSON* timer = cJSON_GetObjectItemCaseSensitive(cus, "Timer")) {
    apply_timer(timer, &work);
  } else {
    RK_LOGW("the src Item is null !!!\n");
  }
  cJSON_Delete(root);
  *p = work;
  return 0;
}

// Encrypts exactly len bytes, without a terminator; upgrade_param_LoadContext puts one back when
// it reads the file.
int upgrade_param_SaveContext(const char* path, const char* data, size_t len) {
  if (path == nullptr || data == nullptr) return -1;
  const auto cipher = file_cipher();
  if (!cipher) {
    RK_LOGE("no file cipher: the backup is not written\n");
    return -1;
  }
  const auto sealed = rk::aes128_cbc_encrypt({reinterpret_cast<const uint8_t*>(data), len}, cipher->first, cipher->second);
  if (!sealed || rk::platform::write_file_atomic(path, *sealed, 0600) != 0) {
    RK_LOGE("Open file failed: %s\n", path);
    return -1;
  }
  RK_LOGI("param bak finished \n");
  return 0;
}

// Returns the number of bytes and hands over a buffer that the caller must release with free. On
// -1 *data is not set.
int upgrade_param_LoadContext(const char* path, char** data) {
  if (path == nullptr || data == nullptr) return -1;
  const auto sealed = rk::platform::read_file(path, 1u << 20);
  if (!sealed) {
    RK_LOGE("Open file failed: %s\n", path);
    return -1;
  }
  const auto cipher = file_cipher();
  // Having no cipher and failing to decrypt both give an empty result, so they share the error
  // below.
  const auto plain = cipher ? rk::aes128_cbc_decrypt(*sealed, cipher->first, cipher->second) : std::nullopt;
  if (!plain) {
    RK_LOGE("File read error: %s\n", path);
    return -1;
  }
  // One byte more than the content, because cJSON_Parse needs a terminated string and the file
  // holds none.
  char* out = static_cast<char*>(std::malloc(plain->size() + 1));
  if (out == nullptr) {
    RK_LOGE("Failed to allocate memory\n");
    return -1;
  }
  std::memcpy(out, plain->data(), plain->size());
  out[plain->size()] = '\0';
  *data = out;
  return static_cast<int>(plain->size());
}

// Saves certificate, key and parameter document to the card, in that order. The document comes
// last because its presence is what tells rk_upgrade_ota_param_recover that there is a backup to
// restore.
int rk_upgrade_ota_param_bak() {
  const auto cipher = file_cipher();
  if (!cipher) {
    // The key and the passwords must not lie on the card in the clear.
    RK_LOGE("no file cipher in the provisioning settings: parameters not backed up\n");
    return -1;
  }
  RK_LOGI("cmd cp -rf %s %s!\r\n", RK_DEVICE_CERT, RK_UPGRADE_CERT_BACKUP);
  // A device without a certificate is no error and the backup goes on; only a copy that fails
  // stops it.
  if (rk::platform::file_exists(RK_DEVICE_CERT) && rk::platform::copy_file(RK_DEVICE_CERT, RK_UPGRADE_CERT_BACKUP) != 0) {
    RK_LOGE("backup of %s failed\n", RK_DEVICE_CERT);
    return -1;
  }
  // Goes through the cipher instead of a plain copy. A missing key file also gives 0, so it
  // doesn't stop the upgrade.
  if (encrypt_copy(RK_DEVICE_KEY, RK_UPGRADE_KEY_BACKUP, *cipher) != 0) return -1;
  rk::platform::sync_all();
  sleep_ms(500);
  char* json = nullptr;
  if (upgrade_param_create(rk_get_rokan_param(), &json) != 0) return -1;
  const int rc = upgrade_param_SaveContext(RK_UPGRADE_BACKUP, json, std::strlen(json));
  upgrade_param_destory(json);
  return rc;
}

// Puts back what rk_upgrade_ota_param_bak saved, at the first start after an upgrade. Returns 0 in
// every case; failures show only in the log and in the backups that stay on the card.
int rk_upgrade_ota_param_recover() {
  for (int i = 0; i < 10; ++i) {
    const int s = rk::upgrade::call(rk::upgrade::env().sd_status, "sd_status", 1);
    // States 4 and 5 mean not known yet, so the wait lasts up to ten rounds of one second. Looking
    // for the file too early would pass for having no backup.
    if (s != 4 && s != 5) break;
    RK_LOGI("wait sd card........\n");
    sleep_ms(1000);
  }
  if (!rk::platform::file_exists(RK_UPGRADE_BACKUP)) {
    RK_LOGI("%s is not exsit\n", RK_UPGRADE_BACKUP);
    // The ordinary start: without a parameter document nothing else is touched, not even a
    // certificate or key backup.
    return 0;
  }
  // Takes back the 1 that rk_do_upgrade_flow set before the restart.
  rk_mcu_upgradestatus_set(0);
  // The image has served its purpose; left on the card, the next rk_do_upgrade_flow would find it
  // and install it again.
  rk::platform::remove_file(RK_DSP_UPGRADE_SD_BIN);
  if (rk::platform::file_exists(RK_DSP_UPGRADE_SET_UP_FLAG)) rk::platform::remove_file(RK_DSP_UPGRADE_SET_UP_FLAG);
  const auto cipher = file_cipher();
  if (rk::platform::file_exists(RK_UPGRADE_CERT_BACKUP)) {
    RK_LOGI("cmd cp -rf %s %s!\r\n", RK_UPGRADE_CERT_BACKUP, RK_DEVICE_CERT);
    // The backup is removed only after its copy succeeded, so a failed restore leaves it on the
    // card.
    if (rk::platform::copy_file(RK_UPGRADE_CERT_BACKUP, RK_DEVICE_CERT) == 0) rk::platform::remove_file(RK_UPGRADE_CERT_BACKUP);
  }
  // Without a cipher the sealed key can't be read, so neither the device key nor its backup is
  // touched.
  if (cipher && rk::platform::file_exists(RK_UPGRADE_KEY_BACKUP)) {
    RK_LOGI("cmd cp -rf %s %s!\r\n", RK_UPGRADE_KEY_BACKUP, RK_DEVICE_KEY);
    if (decrypt_copy(RK_UPGRADE_KEY_BACKUP, RK_DEVICE_KEY, *cipher) == 0) rk::platform::remove_file(RK_UPGRADE_KEY_BACKUP);
  }
  rk::platform::sync_all();
  sleep_ms(500);
  char* json = nullptr;
  // The result is a length, so 0 is a success as well and only negative values are failures.
  if (upgrade_param_LoadContext(RK_UPGRADE_BACKUP, &json) >= 0) {
    RkCustomerParam* p = rk_get_rokan_param();
    // Saved at once: the power-off path does not save the block.
    if (upgrade_param_analysis(json, p) == 0) rk_save_para();
    std::free(json);
  }
  // Removed even when it couldn't be read, so the recovery isn't tried again at each start. It
  // goes last: if power fails earlier, the document is still there and the next start repeats the
  // steps.
  rk::platform::remove_file(RK_UPGRADE_BACKUP);
  rk::platform::sync_all();
  return 0;
}
