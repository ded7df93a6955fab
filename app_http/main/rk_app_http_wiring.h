#pragma once

#include "rk_net_flow.h"

namespace rk::http {

void wire_program();
// The modem layer and the FTP client (rk_modem_ftp_wiring.cpp).
void wire_modem_and_ftp(NetOps& ops);
// The over-the-air updates (rk_ota_wiring.cpp).
void wire_ota(NetOps& ops);

}  // namespace rk::http
