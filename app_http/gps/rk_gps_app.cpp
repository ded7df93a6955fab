// The GPS steps of the network task: map update, position read with its failure counter,
// the anti-theft check and the reset-mode decision.
#include "rk_clock.h"
#include "rk_gps.h"
#include "rk_log.h"

namespace {

bool task_usable(const RkNetTask* task) {
  if (task == nullptr || task->customerParam == nullptr || task->statisticsParam == nullptr) {
    RK_LOGE("pointer[%s] is NULL\n", "pfnParam");
    return false;
  }
  return true;
}

// The reference of the age check and of the time injection is the service date (UTC),
// which only a device-service log-in writes; no log-in comes before the GPS steps, so it is
// taken from the clock (set from the MCU's RTC, local time) less the time-zone offset. An
// unset clock keeps the stored date.
void refresh_service_date(RkHttpStatistics& s) {
  const int64_t utc = rk::platform::clock().wall_now().sec - static_cast<int64_t>(s.TimeZoneOffset);
  const rk::platform::CivilTime c = rk::platform::to_civil_utc({utc, 0});
  if (c.year < 2020 || c.year > 2099) {
    RK_LOGW("clock not set (%d): service date kept\n", c.year);
    return;
  }
  s.ServiceDate = RkHttpTime{static_cast<uint16_t>(c.year), static_cast<uint16_t>(c.month), static_cast<uint16_t>(c.day),
                             static_cast<uint16_t>(c.hour), static_cast<uint16_t>(c.minute), static_cast<uint16_t>(c.second)};
}

int map_update_failed(int step_result) {
  RK_ERROR("Error Code: [0x%08X]\n\n", static_cast<unsigned>(step_result));
  return kRkGpsMapUpdateFailed;
}

}  // namespace

int app_gps_map_update(RkNetTask* task) {
  if (!task_usable(task)) return kRkGpsMapUpdateFailed;
  RkHttpCustomerParam& p = *task->customerParam;
  RkHttpStatistics& s = *task->statisticsParam;
  RK_LOGI("GPSFlag:%d\n", p.GPSFlag);
  if (p.GPSFlag == 0) return 0;
  refresh_service_date(s);
  uint8_t outdated = 0;
  if (const int rc = rk_4G_gps_Isupdate(task, &outdated, &s.ServiceDate, kRkGpsXtraMaxAgeDays); rc != 0) {
    return map_update_failed(rc);
  }
  RK_LOGI("Isupdate = %d\n", outdated);
  p.GPSMapeUpdateFlag = outdated;
  if (outdated == 1) {
    if (const int rc = rk_4G_gps_search(task, &s.ServiceDate); rc != 0) return map_update_failed(rc);
  }
  if (const int rc = rk_4G_gps_preconfig(task); rc != 0) return map_update_failed(rc);
  return 0;
}

int app_gps_info_get(RkNetTask* task) {
  if (!task_usable(task)) return 0;
  RkHttpCustomerParam& p = *task->customerParam;
  RkHttpStatistics& s = *task->statisticsParam;
  RK_LOGI("GPSFlag:%d\n", p.GPSFlag);
  p.GPSMapeUpdateFlag = 0;
  if (p.GPSFlag == 0) return 0;
  if (rk_4G_gps_search_result(task) != 0) {
    if (s.GpsFailCnt < UINT8_MAX) ++s.GpsFailCnt;
  } else {
    s.GpsFailCnt = 0;
  }
  RK_LOGI("GPS failures in a row: %d\n", s.GpsFailCnt);
  return 0;
}

namespace rk::gps {

int anti_theft(RkNetTask* task, int poweron_type) {
  if (!task_usable(task)) return kRkGpsMapUpdateFailed;
  const RkHttpCustomerParam& p = *task->customerParam;
  RK_LOGI("GPSFlag:%d\n", p.GPSFlag);
  RK_LOGI("GPSalarm:%d\n", p.GPSalarm);
  // Capture wake-ups (time-lapse 2, PIR 5) search only with the alarm on.
  const bool capture_wake = poweron_type == 2 || poweron_type == 5;
  if (p.GPSFlag != 0 && (!capture_wake || p.GPSalarm == 1)) return app_gps_map_update(task);
  return 0;
}

}  // namespace rk::gps

int app_gps_anti_theft(RkNetTask* task) {
  if (!task_usable(task)) return kRkGpsMapUpdateFailed;
  return rk::gps::anti_theft(task, task->statisticsParam->PowerOnType);
}

int app_gps_infoupgrade_check(RkHttpCustomerParam* customer) {
  if (customer == nullptr) {
    RK_LOGE("pointer[%s] is NULL\n", "pstParam");
    return -1;
  }
  customer->GPSEnterResetModeFlag = (customer->GPSFlag != 0 && (customer->GPSalarm != 2 || customer->GprsMode != 1)) ? 1 : 0;
  return 0;
}
