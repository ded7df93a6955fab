// Over-the-air packages: a ZIP from the update server (HTTPS, verified peer, resumable GET),
// looked at before anything on the card changes, unpacked into a folder of its own, and only
// the expected files moved into place; then the card flows take over.
#include <atomic>
#include <cstring>
#include <regex>
#include <mutex>
#include <thread>

#include "rk_clock.h"
#include "rk_curl_https_setting.h"
#include "rk_files.h"
#include "rk_log.h"
#include "rk_mcu_ops.h"
#include "rk_mcu_types.h"
#include "rk_param.h"
#include "rk_settings.h"
#include "rk_upgrade.h"
#include "rk_upgrade_archive.h"
#include "rk_upgrade_env.h"
#include "rk_upgrade_ota.h"

namespace rk::upgrade {
int module_upgrade(bool in_background);
}

namespace {

using rk::upgrade::env;

constexpr const char* kUnpackDir = RK_UPGRADE_CARD "OTA_UNPACK";
constexpr int kDownloadLimitS = 1500;
constexpr int kDownloadAttempts = 3;

void sleep_ms(int ms) { rk::platform::clock().sleep_ms(ms); }
int battery() { return rk::upgrade::call(env().battery_percent, "battery_percent", 0); }
void update_status(int s) { rk::upgrade::call_void_int(env().set_update_status, "set_update_status", s); }
void upgrade_status(int s) { rk::upgrade::call_void_int(env().set_upgrade_status, "set_upgrade_status", s); }

// Shared failure ending. The 3 written here also makes the next module_upgrade call stop once,
// unless the status is changed before it.
void fail_ending() {
  rk::upgrade::call_void(env().clear_auto_poweroff, "clear_auto_poweroff");
  sleep_ms(1000);
  upgrade_status(3);
  update_status(2);
}

// Does the failure reporting itself, so a caller only has to return when this is false.
bool battery_ok() {
  if (battery() >= RK_UPGRADE_MIN_BATTERY) return true;
  RK_ERROR("battery low, UPDATE FAIL!\n");
  fail_ending();
  return false;
}

// The module text is searched for in the version string, and the path is appended to the server's
// base address.
struct Object {
  const char* module;
  const char* path;
};
// A module without a row here, such as the EG95EX, ends as a failure before any download, although
// the card flow has a folder for it.
constexpr Object kModuleObjects[] = {{"EG91EX", "/ka7-ota/module/EG91EX-OTA.zip"},
                                     {"EG91NA", "/ka7-ota/module/EG91NAXD-OTA.zip"},
                                     {"EG915GEU", "/ka7-ota/module/EG915GEU-OTA.zip"},
                                     {"EG915QNA", "/ka7-ota/module/EG915QNA-OTA.zip"}};

std::string module_version() {
  const RkCustomerParam* p = rk_get_rokan_param();
  return std::string(p->ModuleVersion, strnlen(p->ModuleVersion, sizeof p->ModuleVersion));
}

}  // namespace

