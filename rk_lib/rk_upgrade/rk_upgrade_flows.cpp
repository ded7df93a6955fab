// The card flows: the application/DSP package for the boot loader, the MCU package and the
// LTE module packages, with their checks, marker files and endings.
#include <atomic>
#include <cstring>
#include <mutex>
#include <regex>
#include <thread>

#include "rk_clock.h"
#include "rk_files.h"
#include "rk_fw_transfer.h"
#include "rk_log.h"
#include "rk_mcu_ops.h"
#include "rk_mcu_types.h"
#include "rk_param.h"
#include "rk_upgrade.h"
#include "rk_upgrade_archive.h"
#include "rk_upgrade_env.h"
#include "rk_upgrade_package.h"
#include "rk_upgrade_tools.h"

namespace {

using rk::platform::file_exists;
using rk::upgrade::env;
using rk::upgrade::touch;

void sleep_ms(int ms) { rk::platform::clock().sleep_ms(ms); }
// Falls back to 0 percent when no hook is installed, so the battery checks refuse the upgrade
// instead of flashing on an unknown charge.
int battery() { return rk::upgrade::call(env().battery_percent, "battery_percent", 0); }
void update_status(int s) { rk::upgrade::call_void_int(env().set_update_status, "set_update_status", s); }
void upgrade_status(int s) { rk::upgrade::call_void_int(env().set_upgrade_status, "set_upgrade_status", s); }

// ---- LTE module ----

struct ModuleVariant {
  const char* name;
  // Index into kVariantDirs, not the position in kVariants: the EG915QNA stands first there but
  // carries 4.
  int variant;
};
// Longer names first: "EG915QNA" must not be taken for another family.
constexpr ModuleVariant kVariants[] = {{"EG915QNA", 4}, {"EG91EX", 0}, {"EG91NA", 1}, {"EG95EX", 2}, {"EG95NA", 3}};
// The order must follow ModuleVariant::variant. Index 4 has to stay the EG915QNA, because
// rk_module_update_by_sd_file picks its separate flashing path by that number.
constexpr const char* kVariantDirs[] = {"EG91EX", "EG91NA", "EG95EX", "EG95NA", "EG915QNA"};
// Result codes of the module flows. Both are non-zero, so callers that only test for 0 count them
// as failures.
constexpr int kUnknownModule = 2049;
constexpr int kNoPackageDir = 2050;

// The field may fill its whole width without a terminator, so the length is bounded by the array
// size.
std::string module_version() {
  const RkCustomerParam* p = rk_get_rokan_param();
  return std::string(p->ModuleVersion, strnlen(p->ModuleVersion, sizeof p->ModuleVersion));
}

// Searches for the family name anywhere in the version text and takes the first match in table
// order; -1 when no name occurs in it.
int variant_of(const std::string& version) {
  for (const ModuleVariant& v : kVariants) {
    if (version.find(v.name) != std::string::npos) return v.variant;
  }
  return -1;
}

// The package folder of a variant: the first card, then the second; "" when neither has it.
std::string package_dir(int variant) {
  // The variant is used as an index without a check here, so callers must have limited it to 0..4.
  // The folder name is joined directly to the card path, which therefore has to end in a slash.
  for (const char* card : {RK_UPGRADE_CARD, RK_UPGRADE_SECOND_CARD}) {
    const std::string dir = std::string(card) + kVariantDirs[variant];
    if (rk::platform::dir_exists(dir)) return dir;
  }
  return {};
}

// Switches the module to its USB download mode, loads the serial driver, waits for the port and
// then runs the download tool twice. The result is 0 only when both tool runs returned 0.
int flash_eg915qna(const std::string& dir) {
  // The hook's result is only logged; whether the port appears below decides if flashing goes
  // ahead.
  const int val = rk::upgrade::call(env().module_usb_boot, "module_usb_boot", -1);
  RK_LOGI("val=%d\n", val);
  sleep_ms(5000);
  rk::upgrade::run_tool({"insmod", "/config/modules/4.9.84/cdc-acm.ko"});
  bool port = false;
  // Looks up to 40 times with 500 ms after each miss, so about 20 s on top of the fixed 5 s above.
  for (int i = 0; i < 40 && !port; ++i) {
    port = file_exists("/dev/ttyACM0");
    if (port) {
      RK_LOGI("/dev/ttyACM0 exist\n");
    } else {
      RK_LOGI("ls /dev\n");
      sleep_ms(500);
    }
  }
  // Stays -1 when the port never appeared, which makes that case a failure without any tool run.
  int ret = -1;
  if (port) {
    ret = rk::upgrade::run_tool({rk::upgrade::kQDownload, "-u", dir, "-n"}, std::chrono::minutes(10));
    RK_LOGI("ret=%d\n", ret);
    // The second run takes local.ini from the package folder and happens only if the first
    // returned 0; otherwise the first run's code is what the caller gets.
    if (ret == 0) {
      ret = rk::upgrade::run_tool({rk::upgrade::kQDownload, "-c", dir + "/local.ini", "-p", "/dev/ttyACM0", "-B",
                                   "BL AP CP OTHER1", "-r"},
                                  std::chrono::minutes(20));
      RK_LOGI("s32ret=%d\n", ret);
    }
  }
  RK_LOGI("ret:%d\n", ret);
  // Reached on success and failure alike. Its own result is ignored so that it can't hide the
  // flashing result in ret.
  rk::upgrade::run_tool({"rmmod", "cdc-acm"});
  return ret;
}

// The mutex guards starting and joining the thread. The running flag is atomic because the worker
// clears it without taking the mutex.
struct ModuleThread {
  std::mutex mutex;
  std::thread thread;
  std::atomic<bool> running{false};
};
// Never destroyed: a thread still joinable at exit must not end the process with terminate().
ModuleThread& module_thread() {
  static ModuleThread& t = *new ModuleThread;
  return t;
}

}  // namespace

