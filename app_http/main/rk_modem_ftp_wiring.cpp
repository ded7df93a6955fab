// The modem layer and the media FTP client behind the flow's operations.
#include "rk_app_http_wiring.h"
#include "rk_log.h"

namespace rk::http {

void wire_modem_and_ftp(NetOps& ops) {
  auto missing = [](RkNetTask&) {
    RK_FILE_LOGE("modem layer: not available in this build\n");
    return kNetModuleFailed;
  };
  ops.port_open = [](const std::string&) { return -1; };
  ops.module_info = ops.complete_init = ops.part_init = ops.sim_register = ops.sim_test = missing;
}

}  // namespace rk::http
