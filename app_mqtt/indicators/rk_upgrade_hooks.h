// Where the key actions reach the upgrade flows (factory MCU upgrade from the card, LTE
// module upgrade). Until those flows are linked in, each hook logs and fails.
#pragma once

// 0 when the upgrade ran, -1 otherwise.
int rk_upgrade_key_mcu_factory();
int rk_upgrade_key_module();
