// The over-the-air updates in trailcam-http's flow: which update the device service asked
// for, the battery and card conditions, the steps, and what follows success or failure.
#include <optional>
#include <string>

#include "rk_acm_records.h"
#include "rk_app_http_wiring.h"
#include "rk_app_state.h"
#include "rk_board.h"
#include "rk_com_message.h"
#include "rk_fw_transfer.h"
#include "rk_http_common.h"
#include "rk_led.h"
#include "rk_log.h"
#include "rk_mcu_ops.h"
#include "rk_mcu_types.h"
#include "rk_ota.h"
#include "rk_ota_mcu.h"
#include "rk_rtos_data.h"
#include "rk_startup_hooks.h"
#include "rk_sdcard.h"
#include "rk_upgrade.h"
#include "rk_upgrade_env.h"
#include "rk_watch.h"

namespace rk::http {
namespace {

int battery_percent() {
  RtosData d;
  return rk_sys_rtosdata_get(&d) >= 0 ? d.battery_percent : 0;
}

struct Pending {
  ota::Kind kind;
  std::string url;
};

// The first pending update in the service's order (application, module, MCU), its flag
// cleared: one update per wake-up.
std::optional<Pending> take_pending() {
  RkAcmLoginResponse* r = rk_get_login_reponse();
  if (r->otaCommand == 1 || app_state().ota_command.load() == 1) {
    r->otaCommand = 0;
    app_state().ota_command = 0;
    return Pending{ota::Kind::application, std::string(acm::text_of(r->downloadUrl))};
  }
  if (r->moduleOtaCommand == 1) {
    r->moduleOtaCommand = 0;
    return Pending{ota::Kind::module, std::string(acm::text_of(r->moduleDownloadUrl))};
  }
  if (r->mcuOtaCommand == 1) {
    r->mcuOtaCommand = 0;
    return Pending{ota::Kind::mcu, std::string(acm::text_of(r->mcuDownloadUrl))};
  }
  return std::nullopt;
}

bool conditions_met() {
  if (battery_percent() < RK_UPGRADE_MIN_BATTERY) {
    RK_FILE_LOGE("Battery capacity is too low\n");
    return false;
  }
  const int sd = rk_sd_status_get();
  if (sd != SD_MOUNTED && sd != SD_FULL) {
    RK_FILE_LOGE("SD is not exsited ,please check it !!!");
    return false;
  }
  int full = 0;
  if (rk_sd_isfull(&full) == 0 && full == 1) {
    RK_FILE_LOGE("SD is full ,please check it !!!");
    return false;
  }
  return true;
}

// The OTA LED: the camera-mode group flashes quickly in green while an update downloads and
// installs, as it does for the module upgrade by the format key; off, it shows the mode again.
void ota_led_on() { rk_post_to_app(CMD_LED, LED_STATUS_QUICKFLASH_ON, LED_GROUP_CAMMODE, LED_TYPE_GREEN); }
void ota_led_off() { app_led_cammode_update(); }

int run_pending_ota(RkNetTask&) {
  const auto pending = take_pending();
  if (!pending) return 0;
  RK_FILE_LOGI("%s OTA requested\n", ota::kind_name(pending->kind));
  ota::set_download_url(pending->kind, pending->url);
  const int rc = conditions_met() ? ota::run_update(pending->kind, ota_led_on) : RK_OTA_ENV_FAILED;
  if (rc == 0) {
    // The boot loader or the module tool finishes the update at the next start.
    if (pending->kind != ota::Kind::mcu) rk_post_to_app(CMD_POWEROFF, 5);
    return 0;
  }
  RK_FILE_LOGE("%s OTA failed: %#x\n", ota::kind_name(pending->kind), static_cast<unsigned>(rc));
  ota_led_off();
  app_state().upgrade_status = 3;
  if (app_state().poweron_type.load() == RK_MCU_STARTUP_ONKEY && !app_upgrade_ota_restore_IsRun()) {
    app_upgrade_ota_restore_start();
  }
  return rc;
}

}  // namespace

void wire_ota(NetOps& ops) {
  ota::OtaHooks hooks;
  hooks.battery_percent = battery_percent;
  hooks.sd_state = [] { return rk_sd_status_get(); };
  hooks.storage_retry = [] { rk_post_to_cardv(CARDV_CMD_STORAGE_RETRY); };
  hooks.software_version = [] {
    char version[RK_FW_VERSION_SIZE + 1] = {};
    rk_get_rokan_version(version, RK_FW_VERSION_SIZE);
    return std::string(version);
  };
  hooks.mcu_version = [] {
    const char* v = rk_mcu_ver_string_get();
    return std::string(v != nullptr ? v : "");
  };
  // Normal operation: the MCU is asked into its boot loader and restarts the camera with
  // the upgrade wake-up, which sends the image (below).
  hooks.start_mcu_transfer = [] { return ota::start_mcu_transfer(false); };
  ota::install_hooks(std::move(hooks));
  ops.ota_update = run_pending_ota;
  // The companion status of the other edition's app has no reader here.
  upgrade::env().set_update_status = [](int) {};

  StartupHooks& s = startup_hooks();
  s.sd_upgrade_env = [] { return rk_upgrade_ota_env_set(); };
  s.mcu_transfer_start = [] { return ota::start_mcu_transfer(true); };
  s.mcu_transfer_wait = [] { upgrade::wait_fw_transfer(); };
  s.mcu_transfer_result = [] { return Fw_UpgradeLastResult(); };
}

}  // namespace rk::http
