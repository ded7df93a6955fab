// PIR sensitivity, PIR delay, time-lapse, work times and the daily-report schedule.
#include "rk_debug_internal.h"

namespace rk::http::debug::detail {

// Changes the settings that decide when the camera reacts, records and reports, all held in the
// parameter block behind P(). Each handler first deals with usage and query, then checks its
// arguments one by one, and writes only once they have all passed, so a refused line leaves the
// old schedule whole. It ends by printing the stored values. Changes are made in memory; none of
// these handlers calls the save hook.
static void show_pir() {
  out("PirSwitch = [%d]\n", P().PirSwitch);
  out("PirSensitivity = [%d]\n", P().PirSensitivity);
  out("DigitPirSensitivity = [%d]\n", P().DigitPirLevel);
}

int cmd_pirdig(int argc, char** argv) {
  if (usage_or_query(argc, argv, "pirdig <0..9>", show_pir)) return 0;
  const std::optional<int> v = arg_in(argv, 1, 0, 9);
  if (!v) return -1;
  P().DigitPirLevel = static_cast<uint8_t>(*v);
  // One level drives three fields. Level 0 switches the sensor off; 1 to 6 give PirSensitivity 2,
  // 7 gives 1, and 8 or 9 give 0, so the coarse value falls as the level rises.
  P().PirSwitch = *v != 0 ? 1 : 0;
  P().PirSensitivity = *v > 7 ? 0 : *v == 7 ? 1 : 2;
  show_pir();
  return 0;
}

// A switch and, when on, hours, minutes and seconds (all zero when off).
static int switch_and_time(int argc, char** argv, uint8_t& on, RkHttpTime& t, const char* fmt, const char* usage) {
  auto show = [&] {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // fmt has to take four integers in this order; the compiler cannot check it here, as it is not
    // a literal.
    out(fmt, on, t.Hour, t.Min, t.Sec);
#pragma GCC diagnostic pop
  };
  if (is(argv[1], "-h")) {
    out("usage: %s\n", usage);
    return 0;
  }
  if (argc < 2 || is(argv[1], "-v")) {
    show();
    return 0;
  }
  const std::optional<int> sw = arg_in(argv, 1, 0, 1);
  if (!sw) return -1;
  // These zeros are what gets stored when the switch is 0, so switching off also clears the
  // earlier time. "pirdelay 1 0 5 0" stores 00:05:00, and "pirdelay 0" puts it back to 00:00:00.
  int h = 0, m = 0, s = 0;
  if (*sw == 1) {
    const auto hh = arg_in(argv, 2, 0, 23);
    if (!hh) return -1;
    const auto mm = arg_in(argv, 3, 0, 59);
    if (!mm) return -1;
    const auto ss = arg_in(argv, 4, 0, 59);
    if (!ss) return -1;
    h = *hh, m = *mm, s = *ss;
  }
  on = static_cast<uint8_t>(*sw);
  t.Hour = static_cast<uint16_t>(h);
  t.Min = static_cast<uint16_t>(m);
  t.Sec = static_cast<uint16_t>(s);
  show();
  return 0;
}

int cmd_pirdelay(int argc, char** argv) {
  return switch_and_time(argc, argv, P().PirDelaySwitch, P().PirDelayTime, "delaypic = [%d,%02d:%02d:%02d]\n",
                         "pirdelay <0|1 hh mm ss>");
}
int cmd_timelapse(int argc, char** argv) {
  return switch_and_time(argc, argv, P().TimelapseSwitch, P().TimelapseTime, "timelapsepic = [%d,%02d:%02d:%02d]\n",
                         "timelapse <0|1 hh mm ss>");
}

// Points into the live parameter block, so writing through a WorkGroup changes the settings
// directly.
struct WorkGroup {
  uint8_t* on;
  RkHttpTime *start, *stop;
};
static WorkGroup work_group(int g) {
  // Any number other than 1 selects the second group, so callers must limit g to 1 or 2 first.
  return g == 1 ? WorkGroup{&P().WorkTime1Switch, &P().WorkTime1Start, &P().WorkTime1Stop}
                : WorkGroup{&P().WorkTime2Switch, &P().WorkTime2Start, &P().WorkTime2Stop};
}
static void show_work(int g) {
  const WorkGroup w = work_group(g);
  out("WorkTime[%d] = [%d,%02d:%02d-%02d:%02d]\n", g, *w.on, w.start->Hour, w.start->Min, w.stop->Hour, w.stop->Min);
}

int cmd_worktime(int argc, char** argv) {
  if (usage_or_query(argc, argv, "worktime <1..2> <0|1 hh mm hh mm>", [] {
        show_work(1);
        show_work(2);
      }))
    return 0;
  const auto g = arg_in(argv, 1, 1, 2);
  if (!g) return -1;
  const auto sw = arg_in(argv, 2, 0, 1);
  if (!sw) return -1;
  int t[4] = {0, 0, 0, 0};
  if (*sw == 1) {
    static constexpr int kHi[4] = {23, 59, 23, 59};
    for (int i = 0; i < 4; ++i) {
      // The times start at argv[3], after the word, the group and the switch: "worktime 1 1 8 0 17
      // 30" gives WorkTime[1] = [1,08:00-17:30].
      const auto v = arg_in(argv, 3 + i, 0, kHi[i]);
      if (!v) return -1;
      t[i] = *v;
    }
  }
  const WorkGroup w = work_group(*g);
  *w.on = static_cast<uint8_t>(*sw);
  w.start->Hour = static_cast<uint16_t>(t[0]);
  w.start->Min = static_cast<uint16_t>(t[1]);
  w.stop->Hour = static_cast<uint16_t>(t[2]);
  w.stop->Min = static_cast<uint16_t>(t[3]);
  show_work(*g);
  return 0;
}

// With the flag set the interval picks the delay mode (other intervals leave it); without it
// a zero interval is real time and any other interval is off.
int gprs_mode_from_schedule(int flag, int hours, int minutes, int current) {
  if (flag == 0) return hours == 0 && minutes == 0 ? 1 : 0;
  // Has to come before the next test, which would otherwise leave the mode unchanged for 00:30 as
  // it does for 01:30.
  if (hours == 0 && minutes == 30) return 2;
  if (minutes != 0) return current;
  switch (hours) {
    case 1: return 3;
    case 2: return 4;
    case 3: return 5;
    case 4: return 6;
    case 6: return 7;
    case 12: return 8;
    // The dailyreport command accepts hours only up to 23, so it cannot set this interval itself.
    case 24: return 9;
    default: return current;
  }
}

static void show_daily() {
  out("dailypic = [%d,%02d:%02d:%02d]\n", P().DailyReportSwitch, P().DailyReportInterval.Hour, P().DailyReportInterval.Min,
      P().DailyReportInterval.Sec);
  out("GprsMode = [%d]\n", P().GprsMode);
}

int cmd_dailyreport(int argc, char** argv) {
  if (usage_or_query(argc, argv, "dailyreport <0|1 hh mm>", show_daily)) return 0;
  const auto sw = arg_in(argv, 1, 0, 1);
  if (!sw) return -1;
  // With 0 the stored interval is kept, unlike the other schedules, and still decides the mode
  // below: a kept 06:00 gives mode 0, a kept 00:00 gives mode 1.
  if (*sw == 1) {
    const auto h = arg_in(argv, 2, 0, 23);
    if (!h) return -1;
    const auto m = arg_in(argv, 3, 0, 59);
    if (!m) return -1;
    P().DailyReportInterval.Hour = static_cast<uint16_t>(*h);
    P().DailyReportInterval.Min = static_cast<uint16_t>(*m);
  }
  P().DailyReportSwitch = static_cast<uint8_t>(*sw);
  // Must follow the interval update, since it reads the stored hours and minutes. "dailyreport 1 6
  // 0" gives mode 7, while "dailyreport 1 5 0" keeps the current mode.
  P().GprsMode = static_cast<uint8_t>(
      gprs_mode_from_schedule(*sw, P().DailyReportInterval.Hour, P().DailyReportInterval.Min, P().GprsMode));
  show_daily();
  return 0;
}

}  // namespace rk::http::debug::detail
