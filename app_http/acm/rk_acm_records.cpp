/*
 * Holds the device-service records as zero-initialised file-local objects and hands out pointers
 * to them, so its callers share one instance of each record, and a reset blanks all four at once.
 */
#include "rk_acm_records.h"

#include <cstring>

namespace {
RkAcmLoginResponse gAnswer{};
RkSubscribeList gSubscribe{};
RkThumbReportList gThumbReport{};
RkAcmSession gSession{};
}  // namespace

RkAcmLoginResponse* rk_get_login_reponse() { return &gAnswer; }
RkSubscribeList* rk_get_sub_report_file_attr() { return &gSubscribe; }
RkThumbReportList* rk_get_thm_report_file_attr() { return &gThumbReport; }
RkAcmSession* rk_acm_session_get() { return &gSession; }
int rk_data_transfer_mode_get() { return gSession.uploadType; }

void rk_acm_records_reset() {
  gAnswer = {};
  gSubscribe = {};
  gThumbReport = {};
  gSession = {};
}
