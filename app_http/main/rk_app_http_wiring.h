#pragma once

#include "rk_net_flow.h"

namespace rk::http {

void wire_program();
// The modem layer and the FTP client (rk_modem_ftp_wiring.cpp).
void wire_modem_and_ftp(NetOps& ops);
// The device service: log-in, report, sync, requested files, commands, clock, notice
// (rk_acm_wiring.cpp).
void wire_device_service(NetOps& ops);
// The over-the-air updates (rk_ota_wiring.cpp).
void wire_ota(NetOps& ops);
// The bench console and the card's configuration file (rk_debug_wiring.cpp).
void wire_debug_console();
// Waits at most timeout_ms for the console's "USBNet" signal; true when it came.
bool usbnet_address_wait(int timeout_ms);
// Applies the card's configuration file once, then removes it (rk_debug_wiring.cpp).
void apply_card_parameter_file();
// The console's update bench tests (cmd 8..13).
int ota_bench_test(int test);

}  // namespace rk::http