// Checks the DSP package and, if it is good, copies the image to the name that rk_do_upgrade_flow
// looks for. A missing file or a failed copy gives -15 and deletes nothing; a bad description or
// checksum removes the package through rk_dsp_upgrade_file_delete.
int rk_dsp_upgrade_file_check_need_upgrade_or_not() {
  if (!file_exists(RK_DSP_UPGRADE_BIN)) {
    RK_LOGE("dsp upgrade file not exsit!\r\n");
    return -15;
  }
  if (!file_exists(RK_DSP_UPGRADE_CFG)) {
    RK_LOGE("dsp upgrade cfg file not exsit!\r\n");
    return -15;
  }
  if (int rc = rk_dsp_upgrade_cfg_check(); rc != 0) {
    RK_LOGE("dsp upgrade cfg check failed!\r\n");
    rk_dsp_upgrade_file_delete();
    return rc;
  }
  RK_LOGI("dsp upgrade cfg check success!\r\n");
  if (rk_upgrade_md5_check(RK_DSP_UPGRADE_CFG, RK_DSP_UPGRADE_BIN) != 0) {
    RK_LOGE("dsp upgrade file md5 check failed!\r\n");
    rk_dsp_upgrade_file_delete();
    return -11;
  }
  RK_LOGI("dsp upgrade file md5 check success!\r\n");
  RK_LOGI("create upgraed flag file!\r\n");
  RK_LOGI("cmd cp -fr %s %s!\r\n", RK_DSP_UPGRADE_BIN, RK_DSP_UPGRADE_SD_BIN);
  if (rk::platform::copy_file(RK_DSP_UPGRADE_BIN, RK_DSP_UPGRADE_SD_BIN) != 0) {
    RK_LOGE("copy of %s failed\n", RK_DSP_UPGRADE_BIN);
    return -15;
  }
  // The copy is flushed before its source is deleted, so a power cut between the two steps can't
  // cost both.
  rk::platform::sync_all();
  // With the SET_UP flag present this removes just the flag and the package stays on the card for
  // another device.
  rk_dsp_upgrade_file_delete();
  RK_LOGI("mcu upgrade file exsit, create upgraed file!\r\n");
  return 0;
}

