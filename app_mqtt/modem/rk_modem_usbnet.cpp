// USB network data path: driver loading, the connection manager of EG91 modules and the
// network-device control of EG915 modules, judged by the address marker "/tmp/ip".
#include <array>
#include <thread>

#include "rk_clock.h"
#include "rk_files.h"
#include "rk_log.h"
#include "rk_modem_ops.h"
#include "rk_modem_steps.h"
#include "rk_runner.h"
#include "rk_thread.h"

namespace rk::modem {
namespace {

// Brings up the USB data path of the module and decides by a marker file whether it has an
// address. usb_net_init first configures the module over AT commands, then starts the interface in
// the way its model needs. Success is stored as the port's reset count, so the path counts as up
// until the module is reset or usb_net_forget is called. The old marker is removed before a new
// start, because the wait that follows cannot tell an old file from a new one.
constexpr std::string_view kIpMarker = "/tmp/ip";
constexpr std::string_view kQmiDevice = "/dev/cdc-wdm0";
constexpr std::string_view kConnectionManager = "/customer/quectel-CM";

// insmod does not load dependencies, so the order matters: mii before usbnet, usbnet before
// cdc_ether and rndis_host, usbserial and usb_wwan before option, and cdc-wdm before qmi_wwan_q.
constexpr std::array<std::string_view, 10> kDriverModules{
    "/config/modules/4.9.84/usb-storage.ko", "/customer2/modules/4.9.84/mii.ko",
    "/customer2/modules/4.9.84/usbnet.ko",   "/customer2/modules/4.9.84/cdc_ether.ko",
    "/customer2/modules/4.9.84/rndis_host.ko", "/config/modules/4.9.84/usbserial.ko",
    "/config/modules/4.9.84/usb_wwan.ko",    "/config/modules/4.9.84/option.ko",
    "/customer/cdc-wdm.ko",                  "/customer/qmi_wwan_q.ko",
};

enum class Wait { found, power_off, timeout };

// Polls for a board file; ends early when modem work must stop.
Wait wait_for_file(Session& s, std::string_view board_file, int checks, int interval_ms) {
  for (int i = 0; i < checks; ++i) {
    if (rk::platform::file_exists(board_file)) return Wait::found;
    // Asked after the file check, so a file that is already there counts as found even when work
    // has just been stopped.
    if (!s.host().work_allowed()) return Wait::power_off;
    rk::platform::clock().sleep_ms(interval_ms);
  }
  // One more look after the last sleep, or a file that appeared during it would be reported as a
  // timeout.
  return rk::platform::file_exists(board_file) ? Wait::found : Wait::timeout;
}

int app_load_ko() {
  for (std::string_view module : kDriverModules) {
    rk::platform::RunOptions opts;
    opts.timeout = std::chrono::milliseconds(10000);
    rk::platform::run_program({"insmod", std::string(module)}, opts);  // results ignored: a module may be built in
  }
  return 0;
}

int usb_net_init_eg91(Session& s) {
  rk::platform::remove_file(kIpMarker);  // a marker of an earlier bring-up must not count
  const int cid = data_context_id(s.params().module_version, s.params().apn);
  const std::vector<std::string> argv{std::string(kConnectionManager), "-n", std::to_string(cid)};
  const std::string shown = rk::platform::command_line_for_log(argv);
  // Up to 40 checks 100 ms apart, about 4 seconds. If the device does not appear, no manager is
  // started, but the marker is still waited for, about 30 seconds at 600 checks of 50 ms.
  switch (wait_for_file(s, kQmiDevice, 40, 100)) {
    case Wait::found: {
      RK_LOGI("wwan0 net ko exist!\r\n");
      RK_LOGI("cmd:%s\r\n", shown.c_str());
      // The braces of this case end the lock before the long wait for the marker, so other users
      // of the state are not held up by it.
      std::lock_guard<std::mutex> lock(s.state().mu);
      s.state().connection_manager.reset();  // one connection manager at a time
      s.state().connection_manager = rk::platform::BackgroundProcess::start(argv);
      break;
    }
    case Wait::power_off:
      RK_LOGI("eg91 wwan0 net power off\r\n");
      return -1;
    case Wait::timeout:
      RK_LOGW("cmd:%s\r\n", shown.c_str());
      break;
  }
  switch (wait_for_file(s, kIpMarker, 600, 50)) {
    case Wait::found:
      RK_LOGI("wwan0 net ip up\r\n");
      return 0;
    case Wait::power_off:
      RK_LOGI("eg91 wwan0 net power off\r\n");
      return -1;
    case Wait::timeout:
      break;
  }
  return -1;
}

int run_logged(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  RK_LOGI("excute:%s\n", rk::platform::command_line_for_log(argv).c_str());
  rk::platform::RunOptions opts;
  opts.timeout = limit;
  const auto r = rk::platform::run_program(argv, opts);
  RK_LOGI("ret=%d\n", r.exit_code);
  return r.exit_code;
}

int eg915_interface_start(Session& s, const char* name) {
  ModemState& st = s.state();
  // Holds the reset count of the last successful start. An equal count means the module has not
  // been reset since, and the interface is left alone.
  if (st.eg915_if_started_at == s.port().reset_count()) return -1;  // already up in this run
  if (const int rc = run_logged({"ifconfig", "usb0", "up"}, std::chrono::milliseconds(10000)); rc != 0) return rc;
  rk::platform::remove_file(kIpMarker);  // after a module reset the old marker means nothing
  // The exit code is not used; the marker alone decides whether an address was obtained.
  run_logged({"busybox", "udhcpc", "-f", "-n", "-q", "-t", "5", "-i", "usb0"}, std::chrono::milliseconds(60000));
  switch (wait_for_file(s, kIpMarker, 600, 50)) {
    case Wait::found:
      RK_LOGI("%s usb net ip up\r\n", name);
      st.eg915_if_started_at = s.port().reset_count();
      return 0;
    case Wait::power_off:
      RK_LOGI("%s usb net power off\r\n", name);
      return -1;
    case Wait::timeout:
      break;
  }
  return -1;
}

// Network-device control: the module's own USB network function connected on `cid`.
int netdevctl_cfg(Session& s, int cid, bool set_nat_cid) {
  std::lock_guard<std::recursive_mutex> lock(s.port().exchange_mutex());
  // Only checks that the port is open and does not open it, so the caller must have done that.
  if (s.port().descriptor() < 1) {
    RK_ERROR("ttyUSB init fail!\n");
    return kAtPortUnusable;
  }
  const std::string connect = "AT+QNETDEVCTL=3," + std::to_string(cid) + ",1\r";
  const std::string connected = "+QNETDEVCTL: 3," + std::to_string(cid);
  std::vector<Step> steps{
      {1, {{{"OK"}, [](Machine&, std::string_view) { return to(2, "AT+QNETDEVCTL?\r"); }}}},
      {2, {{{"OK"}, [&](Machine&, std::string_view a) {
              // Three cases in order: already connected on this context, so nothing to do; not
              // connected, so connect at once; anything else is disconnected first in step 3. For
              // cid 1 the first case looks for "+QNETDEVCTL: 3,1".
              if (parse::has(a, connected)) return finish(0);
              if (parse::has(a, "+QNETDEVCTL: 0")) return to(4, connect);
              if (!set_nat_cid) {
                // EG915Q: end the connection on the context it reports.
                if (const auto ctx = parse::qnetdevctl_context(a)) return to(3, std::string("AT+QNETDEVCTL=0,") + *ctx + ",1\r");
              }
              return to(3, "AT+QNETDEVCTL=0\r");
            }}}},
      {3, {{{"OK"}, [&](Machine&, std::string_view) { return to(4, connect); }}}},
      {4, {{{"OK"}, [](Machine&, std::string_view) { return finish(0); }},
           {{}, [](Machine& m, std::string_view) { return m.in_step() > 5 ? finish(kAtStepBudget) : stay(); }}}},
  };
  MachineSpec spec;
  spec.name = "usb_net_cfg";
  spec.wait_ms = 300;
  spec.max_passes = 50;
  spec.resend_pause_ms = 500;
  spec.on_timeout = [](int step) { RK_ERROR("Init timeout,eUsbNetCfgLocation=%d ret1:%d\n", step, kAtStepBudget); };
  Machine machine(s, spec, std::move(steps));
  // The NAT setting is answered in step 1, which then asks for the connection state. Without it
  // the run starts with that question, in step 2.
  if (set_nat_cid) return machine.run("AT+QCFG=\"nat/cid\",1\r", 1);
  return machine.run("AT+QNETDEVCTL?\r", 2);
}

}  // namespace

int load_4g_driver() {
  int result = 0;
  auto loader = rk::platform::start_thread("rk_load_4g_drv", [&result] { result = app_load_ko(); });
  if (!loader) {
    RK_ERROR("thread rk_load_4g_driver creat fail!\n");
    return -1;
  }
  // Must come before result is read and before this function returns, since the thread writes to
  // that local by reference.
  loader->join();
  return result;
}

int usb_net_cfg(Session& s) {
  if (!s.host().work_allowed()) {
    RK_LOGI("usb net cfg power off\r\n");
    return -1;
  }
  const std::string& model = s.params().module_version;
  if (is_eg915g(model)) return netdevctl_cfg(s, 1, true);
  if (is_eg915q(model)) {
    // The APN is set before the connection is made, because netdevctl_cfg connects the context
    // that holds it.
    apn_set(s);
    return netdevctl_cfg(s, data_context_id(model, s.params().apn), false);
  }
  return apn_set(s);
}

int usb_net_start(Session& s) {
  if (!s.host().work_allowed()) {
    RK_LOGI("usb net power off\r\n");
    return -1;
  }
  const std::string& model = s.params().module_version;
  if (is_eg915g(model)) return eg915_interface_start(s, "eg915g");
  if (is_eg915q(model)) return eg915_interface_start(s, "eg915q");
  // Tested last: "EG915" contains "EG91", so an EG915 module would otherwise get the connection
  // manager.
  if (parse::has(model, "EG91")) return usb_net_init_eg91(s);
  return -1;
}

int usb_net_init(Session& s) {
  std::lock_guard<std::recursive_mutex> lock(s.port().exchange_mutex());
  if (s.state().usb_net_done_at == s.port().reset_count()) {
    RK_LOGI("wwan0 net already init !\r\n");
    return 0;
  }
  // The result is not looked at; whether the interface gets its address decides if the path counts
  // as up.
  usb_net_cfg(s);
  const int ret = usb_net_start(s);
  RK_LOGI("wwan0 net init end! ret =%d \r\n", ret);
  // Only a data path that came up counts; a failure may be retried, and a module reset
  // (a new reset count) calls for a new bring-up.
  if (ret == 0) s.state().usb_net_done_at = s.port().reset_count();
  return ret;
}

// Does not check usb_net_done_at, so the configuration is sent again even when the path counts as
// up.
int usb_net_reinit(Session& s) {
  std::lock_guard<std::recursive_mutex> lock(s.port().exchange_mutex());
  usb_net_cfg(s);
  RK_LOGI("usbnet reinit\n");
  const int ret = usb_net_start(s);
  if (ret == 0) s.state().usb_net_done_at = s.port().reset_count();
  return ret;
}

// -1 is no reset count of a started path, so both checks fail and the next usb_net_init configures
// and starts everything again.
void usb_net_forget(Session& s) {
  s.state().usb_net_done_at = -1;
  s.state().eg915_if_started_at = -1;
}

// Only EG915G modules are sent a command; for the others this does nothing and returns 0. sim_init
// calls it before eg915g_deact_pdp, so the network device is down before its context is.
int usb_net_deinit(Session& s) {
  int ret = 0;
  if (is_eg915g(s.params().module_version)) {
    ret = s.exchange({"AT+QNETDEVCTL=0\r", 200, 5}).code == 0 ? 0 : -1;
  }
  RK_LOGI("usb net deinit end! ret =%d \r\n", ret);
  return ret;
}

int eg915g_deact_pdp(Session& s) {
  return s.exchange({"AT+QIDEACT=1\r", 200, 5, {"OK", "ERROR"}}).code == 0 ? 0 : -1;
}

}  // namespace rk::modem
