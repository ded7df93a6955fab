// The USB network of the module, once per power cycle: EG915G gets its address by DHCP on
// usb0, EG91 through the vendor's connection manager; both end when the address file is
// there or the wait is over, and say which.
#include <memory>
#include <optional>

#include "rk_4g_internal.h"
#include "rk_clock.h"
#include "rk_files.h"
#include "rk_log.h"
#include "rk_runner.h"

using namespace rk::http_modem;

namespace {

struct UsbNet {
  std::mutex mu;
  bool done = false;
  int result = -1;
  std::optional<rk::platform::BackgroundProcess> connection_manager;
};
UsbNet& usb_net() {
  static UsbNet u;
  return u;
}

constexpr int kAddressPolls = 600;  // 50 ms apart: 30 s
constexpr const char* kAddressFile = "/tmp/ip";

int wait_for_address(RkNetTask* task) {
  for (int i = 0; i < kAddressPolls; ++i) {
    if (rk::platform::file_exists(kAddressFile)) {
      RK_LOGI("usb net ip up\r\n");
      return 0;
    }
    if (task->disconnectCheck && task->disconnectCheck() == 1) return kRk4gStopped;
    rk::platform::clock().sleep_ms(50);
  }
  RK_LOGE("usb net ip not up\n");
  return -1;
}

rk::platform::RunOptions limit(int ms) {
  rk::platform::RunOptions o;
  o.timeout = std::chrono::milliseconds(ms);
  return o;
}

int bring_up_eg915g(int (*wait_signal)(int), int address_wait_ms) {
  const auto up = rk::platform::run_program({"ifconfig", "usb0", "up"}, limit(5000));
  if (!up.ok()) {
    RK_LOGE("dhcp init fail.\n");
    return up.exit_code ? up.exit_code : -1;
  }
  // -n: give up when no lease comes after its tries; the limit covers a client that hangs.
  const auto dhcp = rk::platform::run_program({"busybox", "udhcpc", "-f", "-n", "-q", "-t", "5", "-i", "usb0"},
                                              limit(30000));
  if (!dhcp.ok()) {
    RK_LOGE("dhcp init fail.\n");
    return dhcp.exit_code ? dhcp.exit_code : -1;
  }
  // The address script announces the interface; the wait for it is bounded.
  if (wait_signal && wait_signal(address_wait_ms) != 0) RK_LOGW("no address announcement within %d ms\n", address_wait_ms);
  RK_LOGI("dhcp init success.\n");
  return 0;
}

int bring_up_eg91(RkNetTask* task, UsbNet& u) {
  const bool verizon = rk::at::has(field(task->statisticsParam->ApnGPRS), "vzwinternet");
  u.connection_manager = rk::platform::BackgroundProcess::start({"/customer/quectel-CM", "-n", verizon ? "3" : "1"});
  if (!u.connection_manager) {
    RK_LOGE("connection manager did not start\n");
    return -1;
  }
  return 0;
}

}  // namespace

int rk_4g_usb_net_up(RkNetTask* task, int (*wait_address_signal)(int timeout_ms), int address_wait_ms) {
  if (!task_complete(task)) return kRk4gStopped;
  UsbNet& u = usb_net();
  std::lock_guard<std::mutex> lock(u.mu);
  if (u.done) return u.result;
  const std::string_view version = field(task->statisticsParam->ModuleVersion);
  int rc;
  switch (family_of(version)) {
    case Family::eg915g:
      rc = bring_up_eg915g(wait_address_signal, address_wait_ms);
      break;
    case Family::eg91:
      rc = bring_up_eg91(task, u);
      break;
    default:
      RK_ERROR("usb net: unknown module version [%.*s]\n", static_cast<int>(version.size()), version.data());
      return kRk4gUnknownModule;
  }
  // Whatever the start reported, the address decides.
  const int address = wait_for_address(task);
  u.result = address == 0 ? 0 : (rc != 0 ? rc : address);
  u.done = true;
  return u.result;
}
