// Wires the remote-command layer (app_mqtt/remote) to the MCU, the power timers, the
// modem, the upload flows, the storage and the cloud: its environment, the workers behind
// the cloud actions, and the console's hdadd and setdatetime.
#pragma once

void rk_remote_wiring_install();