namespace rk::upgrade {

std::string update_server() {
  std::string base = rk::settings::Settings::load_board().get_or(kUpdateServerKey, "");
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

int download_package(const std::string& object_path, const char* board_file) {
  const std::string base = update_server();
  // rfind with position 0 tests the start of the text only, so an empty address or a plain http
  // one is refused before any request.
  if (base.rfind("https://", 0) != 0) {
    RK_LOGE("no HTTPS update server in the provisioning settings\n");
    return -1;
  }
  const std::string url = base + object_path;
  RK_LOGI("download:%s\n", url.c_str());
  // A transfer that broke off in the first attempt leaves its partial file for the second to
  // continue. The third removes it and begins at byte 0.
  for (int attempt = 1; attempt <= kDownloadAttempts; ++attempt) {
    // The last attempt starts afresh: a partial file a server cannot resume is no use.
    if (attempt == kDownloadAttempts) rk::platform::remove_file(board_file);
    if (rk_curl_https_download(url.c_str(), board_file, kDownloadLimitS) == 0) {
      // A finished transfer isn't enough: an error page, for instance, would have no ZIP
      // directory. Such a file is removed at once, so the next attempt doesn't resume from it.
      if (zip_entry_names_of_file(board_file)) return 0;
      RK_LOGE("%s is not an archive\n", board_file);
      rk::platform::remove_file(board_file);
    }
  }
  rk::platform::remove_file(board_file);
  return -1;
}

// An expected name that is absent from the archive is skipped, so the count can be lower than the
// list; callers treat 0 and -1 alike as failure.
int unpack_and_take(const char* archive, std::span<const char* const> expected) {
  const int rc = unpack_zip(archive, kUnpackDir);
  RK_LOGI("rm %s\n", archive);
  // Removed whatever the unpacking gave: on success its contents are in the folder, on failure it
  // is of no more use.
  rk::platform::remove_file(archive);
  if (rc != 0) return -1;
  int taken = 0;
  for (const char* name : expected) {
    // Counts expected names of which something was moved, not single files, so a whole folder adds
    // 1.
    if (move_expected(kUnpackDir, name, RK_UPGRADE_CARD) > 0) ++taken;
  }
  // Whatever the archive held beyond the expected names disappears with the folder and never
  // reaches the card's root.
  rk::platform::remove_tree(kUnpackDir);
  rk::platform::sync_all();
  return taken;
}

}  // namespace rk::upgrade

// Runs the whole application update on the calling thread: download, name check, clearing of old
// files, unpacking, then the same package checks as the card flow. Returns 0 when an upgrade is
// under way and also when none is due.
int rk_download_fw_files_and_fw_update() {
  rk_mcu_watchdog_set(25);
  // The hook is tested directly and not through call(), because an unset hook means go on here,
  // without a warning.
  if (env().fw_update_due && !env().fw_update_due()) return 0;
  if (!battery_ok()) return -1;
  upgrade_status(2);
  update_status(1);
  if (rk::upgrade::download_package("/ka7-ota/software/RX-300-OTA.zip", RK_FW_OTA_ZIP) != 0) {
    RK_MODLOG(RK_LOG_ERROR, RK_LOG_MOD_4G, "UPDATE FAIL!\n");
    fail_ending();
    return -1;
  }
  RK_LOGI("download successful\n");
  // The archive is checked before anything on the card changes.
  const auto names = rk::upgrade::zip_entry_names_of_file(RK_FW_OTA_ZIP);
  bool safe = names.has_value();
  // One bad entry name refuses the whole archive. Without a name list the loop has nothing to do
  // and the flag is already false.
  for (const auto& n : names.value_or(std::vector<std::string>{})) safe = safe && rk::upgrade::zip_entry_is_safe(n);
  if (!safe) {
    RK_ERROR("archive refused, UPDATE FAIL!\n");
    rk::platform::remove_file(RK_FW_OTA_ZIP);
    fail_ending();
    return -1;
  }
  // Old files must go first. A leftover MCU image could otherwise pass for part of a package that
  // brings only DSP files, and a leftover SET_UP flag would make the delete functions keep a bad
  // package.
  for (const char* stale : {RK_MCU_UPGRADE_SET_UP_FLAG, RK_MCU_UPGRADE_APP_FLAG, RK_DSP_UPGRADE_APP_FLAG, RK_MCU_UPGRADE_BIN,
                            RK_MCU_UPGRADE_CFG, RK_DSP_UPGRADE_SET_UP_FLAG, RK_DSP_UPGRADE_BIN, RK_DSP_UPGRADE_CFG}) {
    rk::platform::remove_file(stale);
  }
  static constexpr const char* kExpected[] = {"DSP_UPGRADE.bin", "DSP_UPGRADE.CFG", "MCU_UPGRADE.bin", "MCU_UPGRADE.CFG"};
  // One of the four names is enough to go on; whether image and description make a pair is decided
  // by the checks below.
  if (rk::upgrade::unpack_and_take(RK_FW_OTA_ZIP, kExpected) <= 0) {
    RK_ERROR("mcu and dsp upgrade file check error\n");
    fail_ending();
    return -1;
  }
  // Both checks run before either result is used. If both pass, the DSP branch wins and the APP
  // flag written by the MCU check stays on the card beside the DSP one.
  const int mcu = rk_mcu_upgrade_file_check_need_upgrade_or_not();
  const int dsp = rk_dsp_upgrade_file_check_need_upgrade_or_not();
  if (dsp == 0) {
    upgrade_status(2);
    rk::platform::write_text_atomic(RK_DSP_UPGRADE_APP_FLAG, "");
    rk::upgrade::call_void(env().set_modem_need_reboot, "set_modem_need_reboot");
    rk::upgrade::call_void(env().clear_auto_poweroff, "clear_auto_poweroff");
    rk_set_static_save_flag();
    rk::upgrade::call_void(env().run_pending_sms, "run_pending_sms");
    RK_LOGI("send power off\n");
    // Comes last, after the flag file, the save flag and the pending messages, since the device
    // may go down from here on.
    rk::upgrade::call_void(env().request_poweroff, "request_poweroff");
    return 0;
  }
  // Only the MCU package is good. Its flag is removed because the transfer is started right here,
  // and the 2 for started becomes this function's 0.
  if (mcu == 0) {
    RK_LOGE("dsp upgrade file check error\n");
    rk::platform::remove_file(RK_MCU_UPGRADE_APP_FLAG);
    return rk_mcu_upgrade() == 2 ? 0 : -1;
  }
  RK_ERROR("mcu and dsp upgrade file check error\n");
  upgrade_status(3);
  update_status(2);
  rk::upgrade::call_void(env().clear_auto_poweroff, "clear_auto_poweroff");
  return -1;
}

// Fetches the archive for the installed module, puts its images or folder on the card and installs
// them on this thread. 0 means installed or not due, -1 failed.
int rk_download_module_files_and_module_update() {
  rk_mcu_watchdog_set(25);
  if (env().module_update_due && !env().module_update_due()) return 0;
  if (!battery_ok()) return -1;
  const std::string version = module_version();
  const char* object = nullptr;
  bool eg915geu = false;
  for (const auto& o : kModuleObjects) {
    if (version.find(o.module) != std::string::npos) {
      object = o.path;
      // Remembered because this family's archive has a different layout and is flashed from .pac
      // files instead of a folder.
      eg915geu = std::string_view(o.module) == "EG915GEU";
      break;
    }
  }
  if (object == nullptr) {
    RK_ERROR("UPDATE FAIL!\n");
    upgrade_status(3);
    update_status(2);
    return -1;
  }
  upgrade_status(2);
  update_status(1);
  if (rk::upgrade::download_package(object, RK_MODULE_OTA_ZIP) != 0) {
    RK_MODLOG(RK_LOG_ERROR, RK_LOG_MOD_4G, "UPDATE FAIL!\n");
    upgrade_status(3);
    update_status(2);
    return -1;
  }
  RK_LOGI("download successful\n");
  int taken = 0;
  if (eg915geu) {
    // The vendor's archive holds a MODULE_OTA folder; only its flashing images come up.
    if (rk::upgrade::unpack_zip(RK_MODULE_OTA_ZIP, "/sdcard/mmcblk0p1/OTA_UNPACK") == 0) {
      const std::string inner = "/sdcard/mmcblk0p1/OTA_UNPACK/MODULE_OTA";
      static const std::regex pac(".*EG915GEU.*.pac$", std::regex::extended);
      // Uses the same name pattern as rk_gprs_module_ota_ugrade_file_get, which has to find the
      // moved image on the card afterwards.
      for (const std::string& name : rk::platform::list_dir(inner)) {
        if (rk::upgrade::is_plain_file_name(name) && std::regex_match(name, pac) &&
            rk::upgrade::move_expected(inner, name, RK_UPGRADE_CARD) > 0) {
          ++taken;
        }
      }
      rk::platform::remove_tree("/sdcard/mmcblk0p1/OTA_UNPACK");
    }
    rk::platform::remove_file(RK_MODULE_OTA_ZIP);
  } else {
    // The names must match the folders that package_dir looks for; a folder under another name
    // would be unpacked and then thrown away.
    static constexpr const char* kPackageDirs[] = {"EG91EX", "EG91NA", "EG95EX", "EG95NA", "EG915QNA"};
    taken = rk::upgrade::unpack_and_take(RK_MODULE_OTA_ZIP, kPackageDirs);
  }
  if (taken <= 0) {
    RK_ERROR("UPDATE FAIL!\n");
    upgrade_status(3);
    update_status(2);
    return -1;
  }
  // The status must not be 3 at this point, since module_upgrade would take that as an earlier
  // failure and return 1 without installing.
  upgrade_status(2);
  rk_set_static_save_flag();
  rk::upgrade::call_void(env().run_pending_sms, "run_pending_sms");
  // The tool's own result decides what is reported.
  if (rk::upgrade::module_upgrade(false) != 2) {
    RK_ERROR("UPDATE FAIL!\n");
    upgrade_status(3);
    update_status(2);
    return -1;
  }
  rk::upgrade::call_void_int(env().set_network_search_step, "set_network_search_step", 0);
  // No power-off is requested in this flow; only the type is set, the same 5 that the background
  // card flow uses.
  rk_set_poweroff_type(5);
  upgrade_status(4);
  update_status(3);
  return 0;
}

namespace {

// Same scheme as the module thread in the card flows: the mutex covers start and join, and the
// worker clears the atomic flag without it.
struct OtaThread {
  std::mutex mutex;
  std::thread thread;
  std::atomic<bool> running{false};
};
// Never destroyed: a thread still joinable at exit must not end the process with terminate().
OtaThread& ota_thread() {
  static OtaThread& t = *new OtaThread;
  return t;
}

}  // namespace

// The result of flow is dropped when it ends, so a flow started this way can report only through
// the status hooks.
int rk_upgrade_start_ota_thread(int (*flow)()) {
  OtaThread& t = ota_thread();
  std::scoped_lock lock(t.mutex);
  if (t.running.load()) {
    RK_LOGW("an over-the-air upgrade is already running\n");
    return -1;
  }
  // The earlier thread has ended but is still joinable, and it must be joined before the
  // assignment below, which would otherwise call terminate().
  if (t.thread.joinable()) t.thread.join();
  t.running.store(true);
  t.thread = std::thread([flow] {
    flow();
    ota_thread().running.store(false);
  });
  return 0;
}

// Both cloud entries run the flow on the calling thread and block until it ends;
// rk_upgrade_start_ota_thread is the way around that.
int rk_upgrade_cloud_fw_update() { return rk_download_fw_files_and_fw_update(); }
int rk_upgrade_cloud_module_update() { return rk_download_module_files_and_module_update(); }
