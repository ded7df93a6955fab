// GPS position search of trailcam-http through the LTE module's GNSS receiver, in two
// phases on the network task: a map update early in the wake-up (age check of the
// assistance data, download and injection when it is too old, receiver start) and a
// position read later, once the receiver has had time for a fix (AT+QGPSLOC, stored as
// text in the statistics and the customer block, receiver stopped).
#pragma once

#include <cstdint>

#include "rk_http_common.h"

// Results of the modem operations.
inline constexpr int kRkGpsOk = 0;
inline constexpr int kRkGpsMissing = -1;           // a task field or the date-time is missing
inline constexpr int kRkGpsReadBudget = 0x201;     // the operation's reads are used up
inline constexpr int kRkGpsContextFailed = 0x202;  // AT+QIACT failed six times
inline constexpr int kRkGpsStopped = 0x20C;        // disconnectCheck said stop
inline constexpr int kRkGpsNoInjectionTime = 0x20D;
// Result of the map update when one of its steps failed.
inline constexpr int kRkGpsMapUpdateFailed = 0x0B02;

// Assistance data older than this many days is downloaded again.
inline constexpr int kRkGpsXtraMaxAgeDays = 5;

// Provisioning key of the assistance-data address (plain HTTP, sent to the module as is).
inline constexpr const char* kRkGpsXtraUrlKey = "gps_xtra_url";
inline constexpr const char* kRkGpsXtraUrlDefault = "http://xtrapath1.izatcloud.net/xtra2.bin";

// ---- modem operations, dispatched by module family (EG915G, EG91/EG95; others: 0) ----
// Age check: `flag` becomes 1 when the module's data is outdated against `now` (in UTC) by
// more than `days`. With a SIM without data service `now` is overwritten (see the source).
int rk_4G_gps_Isupdate(RkNetTask* task, uint8_t* flag, RkHttpTime* now, int days);
// Download into "RAM:xtra2.bin", injection of the data and of `now`. A failed HTTP GET or
// file read is soft: the context is closed and 0 returned without injecting.
int rk_4G_gps_search(RkNetTask* task, RkHttpTime* now);
// Receiver on (answers not examined).
int rk_4G_gps_preconfig(RkNetTask* task);
// Position read: up to eleven no-fix answers, then the time-out counter; the receiver is
// stopped either way.
int rk_4G_gps_search_result(RkNetTask* task);

// The family names of the same operations (both families speak the same dialogue).
int rk_eg915g_gps_Isupdate(RkNetTask* task, uint8_t* flag, RkHttpTime* now, int days);
int eg91_gps_Isupdate(RkNetTask* task, uint8_t* flag, RkHttpTime* now, int days);
int rk_eg915g_gps_search(RkNetTask* task, RkHttpTime* now);
int eg91_gps_search(RkNetTask* task, RkHttpTime* now);
int rk_eg915g_gps_preconfig(RkNetTask* task);
int eg91_gps_preconfig(RkNetTask* task);
int rk_eg915g_gps_search_result(RkNetTask* task);
int eg91_gps_search_result(RkNetTask* task);

// ---- application steps of the network task ----
// Age check against the service date, download when needed, receiver start; 0 or 0x0B02.
int app_gps_map_update(RkNetTask* task);
// Position read with the consecutive-failure counter; always 0.
int app_gps_info_get(RkNetTask* task);
// Map update on the wake-ups that call for it, by the statistics' power-on type.
int app_gps_anti_theft(RkNetTask* task);
// GPSEnterResetModeFlag: 1 when GPS is on and the alarm is not off or the camera is not in
// real-time mode; 0.
int app_gps_infoupgrade_check(RkHttpCustomerParam* customer);

namespace rk::gps {
// The anti-theft check with the wake-up's power-on type given by the caller.
int anti_theft(RkNetTask* task, int poweron_type);
}  // namespace rk::gps
