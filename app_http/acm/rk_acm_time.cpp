/*
 * Converts between a civil date and seconds since 1970, both ways in plain integer arithmetic. The
 * forward way uses one closed formula; the way back peels off whole years and then whole months,
 * with the leap-year rule deciding each length.
 */
#include "rk_acm_time.h"

#include "rk_log.h"

bool isleap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
int get_yeardays(int year) { return isleap(year) ? 366 : 365; }

int64_t rk_get_seconds(int year, int month, int day, int hour, int minute, int second) {
  // January and February count as months 11 and 12 of the previous year.
  int64_t y = year;
  int64_t m = month - 2;
  if (m <= 0) {
    m += 12;
    y -= 1;
  }
  // 367 * m / 12 truncates to the days before month m of a year starting in March. For 1970-01-01,
  // m is 11 and y 1969: 477 + 336 + 1 + 718685 - 719499 = 0.
  const int64_t days = y / 4 - y / 100 + y / 400 + 367 * m / 12 + day + y * 365 - 719499;
  return ((days * 24 + hour) * 60 + minute) * 60 + second;
}

namespace {
int get_monthday(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isleap(year) ? 29 : kDays[month - 1];
}
}  // namespace

int rk_get_date(int64_t seconds, RkHttpTime* out) {
  if (out == nullptr) return -1;
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // Division truncates toward zero, so -1 gives day 0, rest -1; this makes it day -1, rest 86399:
  // 1969/12/31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int year = 1970;
  while (days < 0) days += get_yeardays(--year);
  while (days >= get_yeardays(year)) days -= get_yeardays(year++);
  int month = 1;
  while (days >= get_monthday(year, month)) days -= get_monthday(year, month++);
  out->Year = static_cast<uint16_t>(year);
  out->Month = static_cast<uint16_t>(month);
  out->Day = static_cast<uint16_t>(days + 1);
  out->Hour = static_cast<uint16_t>(rest / 3600);
  out->Min = static_cast<uint16_t>(rest % 3600 / 60);
  out->Sec = static_cast<uint16_t>(rest % 60);
  RK_FILE_LOGD("-----After------%04d/%02d/%02d %02d:%02d:%02d-------------------------------------\n", out->Year,
               out->Month, out->Day, out->Hour, out->Min, out->Sec);
  return 0;
}
