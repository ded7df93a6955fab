/*
 * Deletes upgrade packages on the card and writes marker files. A delete first waits for the card
 * to settle, then lets the set-up flag decide between the flag and the two package files, and
 * flushes at the end.
 */
#include "rk_upgrade_package.h"

#include "rk_clock.h"
#include "rk_files.h"
#include "rk_log.h"
#include "rk_upgrade.h"
#include "rk_upgrade_env.h"

namespace rk::upgrade {

void touch(const char* path) {
  RK_LOGI("touch %s\n", path);
  rk::platform::write_text_atomic(path, "");
}

void wait_card() {
  for (int i = 0; i < 10; ++i) {
    // Without a hook the fallback 1 counts as a known state, so there is no wait.
    const int s = call(env().sd_status, "sd_status", 1);
    if (s != 4 && s != 5) return;
    RK_LOGI("wait sd card........\n");
    rk::platform::clock().sleep_ms(1000);
  }
}

int delete_package(const char* set_up_flag, const char* bin, const char* cfg) {
  wait_card();
  if (rk::platform::file_exists(set_up_flag)) {
    rk::platform::remove_file(set_up_flag);
  } else {
    rk::platform::remove_file(bin);
    rk::platform::remove_file(cfg);
  }
  rk::platform::sync_all();
  return 0;
}

}  // namespace rk::upgrade

int rk_dsp_upgrade_file_delete() {
  return rk::upgrade::delete_package(RK_DSP_UPGRADE_SET_UP_FLAG, RK_DSP_UPGRADE_BIN, RK_DSP_UPGRADE_CFG);
}

int rk_mcu_upgrade_file_delete() {
  return rk::upgrade::delete_package(RK_MCU_UPGRADE_SET_UP_FLAG, RK_MCU_UPGRADE_BIN, RK_MCU_UPGRADE_CFG);
}