namespace {

// The MCU package checks; `set_up` is the factory variant (no flag, only the SET_UP flag goes).
int mcu_package_check(bool set_up) {
  // The failing checks leave through here, a missing file included, so half a package is cleared
  // away too. The factory variant gives up only its flag and keeps the files.
  auto fail = [set_up](int rc) {
    if (set_up) {
      rk::platform::remove_file(RK_MCU_UPGRADE_SET_UP_FLAG);
    } else {
      rk_mcu_upgrade_file_delete();
    }
    return rc;
  };
  if (!file_exists(RK_MCU_UPGRADE_BIN)) {
    RK_LOGE("mcu upgrade file not exsit!\r\n");
    return fail(-15);
  }
  if (!file_exists(RK_MCU_UPGRADE_CFG)) {
    RK_LOGE("mcu upgrade cfg file not exsit!\r\n");
    return fail(-15);
  }
  if (int rc = rk_mcu_upgrade_cfg_check(); rc != 0) {
    RK_LOGE("rk_mcu_upgrade_cfg_check failed!\r\n");
    return fail(rc);
  }
  RK_LOGI("rk_mcu_upgrade_cfg_check success!\r\n");
  if (rk_upgrade_md5_check(RK_MCU_UPGRADE_CFG, RK_MCU_UPGRADE_BIN) != 0) {
    RK_LOGE("mcu upgrade file md5 check failed!\r\n");
    // The checksum failure has its own code per variant: -14 in factory mode, -11 otherwise.
    return fail(set_up ? -14 : -11);
  }
  RK_LOGI("mcu upgrade file md5 check success!\r\n");
  // The factory variant writes no APP flag; the SET_UP flag its caller created stays in place
  // after a good check.
  if (!set_up) {
    touch(RK_MCU_UPGRADE_APP_FLAG);
    RK_LOGI("mcu upgrade file exsit, create upgraed flag file!\r\n");
  }
  return 0;
}

}  // namespace

int rk_mcu_upgrade_file_check_need_upgrade_or_not() { return mcu_package_check(false); }
int rk_mcu_upgrade_file_setup_check_need_upgrade_or_not() { return mcu_package_check(true); }

