// The modem as the rest of the program sees it: one AT channel, one session over it, and
// the system's rk_ functions as thin doors into the operations of rk_modem_ops.h.
#pragma once

#include <cstddef>
#include <string>

#include "rk_at_channel.h"
#include "rk_modem_ops.h"

namespace rk::modem {

// Installs what the modem needs from the program (MCU, registry, power-off state); nullptr
// restores the stand-alone host (work always allowed, no MCU). The caller keeps ownership.
void install_host(ModemHost* host);
ModemHost& host();
ModemParams& params();
ModemState& state();
// The session over the program's one AT channel.
Session& session();

}  // namespace rk::modem

// ---- the AT channel ----
int rk_4g_app_init();
int rk_at_device_detect(char* path, size_t path_size);
int app_ttyusb_IsOpen();
int rk_ttyfd_init_tryother();
int rk_ttyusb_init(const char* path);
int rk_ttyusb_open(const char* path);
int rk_ttyusb_config(int fd, int speed, char flow, int bits, int stop, char parity);
int rk_ttyusb_write(int fd, const char* data, int len);
// dst holds 512 + 1 bytes.
int rk_ttyusb_read(int fd, char* dst, int wait_ms);
int rk_4g_uart_rx_buff_clear();
int rk_ttyusb_deinit();
int rk_reset_ttyfd();
int rk_get_ttyfd();
int rk_module_reset();
int rk_app_while_flag();
int rk_disconnect_4g_module();

// Raw AT of the command pipe ("rkcmd 4gttyw <AT>" / "rkcmd 4gttyr"): 0 with the reply in
// `out` (NUL-terminated, cut to out_size - 1), -1 when the port cannot be opened, -2 for a
// refused text (empty, over 255 characters, control characters).
int rk_4g_tty_write(const char* at_text, char* out, size_t out_size);
int rk_4g_tty_read(char* out, size_t out_size);

// ---- identification and configuration ----
int rk_4g_module_info_get();
int rk_common_module_info_get();
int rk_get_module_ver(char* dst, size_t dst_size);
// The fallback for an empty stored module sub-version: asks the module and keeps the answer
// in the parameters (saved with the modem's other identifiers).
int rk_fill_module_subversion();
int rk_calculate_daily_report_time();
int rk_4g_module_qlog_config();
int rk_app_qlog_procress();
int rk_4g_freq_clean();
int rk_4g_module_wait_sim_card();
int rk_4g_csim_sleep_set(int flag);
int rk_4g_clat_set(int flag);
int rk_4g_apn_set();
int rk_4g_antenna_signal_get();

// ---- SIM and operator ----
int rk_4g_module_complete_init();
int rk_sim_init();
int rk_auto_operation_adaptation(const char* operator_code);
int rk_sim_network_priority_set();
int rk_sim_rplmn_clean();
int rk_sim_operator_change_check();
int rk_sim_ota_check();
int rk_query_iccid();
int rk_get_iccid(char* dst);  // 22 bytes
int rk_get_imei();
int rk_operator_imsi_get(char* dst, size_t dst_size);
int rk_module_polling_comparison_imsi(const char* operator_code);
void rk_sim_card_insert_status_set(int status);
int rk_sim_card_insert_status_get();

// ---- registration and power saving ----
int rk_4g_sim_register_net();
int rk_4g_module_part_init();
int rk_register_net();
int rk_pir_register_net();
int rk_instant_register_net();
int rk_set_cfun();
int rk_set_qsclk();
int rk_4g_deinit();
int rk_get_signal_level(unsigned char* out);
int rk_get_signal_status(unsigned char* out);
int rk_get_sim_signal();
int rk_get_net_generation();
int rk_get_4g_net_status(int sim_signal);
int rk_get_3g_net_status(int sim_signal);
int rk_get_4g_net_level(int sim_signal);
int rk_get_3g_net_level(int sim_signal);
void rk_set_operatorname(const char* name);
std::string rk_get_operatorname();
void rk_set_operator_band(const char* band);
std::string rk_get_operator_band();
void rk_set_mark_time(int seconds);
int rk_get_mark_time();

// ---- USB data path ----
int rk_load_4g_driver();
int rk_usb_net_init();
int rk_usb_net_reinit();
int rk_4g_usb_net_cfg();
int rk_4g_usb_net_init();
int rk_usb_net_deinit();
int rk_4g_usb_net_deinit();
int rk_eg915g_deact_pdp();

// ---- network time ----
int rk_get_utc_time(rk::modem::DateTime* out, int* zone_hours);
int rk_ntp_search(rk::modem::DateTime* out);
int rk_clear_gps_info();
