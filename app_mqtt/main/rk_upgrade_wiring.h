// Installs the upgrade flows' view of trailcam-mqtt (rk_upgrade_env.h).
#pragma once

void rk_upgrade_wiring_install();
