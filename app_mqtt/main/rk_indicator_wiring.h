// Connects the keys, LEDs and the QR worker to the rest of trailcam-mqtt.
#pragma once

void rk_app_indicators_install();
