// The modem operations: identification and configuration, SIM and operator selection,
// registration and power saving, the USB data path and network time. Each runs on a
// Session (port, host, parameters, state) and returns 0 or one of the codes of
// rk_at_machine.h.
#pragma once

#include <string>
#include <string_view>

#include "rk_at_machine.h"

namespace rk::modem {

// ---- identification and configuration ----
int module_info_get(Session& s);
int get_module_ver(Session& s, std::string& dst);
// When the stored module sub-version is empty, asks the module (get_module_ver) and stores
// what it answered; the result of get_module_ver.
int fill_module_subversion(Session& s);
int calculate_daily_report_time(Session& s);
int qlog_config(Session& s);
int start_qlog_collector(Session& s);
int freq_clean(Session& s);
int wait_sim_card(Session& s);
int csim_sleep_set(Session& s, int flag);
int clat_set(Session& s, int flag);
int apn_set(Session& s);
int antenna_signal_get(Session& s);

// ---- SIM and operator selection ----
int module_complete_init(Session& s);
int sim_init(Session& s);
// APN table look-up; 0, or kAtUnknownOperator with the parameters unchanged.
int auto_operation_adaptation(Session& s, std::string_view operator_code);
int sim_network_priority_set(Session& s);
int sim_rplmn_clean(Session& s);
int sim_operator_change_check(Session& s);
int sim_ota_check(Session& s);
int query_iccid(Session& s);
int get_iccid(Session& s, std::string* dst);
int get_imei(Session& s);
int operator_imsi_get(Session& s, std::string& dst);
int polling_comparison_imsi(Session& s, std::string_view operator_code);

// ---- registration and power saving ----
int sim_register_net(Session& s);   // after a full initialisation
int module_part_init(Session& s);   // after a quick wake-up
int register_net(Session& s);
int pir_register_net(Session& s);
int instant_register_net(Session& s);
int set_cfun(Session& s);
int set_qsclk(Session& s);
int module_deinit(Session& s);
int signal_level(Session& s, unsigned char* out);
int signal_status(Session& s, unsigned char* out);

// ---- USB network data path ----
int load_4g_driver();
int usb_net_init(Session& s);
int usb_net_reinit(Session& s);
int usb_net_cfg(Session& s);
int usb_net_start(Session& s);
int usb_net_deinit(Session& s);
int eg915g_deact_pdp(Session& s);
// A module reset: the data path may come up again afterwards.
void usb_net_forget(Session& s);

// ---- network time ----
int get_utc_time(Session& s, DateTime& out, int& zone_hours);
int ntp_search(Session& s, DateTime& out);
int clear_gps_info(Session& s);

// Raw exchange of the bench console: the text plus "\r", one read of 1000 ms.
// 0 with the reply (possibly empty), -1 when the port cannot be opened, -2 for a text that
// is empty, longer than 255 characters or holds control characters.
int raw_at_exchange(Session& s, std::string_view text, std::string& reply);
// What the port has to read, one read of 1000 ms; -1 when the port cannot be opened.
int raw_at_read(Session& s, std::string& reply);

}  // namespace rk::modem
