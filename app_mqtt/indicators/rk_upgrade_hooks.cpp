/*
 * Logs a warning and returns -1 from both hooks, with no upgrade work started.
 */
#include "rk_upgrade_hooks.h"

#include "rk_log.h"

int rk_upgrade_key_mcu_factory() {
  RK_LOGW("[upgrade] factory MCU upgrade is not in this build\n");
  return -1;
}

int rk_upgrade_key_module() {
  RK_LOGW("[upgrade] module upgrade is not in this build\n");
  return -1;
}
