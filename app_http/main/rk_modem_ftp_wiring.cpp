// The modem layer and the media FTP client behind the flow's operations.
#include <atomic>
#include <mutex>
#include <string>

#include "rk_4g_modem.h"
#include "rk_app_http.h"
#include "rk_app_http_wiring.h"
#include "rk_key_actions.h"
#include "rk_led.h"
#include "rk_log.h"
#include "rk_netclient.h"
#include "rk_platform.h"
#include "rk_settings.h"

namespace rk::http {
namespace {

constexpr long kUploadLimitMs = 120000;
constexpr int kUsbNetAnnounceMs = 3000;

// The media server comes from the provisioning settings (no built-in server or account).
bool ftp_configured() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    const auto settings = rk::settings::Settings::load_board();
    const auto host = settings.get(rk::settings::kFtpServer);
    const auto user = settings.get(rk::settings::kFtpUser);
    const auto password = settings.get(rk::settings::kFtpPassword);
    if (!host || host->empty()) {
      RK_FILE_LOGE("no media FTP server configured (%s)\n", std::string(rk::settings::kFtpServer).c_str());
      return;
    }
    int port = 21;
    if (const auto p = settings.get("ftp_port")) port = std::atoi(p->c_str());
    if (port <= 0 || port > 65535) port = 21;
    ftp_manager_init(host->c_str(), port, 0 /* TLS on control and data */, user ? user->c_str() : "",
                     password ? password->c_str() : "");
    ok = true;
  });
  return ok;
}

int upload(const std::string& remote, const std::string& local_board_path) {
  if (!ftp_configured()) return -1;
  return ftp_upload_file(remote.c_str(), local_board_path.c_str(), kUploadLimitMs);  // a board path
}

}  // namespace

void wire_modem_and_ftp(NetOps& ops) {
  ops.port_open = [](const std::string& dev) { return rk_hal_ttyusb_init(dev.c_str()); };
  ops.module_info = [](RkNetTask& t) { return rk_4g_module_info_get(&t); };
  ops.complete_init = [](RkNetTask& t) { return rk_4g_module_complete_init(&t); };
  ops.part_init = [](RkNetTask& t) { return rk_4g_module_part_init(&t); };
  ops.sim_register = [](RkNetTask& t) { return rk_4g_sim_register_net(&t); };
  ops.sim_test = [](RkNetTask& t) { return rk_sim_test(&t); };
  ops.usb_net_cfg = [](RkNetTask& t) { return rk_4g_usb_net_cfg(&t); };
  // The address script of the USB network announces the interface with the console line
  // "USBNet"; the wait for it is bounded, the address file decides in the end.
  ops.usb_net_up = [](RkNetTask& t) {
    return rk_4g_usb_net_up(&t, [](int ms) { return usbnet_address_wait(ms) ? 0 : -1; }, kUsbNetAnnounceMs);
  };
  ops.qsclk = [](RkNetTask& t) { return rk_4G_qsclk_set(&t); };
  ops.check_network = [](RkNetTask& t) { return rk_sim_net_register_check(&t); };
  ops.modem_status_set = [](int s) { rk_4G_status_set(s); };
  ops.ftp_upload = upload;

  app_handlers().module_sleep = [] {
    // Once: the network ending and the power-off both ask for it.
    static std::atomic<bool> asleep{false};
    if (asleep.exchange(true)) return;
    RkNetTask task;
    rk_net_task_init(&task);
    task.disconnectCheck = [] { return 0; };  // the sleep command goes out also during power-off
    rk_4G_qsclk_set(&task);
  };
  key_action_hooks().modem_status = [] { return rk_4G_status_get(); };
  set_signal_level_source([] {
    int level = 0;
    return rk_4G_signal_level_get(rk_4G_net_generation_get(), rk_4G_signal_get(), &level) == 0 ? level : 0;
  });
}

}  // namespace rk::http