// Prepares the device for the boot loader to install the image: parameter backup first, then the
// boot loader variable, then the power cut. Returns 2 when the power-off was called for, 1 without
// an image, 0 on low battery and -1 when a preparation step failed.
int rk_do_upgrade_flow() {
  update_status(1);
  // Waits up to 10 s for the mount. Without the hook the fallback true skips the wait, and after a
  // timeout the file check below still decides.
  for (int i = 0; i < 10 && !rk::upgrade::call(env().sd_mounted, "sd_mounted", true); ++i) sleep_ms(1000);
  const int bat = battery();
  if (!file_exists(RK_DSP_UPGRADE_SD_BIN)) {
    RK_LOGE("all file not exist, bat percent:%d\n", bat);
    update_status(2);
    RK_LOGE("Check file Fail, upgrade fail\n");
    return 1;
  }
  RK_LOGI("upgradeFile:%s, checkFileRet:%d, bat percent:%d\n", RK_DSP_UPGRADE_SD_BIN, 0, bat);
  if (bat < RK_UPGRADE_MIN_BATTERY) {
    update_status(2);
    RK_LOGE("Battery less than 40%%(level 3), upgrade fail\n");
    return 0;
  }
  rk_mcu_watchdog_set(10);
  // Taken back to 0 on both failing exits below. On success it stays 1 across the restart, until
  // rk_upgrade_ota_param_recover finds the backup and clears it.
  rk_mcu_upgradestatus_set(1);
  if (rk_upgrade_ota_param_bak() != 0) {
    // Without the backup the new image would start without settings, certificate and key.
    RK_ERROR("parameter backup failed, upgrade fail\n");
    rk_mcu_upgradestatus_set(0);
    update_status(2);
    return -1;
  }
  sleep_ms(2000);
  rk_mcu_watchdog_set(0);
  const int mk = rk::platform::make_dirs("/var/lock");
  RK_LOGI("mkdir -p /var/lock, ret:%d\r\n", mk);
  // Set only once the backup has succeeded: this variable makes the boot loader install at the
  // next start, and the settings would be lost without the copy on the card.
  const int env_ret = rk::upgrade::run_tool({rk::upgrade::kFwSetenv, "sdautoupgrade", "1"});
  RK_LOGI("%s sdautoupgrade 1, ret:%d\r\n", rk::upgrade::kFwSetenv, env_ret);
  if (env_ret != 0) {
    // The boot loader would not install: undo the backup so the next start is an ordinary one.
    RK_ERROR("boot loader environment not set, upgrade fail\n");
    for (const char* f : {RK_UPGRADE_BACKUP, RK_UPGRADE_CERT_BACKUP, RK_UPGRADE_KEY_BACKUP}) rk::platform::remove_file(f);
    rk_mcu_upgradestatus_set(0);
    update_status(2);
    return -1;
  }
  sleep_ms(2000);
  RK_LOGI("ota upgrade  is doing, Wait Reboot.....\n");
  // A start by the ONKEY type keeps power-off type 0; other start types use 5 and also put the
  // network search back to step 0.
  int poweroff_type = 0;
  if (rk_get_poweron_type() != RK_MCU_STARTUP_ONKEY) {
    rk::upgrade::call_void_int(env().set_network_search_step, "set_network_search_step", 0);
    poweroff_type = 5;
  }
  // Flushed first, because the hook below takes the power away and unwritten data would be lost
  // with it.
  rk::platform::sync_all();
  rk::upgrade::call_void_int(env().power_off_now, "power_off_now", poweroff_type);
  return 2;
}

// Starts the MCU transfer in its own thread. 2 says only that the transfer was started, not that
// it succeeded; 1 is a failed file check and 0 a low battery.
int rk_mcu_upgrade() {
  update_status(1);
  if (battery() < RK_UPGRADE_MIN_BATTERY) {
    RK_LOGE("bat level below 40%%, not upgrade\n");
    sleep_ms(3000);
    update_status(2);
    return 0;
  }
  // The file check is skipped when the device was started by the upgrade itself, since && stops at
  // the first false operand.
  if (rk_get_poweron_type() != RK_MCU_STARTUP_UPGRADE && Fw_UpgradeBinExist(RK_MCU_UPGRADE_BIN) != 0) {
    RK_LOGE("Fw_Upgradefile_check failed\r\n");
    sleep_ms(3000);
    update_status(2);
    return 1;
  }
  Fw_UpgradeThreadStart();
  return 2;
}

// Factory update of the MCU, shaped as a thread entry. The result reaches the user through the
// update status, not the return value, which is always null.
void* rk_sys_do_mcu(void*) {
  RK_LOGI("thread run\n");
  const int bat = battery();
  if (bat < RK_UPGRADE_MIN_BATTERY) {
    RK_LOGE("battery low, UPDATE mcu FAIL!\n");
    update_status(2);
  } else {
    RK_LOGI("battery percent:%d\n", bat);
    // Created before the check, because this flag is what makes rk_mcu_upgrade_file_delete spare
    // the package files.
    touch(RK_MCU_UPGRADE_SET_UP_FLAG);
    rk::platform::sync_all();
    if (rk_mcu_upgrade_file_setup_check_need_upgrade_or_not() != 0) {
      RK_LOGE("mcu upgrade file check error\n");
      update_status(2);
    } else {
      rk_mcu_upgrade();
    }
  }
  RK_LOGI("thread end\n");
  return nullptr;
}

