/*
 * Gives the protocol builders, answer parsers and USB-network transport a second set of names,
 * passing arguments and results through unchanged. Beyond forwarding, it answers whether the last
 * answers left work to do, reading the shared answer record and the requested-file list, and it
 * holds one subscription flag of its own.
 */
#include "rk_acm_doors.h"

#include "rk_acm_transport.h"

namespace {
int gSubscribeResult = 0;
}  // namespace

int rk_data_grouping_login(RkAcmPacket* p, RkNetTask* t) { return rk_net_packetgrouping_login(p, t); }
int rk_data_grouping_fileresult(RkAcmPacket* p, RkHttpStatistics* s, RkThumbReportList* l) {
  return rk_net_packetgrouping_fileresult(p, s, l);
}
int rk_data_grouping_disconnection(RkAcmPacket* p, int flag) { return rk_net_packetgrouping_disconnection(p, flag); }
int rk_data_grouping_sync_cfg(RkAcmPacket* p, RkNetTask* t) { return rk_net_packetgrouping_sync(p, t); }
int rk_data_analysis_login(const char* text, RkNetTask* t) { return rk_net_packetanalysis_login(text, t); }
int rk_data_analysis_fileresult(const char* text) { return rk_net_packetanalysis_fileresult(text); }
int rk_data_analysis_sync_cfg(const char* text, RkNetTask* t) { return rk_net_packetanalysis_sync(text, t); }

// These reserved names return 0 without touching a packet or any state, so their 0 does not show
// that a request was built or an answer read.
int rk_data_grouping_query_cmd() { return 0; }
int rk_data_grouping_query_cmd_param() { return 0; }
int rk_data_grouping_cmd_report() { return 0; }
int rk_data_grouping_get_bind_account() { return 0; }
int rk_data_analysis_query_cmd() { return 0; }
int rk_data_analysis_query_cmd_param() { return 0; }
int rk_data_analysis_cmd_report() { return 0; }
int rk_data_analysis_bind_account() { return 0; }
int rk_data_analysis_trigger() { return 0; }

// Only the value 1 counts as a pending command. hdCommand is not tested: files it asks for show up
// through the requested-file list, which the answer parsers fill.
int rk_data_has_command_get() {
  const RkAcmLoginResponse* a = rk_get_login_reponse();
  return a->otaCommand == 1 || a->mcuOtaCommand == 1 || a->moduleOtaCommand == 1 || a->sdFormatCommand == 1 ||
                 a->devResetCommand == 1 || a->synConfigCommand == 1 || rk_get_sub_report_file_attr()->count > 0
             ? 1
             : 0;
}
int rk_data_pendingcmd_get() { return rk_data_has_command_get(); }
// Any nonzero flag is stored as 1, so the getter returns just 0 or 1.
void rk_data_subscribe_result_set(int flag) { gSubscribeResult = flag != 0 ? 1 : 0; }
int rk_data_subscribe_result_get() { return gSubscribeResult; }
int rk_data_cam_local_time_get(RkHttpTime* out) { return rk_server_time_get(out); }

int rk_4G_server_open(RkHttpStatistics* s) { return rk_usbnet_server_acm_open(s); }
int rk_4G_server_transferdata(RkAcmPacket* p) { return rk_usbnet_server_acm_transfer(p); }
int rk_4G_server_close() { return rk_usbnet_server_acm_close(); }
