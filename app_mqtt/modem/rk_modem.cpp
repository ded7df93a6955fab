/*
 * Holds the program's single modem host, parameters, state and session, and puts plain rk_
 * functions in front of the modem operations. Those functions check pointers, pass the session on
 * and copy text results back into the caller's buffers. The session is built on first use and
 * wires the channel's hooks at that point, so doors that go straight to the channel but depend on
 * the hooks call session() first. Operator name, band and mark time are kept in the shared state
 * under its mutex.
 */
#include "rk_modem.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "rk_at_discovery.h"
#include "rk_log.h"
#include "rk_sysfs_gpio.h"

namespace rk::modem {
namespace {

// Stands in whenever g_host is null, so host() has something to return before a host is installed.
ModemHost g_default_host;
std::atomic<ModemHost*> g_host{nullptr};

// Leaves the buffer alone when it is null or has no room; otherwise the result is cut to fit and
// terminated. With out_size 4, "abcdef" becomes "abc".
void copy_out(const std::string& text, char* out, size_t out_size) {
  if (out == nullptr || out_size == 0) return;
  const size_t n = std::min(text.size(), out_size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// The hooks look up host() and params() each time they run instead of capturing them, so the
// channel follows a later change of host or trace setting.
void wire_channel() {
  AtChannelHooks hooks;
  hooks.work_allowed = [] { return host().work_allowed(); };
  hooks.mcu_module_reset = [] { return host().mcu_module_reset(); };
  hooks.trace_enabled = [] { return params().at_trace && !params().security; };
  at_channel().set_hooks(std::move(hooks));
}

}  // namespace

// The pointer is used for as long as it is installed, so the host must outlive that time or be
// replaced with nullptr first.
void install_host(ModemHost* h) {
  g_host.store(h);
  wire_channel();
}

ModemHost& host() {
  ModemHost* h = g_host.load();
  return h != nullptr ? *h : g_default_host;
}

// Built on the first call, which the language makes thread-safe, so it does not depend on the
// initialisation order of other globals.
ModemParams& params() {
  static ModemParams p;
  return p;
}

ModemState& state() {
  static ModemState s;
  return s;
}

// The session keeps a reference to the host that is current at the first call and is never
// rebuilt. A host must therefore be installed before anything calls this, because a later
// install_host reaches the channel's hooks but not this session.
Session& session() {
  static Session s = [] {
    wire_channel();
    return Session(at_channel(), host(), params(), state());
  }();
  return s;
}

}  // namespace rk::modem

using namespace rk::modem;

// ---- the AT channel ----

int rk_4g_app_init() {
  RK_LOGI("Begin\n");
  // Both lines are exported and given a direction before a value is written, since sysfs offers no
  // value file for a line that is not exported.
  for (unsigned gpio : {255u, 16u}) {
    rk::platform::gpio_export(gpio);
    rk::platform::gpio_set_direction(gpio, true);
  }
  rk::platform::gpio_write_value(255, 0);
  rk::platform::gpio_write_value(16, 1);
  host().usb_status_set(0);
  RK_LOGI("End \n");
  return 0;
}

int rk_at_device_detect(char* path, size_t path_size) {
  if (path == nullptr || path_size == 0) return -1;
  // The buffer is input as well as output: its text is the default path for the search. strnlen
  // keeps the read inside path_size even without a terminator.
  std::string p(path, strnlen(path, path_size));
  const int rc = detect_at_port(p);
  // Copied back on failure too; the buffer then holds the text it came with, cut to path_size - 1.
  copy_out(p, path, path_size);
  return rc;
}

int app_ttyusb_IsOpen() {
  // Called only for its side effect of wiring the channel's hooks before the port is opened.
  session();
  return at_channel().ensure_open();
}
int rk_ttyfd_init_tryother() { return app_ttyusb_IsOpen(); }
int rk_ttyusb_init(const char* path) { return path == nullptr ? -1 : at_channel().init_port(path); }
int rk_ttyusb_open(const char* path) { return path == nullptr ? -1 : AtChannel::open_port(path); }
int rk_ttyusb_config(int fd, int speed, char flow, int bits, int stop, char parity) {
  return AtChannel::configure(fd, speed, flow, bits, stop, parity);
}
int rk_ttyusb_write(int fd, const char* data, int len) {
  // The descriptor must be the one the channel holds now, so a number kept from before a re-open
  // is refused once it differs.
  if (data == nullptr || len < 0 || fd != at_channel().descriptor()) return -1;
  return at_channel().write_command(std::string_view(data, static_cast<size_t>(len)));
}
// The descriptor is ignored because the channel has just one port. The size of dst cannot be
// checked here, so the caller must provide all 513 bytes; a null dst returns 0, the same as no
// characters delivered.
int rk_ttyusb_read(int /*fd*/, char* dst, int wait_ms) {
  if (dst == nullptr) return 0;
  return at_channel().timed_read(std::span<char, kAtLineBufSize + 1>(dst, kAtLineBufSize + 1), wait_ms);
}
int rk_4g_uart_rx_buff_clear() {
  at_channel().clear_rx();
  return 0;
}
int rk_ttyusb_deinit() {
  at_channel().close();
  return 0;
}
int rk_reset_ttyfd() { return rk_ttyusb_deinit(); }
int rk_get_ttyfd() { return at_channel().descriptor(); }
int rk_module_reset() {
  // Makes sure the hooks are in place, since the reset through the MCU is one of them.
  session();
  at_channel().module_reset();
  return 0;
}
int rk_app_while_flag() { return host().work_allowed() ? 1 : 0; }
int rk_disconnect_4g_module() { return host().abandon_modem() ? 1 : 0; }

int rk_4g_tty_write(const char* at_text, char* out, size_t out_size) {
  std::string reply;
  // A null text gets the same -2 as a refused one. The reply is copied whatever the code, so a
  // usable buffer is terminated even on failure.
  const int rc = at_text == nullptr ? -2 : raw_at_exchange(session(), at_text, reply);
  copy_out(reply, out, out_size);
  return rc;
}

int rk_4g_tty_read(char* out, size_t out_size) {
  std::string reply;
  const int rc = raw_at_read(session(), reply);
  copy_out(reply, out, out_size);
  return rc;
}

// ---- identification and configuration ----

int rk_4g_module_info_get() { return module_info_get(session()); }
int rk_common_module_info_get() { return module_info_get(session()); }
int rk_get_module_ver(char* dst, size_t dst_size) {
  std::string v;
  const int rc = get_module_ver(session(), v);
  // An empty version leaves dst as it was, so a caller can fill in a fallback beforehand.
  if (!v.empty()) copy_out(v, dst, dst_size);
  return rc;
}
int rk_fill_module_subversion() { return fill_module_subversion(session()); }
int rk_calculate_daily_report_time() { return calculate_daily_report_time(session()); }
int rk_4g_module_qlog_config() { return qlog_config(session()); }
int rk_app_qlog_procress() { return start_qlog_collector(session()); }
int rk_4g_freq_clean() { return freq_clean(session()); }
int rk_4g_module_wait_sim_card() { return wait_sim_card(session()); }
int rk_4g_csim_sleep_set(int flag) { return csim_sleep_set(session(), flag); }
int rk_4g_clat_set(int flag) { return clat_set(session(), flag); }
int rk_4g_apn_set() { return apn_set(session()); }
int rk_4g_antenna_signal_get() { return antenna_signal_get(session()); }

// ---- SIM and operator ----

int rk_4g_module_complete_init() { return module_complete_init(session()); }
int rk_sim_init() { return sim_init(session()); }
int rk_auto_operation_adaptation(const char* code) { return code == nullptr ? kAtUnknownOperator : auto_operation_adaptation(session(), code); }
int rk_sim_network_priority_set() { return sim_network_priority_set(session()); }
int rk_sim_rplmn_clean() { return sim_rplmn_clean(session()); }
int rk_sim_operator_change_check() { return sim_operator_change_check(session()); }
int rk_sim_ota_check() { return sim_ota_check(session()); }
int rk_query_iccid() { return query_iccid(session()); }
int rk_get_iccid(char* dst) {
  // A null dst still runs the operation and returns its code; only the copy is left out.
  if (dst == nullptr) return get_iccid(session(), nullptr);
  std::string id;
  const int rc = get_iccid(session(), &id);
  // Room for 21 characters and the terminator. The copy does not depend on rc, so an id left empty
  // makes dst an empty string.
  copy_out(id, dst, 22);
  return rc;
}
int rk_get_imei() { return get_imei(session()); }
int rk_operator_imsi_get(char* dst, size_t dst_size) {
  std::string op;
  const int rc = operator_imsi_get(session(), op);
  // Unlike the ICCID, dst is touched only on success, so after a failure the caller must not
  // expect a terminated string in it.
  if (rc == 0) copy_out(op, dst, dst_size);
  return rc;
}
int rk_module_polling_comparison_imsi(const char* code) {
  return code == nullptr ? -1 : polling_comparison_imsi(session(), code);
}
void rk_sim_card_insert_status_set(int status) { state().sim_insert_status = status; }
int rk_sim_card_insert_status_get() { return state().sim_insert_status; }

// ---- registration and power saving ----

int rk_4g_sim_register_net() { return sim_register_net(session()); }
int rk_4g_module_part_init() { return module_part_init(session()); }
int rk_register_net() { return register_net(session()); }
int rk_pir_register_net() { return pir_register_net(session()); }
int rk_instant_register_net() { return instant_register_net(session()); }
int rk_set_cfun() { return set_cfun(session()); }
int rk_set_qsclk() { return set_qsclk(session()); }
int rk_4g_deinit() { return module_deinit(session()); }
int rk_get_signal_level(unsigned char* out) { return signal_level(session(), out); }
int rk_get_signal_status(unsigned char* out) { return signal_status(session(), out); }
// This and the generation getter return the stored values and ask the module nothing.
int rk_get_sim_signal() { return state().sim_signal; }
int rk_get_net_generation() { return state().net_generation; }
int rk_get_4g_net_status(int s) { return signal_status_4g(s); }
int rk_get_3g_net_status(int s) { return signal_status_3g(s); }
int rk_get_4g_net_level(int s) { return signal_level_4g(s); }
int rk_get_3g_net_level(int s) { return signal_level_3g(s); }
void rk_set_operatorname(const char* name) {
  // The scan stops after 20 characters, so 19 is the longest name accepted; a refused name leaves
  // the previous one in place.
  if (name == nullptr || strnlen(name, 20) > 19) return;  // longer names are ignored
  std::lock_guard<std::mutex> lock(state().mu);
  state().operator_name = name;
}
// Returns a copy made under the lock, so the caller's string stays valid when another thread sets
// a new name.
std::string rk_get_operatorname() {
  std::lock_guard<std::mutex> lock(state().mu);
  return state().operator_name;
}
void rk_set_operator_band(const char* band) {
  if (band == nullptr) return;
  std::lock_guard<std::mutex> lock(state().mu);
  // A long band text is cut rather than refused: of 300 characters the first 255 are kept.
  state().operator_band.assign(band, strnlen(band, 255));
}
std::string rk_get_operator_band() {
  std::lock_guard<std::mutex> lock(state().mu);
  return state().operator_band;
}
void rk_set_mark_time(int seconds) {
  std::lock_guard<std::mutex> lock(state().mu);
  state().mark_time = seconds;
}
int rk_get_mark_time() {
  std::lock_guard<std::mutex> lock(state().mu);
  return static_cast<int>(state().mark_time);
}

// ---- USB data path ----

int rk_load_4g_driver() { return load_4g_driver(); }
int rk_usb_net_init() { return usb_net_init(session()); }
int rk_usb_net_reinit() { return usb_net_reinit(session()); }
int rk_4g_usb_net_cfg() { return usb_net_cfg(session()); }
// Despite the similar name this runs usb_net_start, not the usb_net_init behind rk_usb_net_init.
int rk_4g_usb_net_init() { return usb_net_start(session()); }
int rk_usb_net_deinit() { return usb_net_deinit(session()); }
int rk_4g_usb_net_deinit() { return usb_net_deinit(session()); }
int rk_eg915g_deact_pdp() { return eg915g_deact_pdp(session()); }

// ---- network time ----

int rk_get_utc_time(DateTime* out, int* zone_hours) {
  // Both results are passed on as references, so both pointers are required; with either one null
  // the module is not asked.
  if (out == nullptr || zone_hours == nullptr) return -1;
  return get_utc_time(session(), *out, *zone_hours);
}
int rk_ntp_search(DateTime* out) { return out == nullptr ? -1 : ntp_search(session(), *out); }
int rk_clear_gps_info() { return clear_gps_info(session()); }