// Writes a file to a flash partition, trying up to ten times with 100 ms between runs; the first
// run that returns 0 ends the loop.
int rk_fw_upgrade(int partition, const char* file) {
  // Partition numbers 0 to 8 are accepted, so /dev/mtd8 is the highest device that can be written.
  if (file == nullptr || partition < 0 || partition > 8) return -1;
  RK_LOGI("start board upgrade,mtd:%d,file:%s ... ...\n", partition, file);
  const std::vector<std::string> argv = {rk::upgrade::kPartitionWriter, "-p", "/dev/mtd" + std::to_string(partition), file};
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (rk::upgrade::run_tool(argv, std::chrono::minutes(5)) == 0) {
      RK_LOGI("Do Upgrade Success\n");
      return 0;
    }
    sleep_ms(100);
  }
  return -1;
}

// ---- LTE module ----

int rk_gprs_module_ota_ugrade_file_get(char* path, size_t size) {
  // Fills path with the first matching image in directory order. On -1 the buffer is left
  // unwritten, so callers must test the result before using it.
  if (path == nullptr || size == 0) return -1;
  if (!rk::platform::dir_exists(RK_UPGRADE_CARD)) {
    RK_LOGE("open [%s] error!!!\n", RK_UPGRADE_CARD);
    return -1;
  }
  static const std::regex pattern(".*EG915GEU.*.pac$", std::regex::extended);
  for (const std::string& name : rk::platform::list_dir(RK_UPGRADE_CARD)) {
    RK_LOGD("d_name: %s\n", name.c_str());
    // Only plain names: this one becomes a tool argument.
    if (!rk::upgrade::is_plain_file_name(name) || !std::regex_match(name, pattern)) continue;
    const std::string full = std::string(RK_UPGRADE_CARD) + name;
    // One byte is needed for the terminator: with a 256-byte buffer a path of 255 characters fits.
    // A longer one ends the search, since a cut path would name another file.
    if (full.size() + 1 > size) return -1;
    std::memcpy(path, full.c_str(), full.size() + 1);
    RK_LOGI("FILE:%s\n", path);
    return 0;
  }
  RK_LOGE("No match upgrade file!!!\n");
  return -1;
}

int rk_gprs_module_ugrade() {
  char file[256];
  if (rk_gprs_module_ota_ugrade_file_get(file, sizeof file) != 0) return -1;
  const int ret = rk::upgrade::run_tool({rk::upgrade::kQDloader, "-f", file}, std::chrono::minutes(20));
  RK_LOGI("s32ret=%d\n", ret);
  return ret;
}

// Tells whether the card has a folder for the installed module, 0 for yes. The folder's contents
// are not looked at.
int rk_module_update_check_sd_file() {
  const int variant = variant_of(module_version());
  return variant >= 0 && !package_dir(variant).empty() ? 0 : -1;
}

// Variant 4 has its own two-step sequence over the serial port; 0 to 3 hand the whole folder to
// one tool. The result is that tool's code, or 2049 or 2050 when no tool was run.
int rk_module_update_by_sd_file(int variant) {
  RK_LOGI("Moduel type1:%d ret:%d\n", variant, 0);
  if (variant < 0 || variant > 4) return kUnknownModule;
  const std::string dir = package_dir(variant);
  RK_LOGI("Moduel path:%s ret:%d\n", dir.c_str(), dir.empty() ? kNoPackageDir : 0);
  if (dir.empty()) return kNoPackageDir;
  if (variant == 4) return flash_eg915qna(dir);
  RK_LOGI("Moduel cmd:%s -f %s\n", rk::upgrade::kQFirehose, dir.c_str());
  return rk::upgrade::run_tool({rk::upgrade::kQFirehose, "-f", dir}, std::chrono::minutes(20));
}

