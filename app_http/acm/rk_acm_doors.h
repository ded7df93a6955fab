// The device service's remaining public names: one-line forwarders to the builders and
// parsers, the query and report names the service protocol reserves (they do nothing), the
// plain accessors of the answer record and the modem layer's names for the USB-network
// transport.
#pragma once

#include "rk_acm_protocol.h"

int rk_data_grouping_login(RkAcmPacket* packet, RkNetTask* task);
int rk_data_grouping_fileresult(RkAcmPacket* packet, RkHttpStatistics* statistics, RkThumbReportList* list);
int rk_data_grouping_disconnection(RkAcmPacket* packet, int flag);
int rk_data_grouping_sync_cfg(RkAcmPacket* packet, RkNetTask* task);
int rk_data_analysis_login(const char* text, RkNetTask* task);
int rk_data_analysis_fileresult(const char* text);
int rk_data_analysis_sync_cfg(const char* text, RkNetTask* task);

int rk_data_grouping_query_cmd();
int rk_data_grouping_query_cmd_param();
int rk_data_grouping_cmd_report();
int rk_data_grouping_get_bind_account();
int rk_data_analysis_query_cmd();
int rk_data_analysis_query_cmd_param();
int rk_data_analysis_cmd_report();
int rk_data_analysis_bind_account();
int rk_data_analysis_trigger();

int rk_data_has_command_get();
int rk_data_pendingcmd_get();
void rk_data_subscribe_result_set(int flag);
int rk_data_subscribe_result_get();
// The service time (camera local time) of the last log-in; 0, or -1 when none.
int rk_data_cam_local_time_get(RkHttpTime* out);

int rk_4G_server_open(RkHttpStatistics* statistics);
int rk_4G_server_transferdata(RkAcmPacket* packet);
int rk_4G_server_close();
