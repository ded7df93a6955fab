// Placeholder bodies until the dialogues land: every operation fails.
#include "rk_4g_modem.h"

// Stands in for the modem layer with fixed answers and touches no port, task or state. Most
// operations return an error code at once, while a few queries return a neutral value. It defines
// the same port functions as rk_4g_port.cpp, so one program cannot link both.
int rk_hal_ttyusb_init(const char*) { return -1; }
int rk_hal_ttyusb_write(const char*, size_t) { return -1; }
int rk_hal_ttyusb_read(char* buffer, size_t size, int) {
  // Leaves an empty string, so a caller that prints the buffer without looking at the result reads
  // no stale bytes.
  if (buffer && size) buffer[0] = '\0';
  return -1;
}
int rk_hal_ttyusb_read_optimize(RkTtyReadRequest*) { return -1; }
int rk_hal_ttyusb_deinit() { return -1; }
bool rk_hal_ttyusb_is_open() { return false; }
int rk_4g_module_info_get(RkNetTask*) { return kRk4gStepTimeout; }
int rk_4g_module_complete_init(RkNetTask*) { return kRk4gStepTimeout; }
int rk_4g_module_part_init(RkNetTask*) { return kRk4gStepTimeout; }
int rk_4g_sim_register_net(RkNetTask*) { return kRk4gStepTimeout; }
int rk_4g_usb_net_cfg(RkNetTask*) { return kRk4gStepTimeout; }
int rk_4G_qsclk_set(RkNetTask*) { return kRk4gStepTimeout; }
int rk_4G_other_sim_apn_cfg(RkNetTask*) { return -1; }
int rk_4G_parse_module_version(RkNetTask*) { return -1; }
int rk_4G_iccid_get(RkNetTask*) { return kRk4gStepTimeout; }
// Unlike its neighbours this one reports 0, the value of kRk4gOk.
int rk_4G_file_transfer(RkNetTask*) { return 0; }
int rk_4g_usb_net_up(RkNetTask*, int (*)(int), int) { return -1; }
int rk_4G_usb_init() { return -1; }
int rk_4G_status_get() { return 0; }
int rk_4G_status_set(int) { return -1; }
int rk_4G_sim_IsInsert() { return 1; }
int rk_4G_signal_level_get(int, int, int* level) {
  // Same rule as for the buffer above: the output is written only when there is one, and level 0
  // goes with a success result.
  if (!level) return -1;
  *level = 0;
  return 0;
}
int rk_while_exit_check() { return 1; }
int rk_sim_test(RkNetTask*) { return -1; }
int rk_sim_net_register_check(RkNetTask*) { return kRk4gStepTimeout; }
int rk_auto_operation_adaptation(const char*, RkHttpStatistics*) { return kRk4gNoApn; }
int rk_4G_net_generation_get() { return 0; }
int rk_4G_signal_get() { return 0; }
const char* rk_4G_operator_code_get() { return ""; }