int rk_sd_module_update_all(int power_off_after) {
  RK_LOGI("Begin to do Upgrade!\n");
  const std::string version = module_version();
  RK_LOGI("Moduel Version:%s\n", version.c_str());
  const int variant = variant_of(version);
  // Returns before the MCU is told of an upgrade, so there is no status to take back on this path.
  if (variant < 0) {
    RK_LOGE("Moduel type:%d ret:%x\n", variant, kUnknownModule);
    return kUnknownModule;
  }
  rk_mcu_watchdog_set(10);
  rk_mcu_upgradestatus_set(1);
  const int ret = rk_module_update_by_sd_file(variant);
  // Cleared before the result is looked at, so a failed flash doesn't leave the MCU in upgrade
  // state.
  rk_mcu_upgradestatus_set(0);
  RK_LOGI("upgrade ret:%d\n", ret);
  if (ret != 0) {
    RK_ERROR("Upgrade FAIL!\n");
    return ret;
  }
  // The background flow has nobody waiting for its result, so success is reported and the power
  // cut here. The over-the-air flow passes 0 and does its own reporting.
  if (power_off_after) {
    upgrade_status(4);
    update_status(3);
    rk::platform::sync_all();
    rk::upgrade::call_void_int(env().power_off_now, "power_off_now", 5);
  }
  return 0;
}

// Body of the background thread. rk_sd_module_update_all only returns its failures, so the failed
// statuses are set here.
int rk_sys_do_module_upgrade() {
  const int ret = rk_sd_module_update_all(1);
  if (ret != 0) {
    upgrade_status(5);
    update_status(2);
  }
  return ret;
}

// Returns 0 whether a thread was started or one was already busy; the outcome shows only in the
// status hooks.
int rk_do_module_upgrade_thread() {
  ModuleThread& t = module_thread();
  std::scoped_lock lock(t.mutex);
  if (t.running.load()) return 0;  // a running installation is left alone
  // A finished thread stays joinable, and assigning over a joinable std::thread calls terminate().
  // The join is short, because clearing the flag was the worker's last step.
  if (t.thread.joinable()) t.thread.join();
  // Set before the thread exists. If the worker set it, a second caller could still read false and
  // block in the join above for the whole installation.
  t.running.store(true);
  t.thread = std::thread([] {
    rk_sys_do_module_upgrade();
    module_thread().running.store(false);
  });
  return 0;
}

namespace rk::upgrade {

// The LTE module upgrade. `in_background`: the folder flavours install in their own thread
// (the card flow); otherwise everything runs here and the tool's own result is returned (the
// over-the-air flow reports it). 2 installed or started, 1 an earlier attempt failed (status
// reset), 0 low battery, -1 failed.
int module_upgrade(bool in_background) {
  update_status(1);
  // Status 3 is what the over-the-air flows write on failure. It is turned into 5 here, so this
  // call ends and the next one goes ahead. The fallback 5 lets the flow run without the hook.
  if (call(env().get_upgrade_status, "get_upgrade_status", 5) == 3) {
    upgrade_status(5);
    return 1;
  }
  if (battery() < RK_UPGRADE_MIN_BATTERY) {
    RK_LOGE("Bat less than 40%%, Upgrade FAIL!\n");
    call_void(env().clear_auto_poweroff, "clear_auto_poweroff");
    sleep_ms(1000);
    upgrade_status(5);
    update_status(2);
    return 0;
  }
  // This family is not in kVariants and is flashed from a single image file, so it must be picked
  // out before the folder check, which would reject it. It runs on the calling thread even when
  // in_background is true.
  if (module_version().find("EG915GEU") != std::string::npos) {
    if (rk_gprs_module_ugrade() == 0) return 2;
    RK_LOGE("module update failed\n");
  } else if (rk_module_update_check_sd_file() != 0) {
    RK_LOGE("module update check file failed\n");
  } else if (in_background) {
    // The 2 below means started; a later failure is reported by the thread itself.
    rk_do_module_upgrade_thread();
    return 2;
  } else if (rk_sd_module_update_all(0) == 0) {
    return 2;
  }
  // The failed branches above that didn't return meet here, so they share one ending.
  upgrade_status(5);
  update_status(2);
  return -1;
}

}  // namespace rk::upgrade

int rk_module_upgrade() { return rk::upgrade::module_upgrade(true); }
