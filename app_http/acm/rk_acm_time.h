// Civil date and seconds since 1970 (Gregorian calendar, no time zone): the service's date
// text shifted by its time-zone offset gives the camera's local time.
#pragma once

#include <cstdint>

#include "rk_param_layout.h"

bool isleap(int year);
int get_yeardays(int year);
int64_t rk_get_seconds(int year, int month, int day, int hour, int minute, int second);
// Fills out from seconds since 1970; 0, or -1 without out.
int rk_get_date(int64_t seconds, RkHttpTime* out);
