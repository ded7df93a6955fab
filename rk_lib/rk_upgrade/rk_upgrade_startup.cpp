// What the start-up runs: the flag files left by an earlier run and the factory test key.
#include "rk_clock.h"
#include "rk_files.h"
#include "rk_log.h"
#include "rk_upgrade.h"
#include "rk_upgrade_env.h"

// The two flags are handled independently, the DSP one first. The MCU part is reached whenever
// control comes back from the DSP part, and it judges the same battery reading, taken by the
// caller before either upgrade.
void rk_upgrade_flags_at_power_on(int battery) {
  if (rk::platform::file_exists(RK_DSP_UPGRADE_APP_FLAG)) {
    if (battery < RK_UPGRADE_MIN_BATTERY) {
      // The flag stays: the next start tries again.
      RK_ERROR("battery low, UPDATE dsp FAIL! battery_percent :%d\n", battery);
    } else {
      RK_LOGI("ota upgrade file is exsit, reboot\n");
      // The flag is removed and the removal synced before the flow begins, so a restart in the
      // middle of the flow does not find this flag again and loop.
      rk::platform::remove_file(RK_DSP_UPGRADE_APP_FLAG);
      rk::platform::sync_all();
      rk::platform::clock().sleep_ms(1000);
      rk_do_upgrade_flow();
    }
  }
  if (rk::platform::file_exists(RK_MCU_UPGRADE_APP_FLAG)) {
    if (battery < RK_UPGRADE_MIN_BATTERY) {
      RK_ERROR("battery low, UPDATE mcu FAIL! battery_percent :%d\n", battery);
    } else {
      rk::platform::remove_file(RK_MCU_UPGRADE_APP_FLAG);
      rk::platform::sync_all();
      rk_mcu_upgrade();
    }
  }
}

int rk_upgrade_test_key_flow() {
  rk::upgrade::call_void_int(rk::upgrade::env().set_update_status, "set_update_status", 1);
  rk::platform::write_text_atomic(RK_DSP_UPGRADE_SET_UP_FLAG, "");
  RK_LOGI("cmd touch %s!\r\n", RK_DSP_UPGRADE_SET_UP_FLAG);
  rk::platform::sync_all();
  // Stays -1 when the file check or the battery refuses the upgrade, which callers cannot tell
  // from a flow that itself returned -1.
  int ret = -1;
  if (rk_dsp_upgrade_file_check_need_upgrade_or_not() != 0) {
    RK_LOGE("dsp upgrade file check error\n");
  } else if (rk::upgrade::call(rk::upgrade::env().battery_percent, "battery_percent", 0) < RK_UPGRADE_MIN_BATTERY) {
    RK_LOGE("battery low, UPDATE dsp FAIL!\n");
  } else {
    ret = rk_do_upgrade_flow();
  }
  // Every result but 2 reports status 3, including a refusal above where the flow never ran.
  if (ret != 2) rk::upgrade::call_void_int(rk::upgrade::env().set_upgrade_status, "set_upgrade_status", 3);
  rk::upgrade::call_void_int(rk::upgrade::env().set_update_status, "set_update_status", 2);
  return ret;
}
