// The console's command table: settings of the parameter blocks, MCU registers and clock,
// and the bench tests. Every setting command takes "-h" (usage) or "-v" (current value) as
// its first argument; values outside a command's range print the range and change nothing.
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "rk_board_root.h"
#include "rk_debug.h"
#include "rk_edition.h"
#include "rk_log.h"
#include "rk_log_hooks.h"
#include "rk_param.h"
#include "rk_param_cfg.h"
#include "rk_param_fields.h"
#include "rk_runner.h"

namespace rk::http::debug {

ConsoleHooks& console_hooks() {
  static ConsoleHooks h;
  return h;
}
void reset_console_hooks() {
  console_hooks() = ConsoleHooks{};
  console_state() = ConsoleState{};
}
ConsoleState& console_state() {
  static ConsoleState s;
  return s;
}

namespace {

// Application queue commands the bench tests post.
constexpr int kCmdSd = 0x1B00, kCmdPoweroff = 0x1E00;
constexpr int kSdFull = 4;
constexpr int kLedHoldOn = 1, kLedGroupSignal = 2, kLedGreen = 1, kLedYellow = 2, kLedRed = 3;

void out(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void out(const char* fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  const auto& sink = console_hooks().out;
  if (sink) {
    sink(text);
  } else {
    rk::log::console_write(text);
  }
}

int not_available(const char* what) {
  RK_FILE_LOGE("%s: not available in this build\n", what);
  out("%s: not available in this build\n", what);
  return -1;
}

RkHttpCustomerParam& P() { return *rk_get_http_param(); }
RkHttpStatistics& S() { return *rk_get_http_statistics(); }

const char* ordinal(int index) {
  static constexpr const char* kNames[] = {"first", "second", "third", "fourth", "fifth", "sixth", "seventh", "eighth"};
  return index >= 0 && index < 8 ? kNames[index] : "next";
}

// A whole decimal number (the line's end may follow); nullopt for anything else.
std::optional<int> number(const char* s) {
  if (s == nullptr || *s == '\0') return std::nullopt;
  char* end = nullptr;
  const long v = std::strtol(s, &end, 10);
  if (end == s || v < -1000000 || v > 1000000) return std::nullopt;
  while (*end == '\r' || *end == '\n') ++end;
  if (*end != '\0') return std::nullopt;
  return static_cast<int>(v);
}

// Argument `index` within [lo, hi]; the refusal shows [lo, shown_hi].
std::optional<int> arg_in(char** argv, int index, int lo, int hi, int shown_hi) {
  const std::optional<int> v = number(argv[index]);
  if (!v || *v < lo || *v > hi) {
    out("the %s param is out of range [%d,%d]!!!\n", ordinal(index), lo, shown_hi);
    return std::nullopt;
  }
  return v;
}
std::optional<int> arg_in(char** argv, int index, int lo, int hi) { return arg_in(argv, index, lo, hi, hi); }

bool is(const char* token, const char* word) { return std::strncmp(token, word, std::strlen(word)) == 0; }

// ---------------------------------------------------------------- one-value settings

struct Setting {
  const char* word;
  int lo, hi;
  const char* usage;
  int (*get)();
  void (*set)(int);  // the argument, already in range
  void (*show)();
};

#define RK_BYTE_SETTING(word, lo, hi, field, fmt)                                          \
  Setting {                                                                                \
    word, lo, hi, word " <" #lo ".." #hi ">", [] { return static_cast<int>(P().field); },  \
        [](int v) { P().field = static_cast<uint8_t>(v); }, [] { out(fmt, P().field); }    \
  }

const Setting kSettings[] = {
    {"cammode", 0, 2, "cammode <0 photo|1 video|2 photo+video>", [] { return static_cast<int>(P().CamMode); },
     [](int v) { P().CamMode = static_cast<uint8_t>(v); },
     [] { out("Cammode = [%d,%s]\n", P().CamMode, app_debug_cammode_getstring(P().CamMode)); }},
    {"imageSize", 0, 1, "imageSize <0 5M|1 3M>", [] { return static_cast<int>(P().ImgSize); },
     [](int v) { P().ImgSize = v == 0 ? 4 : 5; },
     [] { out("ImgSize = [%d,%s]\n", P().ImgSize, app_debug_imageSize_getstring(P().ImgSize)); }},
    RK_BYTE_SETTING("flashled", 0, 1, FlashLed, "FlashLed = [%d]\n"),
    RK_BYTE_SETTING("multishot", 0, 4, Multishot, "Multishot = [%d]\n"),
    {"videosize", 0, 2, "videosize <0 1080P|1 720P|2 WVGA>", [] { return static_cast<int>(P().VideoSize); },
     [](int v) { P().VideoSize = static_cast<uint8_t>(v); },
     [] { out("VideoSize = [%d,%s]\n", P().VideoSize, app_debug_videosize_getstring(P().VideoSize)); }},
    RK_BYTE_SETTING("videolen", 5, 60, VideoLenth, "VideoLenth = [%d]\n"),
    RK_BYTE_SETTING("nightmode", 0, 2, NightMode, "NightMode = [%d]\n"),
    RK_BYTE_SETTING("maxNum", 0, 4, SendMaxNum, "SendMaxNum = [%d]\n"),
    RK_BYTE_SETTING("gps", 0, 1, GPSFlag, "GPSFlag = [%d]\n"),
    {"batterytype", 0, 3, "batterytype <0 AL|1 NI|2 LI|3 custom LI>", [] { return static_cast<int>(P().BatteryType); },
     [](int v) { P().BatteryType = static_cast<uint8_t>(v); },
     [] { out("BatteryType = [%d,%s]\n", P().BatteryType, app_debug_batterytype_getstring(P().BatteryType)); }},
    RK_BYTE_SETTING("stamp", 0, 1, StampSwitch, "StampSwitch = [%d]\n"),
    RK_BYTE_SETTING("sdcycle", 0, 1, SdLoop, "sdcycle = [%d]\n"),
    RK_BYTE_SETTING("datestyle", 0, 2, DateStyle, "DateStyle = [%d]\n"),
    RK_BYTE_SETTING("debug", 0, 1, DebugMode, "DebugMode = [%d]\n"),
    {"cleartime", 0, 9, "cleartime <0..9>", [] { return console_state().clear_time; }, [](int v) { console_state().clear_time = v; },
     [] { out("debugFlag = [%d]\n", console_state().clear_time); }},
    {"dptest", 0, 1, "dptest <0..1>", [] { return console_state().dp_test; },
     [](int v) {
       console_state().dp_test = v;
       if (console_hooks().daily_test) console_hooks().daily_test(v);
     },
     [] { out("dptest = [%d]\n", console_state().dp_test); }},
    RK_BYTE_SETTING("qlogswitch", 0, 1, QlogSwitch, "QlogSwitch=[%d]\n"),
};
#undef RK_BYTE_SETTING

const Setting* setting_named(const char* word) {
  for (const Setting& s : kSettings)
    if (std::strcmp(s.word, word) == 0) return &s;
  return nullptr;
}

int run_setting(const Setting& s, int argc, char** argv) {
  if (is(argv[1], "-h")) {
    out("usage: %s\n", s.usage);
    return 0;
  }
  if (argc < 2 || is(argv[1], "-v")) {
    s.show();
    return 0;
  }
  const std::optional<int> v = arg_in(argv, 1, s.lo, s.hi);
  if (!v) return -1;
  s.set(*v);
  s.show();
  return 0;
}

template <const char* Word>
int setting_cmd(int argc, char** argv) {
  return run_setting(*setting_named(Word), argc, argv);
}

// Usage or query: true when the handler is done.
bool usage_or_query(int argc, char** argv, const char* usage, void (*show)()) {
  if (is(argv[1], "-h")) {
    out("usage: %s\n", usage);
    return true;
  }
  if (argc < 2 || is(argv[1], "-v")) {
    show();
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- PIR and schedules

void show_pir() {
  out("PirSwitch = [%d]\n", P().PirSwitch);
  out("PirSensitivity = [%d]\n", P().PirSensitivity);
  out("DigitPirSensitivity = [%d]\n", P().DigitPirLevel);
}

int cmd_pirdig(int argc, char** argv) {
  if (usage_or_query(argc, argv, "pirdig <0..9>", show_pir)) return 0;
  const std::optional<int> v = arg_in(argv, 1, 0, 9);
  if (!v) return -1;
  P().DigitPirLevel = static_cast<uint8_t>(*v);
  P().PirSwitch = *v != 0 ? 1 : 0;
  P().PirSensitivity = *v > 7 ? 0 : *v == 7 ? 1 : 2;
  show_pir();
  return 0;
}

// A switch and, when on, hours, minutes and seconds (all zero when off).
int switch_and_time(int argc, char** argv, uint8_t& on, RkHttpTime& t, const char* fmt, const char* usage) {
  auto show = [&] {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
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

struct WorkGroup {
  uint8_t* on;
  RkHttpTime *start, *stop;
};
WorkGroup work_group(int g) {
  return g == 1 ? WorkGroup{&P().WorkTime1Switch, &P().WorkTime1Start, &P().WorkTime1Stop}
                : WorkGroup{&P().WorkTime2Switch, &P().WorkTime2Start, &P().WorkTime2Stop};
}
void show_work(int g) {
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

// GprsMode from the report schedule, as after a configuration sync: with the flag set the
// interval picks the delay mode (other intervals leave it); without it a zero interval is
// real time and any other interval is off.
int gprs_mode_from_schedule(int flag, int hours, int minutes, int current) {
  if (flag == 0) return hours == 0 && minutes == 0 ? 1 : 0;
  if (hours == 0 && minutes == 30) return 2;
  if (minutes != 0) return current;
  switch (hours) {
    case 1: return 3;
    case 2: return 4;
    case 3: return 5;
    case 4: return 6;
    case 6: return 7;
    case 12: return 8;
    case 24: return 9;
    default: return current;
  }
}

void show_daily() {
  out("dailypic = [%d,%02d:%02d:%02d]\n", P().DailyReportSwitch, P().DailyReportInterval.Hour, P().DailyReportInterval.Min,
      P().DailyReportInterval.Sec);
  out("GprsMode = [%d]\n", P().GprsMode);
}

int cmd_dailyreport(int argc, char** argv) {
  if (usage_or_query(argc, argv, "dailyreport <0|1 hh mm>", show_daily)) return 0;
  const auto sw = arg_in(argv, 1, 0, 1);
  if (!sw) return -1;
  if (*sw == 1) {
    const auto h = arg_in(argv, 2, 0, 23);
    if (!h) return -1;
    const auto m = arg_in(argv, 3, 0, 59);
    if (!m) return -1;
    P().DailyReportInterval.Hour = static_cast<uint16_t>(*h);
    P().DailyReportInterval.Min = static_cast<uint16_t>(*m);
  }
  P().DailyReportSwitch = static_cast<uint8_t>(*sw);
  P().GprsMode = static_cast<uint8_t>(
      gprs_mode_from_schedule(*sw, P().DailyReportInterval.Hour, P().DailyReportInterval.Min, P().GprsMode));
  show_daily();
  return 0;
}

// ---------------------------------------------------------------- MCU

int cmd_mcuw(int argc, char** argv) {
  if (is(argv[1], "-v")) {
    out("unsupport param [-v] \n");
    return -1;
  }
  if (argc < 3 || is(argv[1], "-h")) {
    out("usage: mcuw <register 0..90> <value 0..255>\n");
    return 0;
  }
  const auto reg = arg_in(argv, 1, 0, 90);
  if (!reg) return -1;
  const auto value = arg_in(argv, 2, 0, 255);
  if (!value) return -1;
  if (!console_hooks().mcu_write) return not_available("MCU register write");
  const int rc = console_hooks().mcu_write(*reg, *value);
  out("reg[%d],regvalue[%#x]\n", *reg, *value);
  return rc;
}

int cmd_mcur(int argc, char** argv) {
  if (argc < 2 || is(argv[1], "-h") || is(argv[1], "-v")) {
    out("usage: mcur <register 0..90>\n");
    return 0;
  }
  const auto reg = arg_in(argv, 1, 0, 90);
  if (!reg) return -1;
  if (!console_hooks().mcu_read) return not_available("MCU register read");
  const int v = console_hooks().mcu_read(*reg);
  out("reg[%d],regvalue[%#x]\n", *reg, static_cast<unsigned>(v));
  return v < 0 ? -1 : 0;
}

int cmd_mcutime(int argc, char** argv) {
  if (argc >= 8) {
    out("format error,mcutime yyyy mm dd hh mm ss\n");
    return -1;
  }
  const ConsoleHooks& h = console_hooks();
  if (argc < 2 || is(argv[1], "-v")) {
    if (!h.mcu_clock_get) return not_available("MCU clock");
    rk::platform::CivilTime t;
    if (h.mcu_clock_get(&t) != 0) {
      out("mcutime read failed\n");
      return -1;
    }
    out("mcutime = [%04d-%02d-%02d %02d:%02d:%02d]\n", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return 0;
  }
  if (is(argv[1], "-h") || argc < 7) {
    out("format error,mcutime yyyy mm dd hh mm ss\n");
    return is(argv[1], "-h") ? 0 : -1;
  }
  // The MCU keeps the year as an offset from 2000 and takes 2024..2050 as valid.
  static constexpr int kLo[6] = {2024, 1, 1, 0, 0, 0}, kHi[6] = {2050, 12, 31, 23, 59, 59};
  int v[6] = {};
  for (int i = 0; i < 6; ++i) {
    const auto x = arg_in(argv, i + 1, kLo[i], kHi[i]);
    if (!x) return -1;
    v[i] = *x;
  }
  if (!h.mcu_clock_set) return not_available("MCU clock");
  rk::platform::CivilTime t;
  t.year = v[0], t.month = v[1], t.day = v[2], t.hour = v[3], t.minute = v[4], t.second = v[5];
  const int rc = h.mcu_clock_set(t);
  out("mcutime = [%04d-%02d-%02d %02d:%02d:%02d]\n", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return rc;
}

// ---------------------------------------------------------------- other commands

int cmd_help(int, char**);

int cmd_save(int, char**) {
  if (!console_hooks().save_params) return not_available("parameter save");
  const int rc = console_hooks().save_params();
  out("save param %s\n", rc == 0 ? "ok" : "failed");
  return rc;
}

int cmd_tmpver(int argc, char** argv) {
  ConsoleState& st = console_state();
  auto show = [&] { out("otaloopFlag = [%d],Tmprkversion = [%s]\n", st.ota_loop, st.tmp_version.c_str()); };
  if (is(argv[1], "-h")) {
    out("usage: tmpver <version> <loop 0..1>\n");
    return 0;
  }
  if (argc < 2 || is(argv[1], "-v")) {
    show();
    return 0;
  }
  // The version goes into the device service's log-in message.
  if (!safe_argument(argv[1])) {
    out("the %s param is not a version text\n", ordinal(1));
    return -1;
  }
  const auto loop = arg_in(argv, 2, 0, 1);
  if (!loop) return -1;
  st.tmp_version.assign(argv[1], strnlen(argv[1], 31));
  st.ota_loop = *loop;
  show();
  return 0;
}

int cmd_sig(int argc, char** argv) {
  const ConsoleHooks& h = console_hooks();
  if (is(argv[1], "-h")) {
    out("usage: sig <3g 0..31|4g 0..127>\n");
    return 0;
  }
  if (argc < 2 || is(argv[1], "-v")) {
    out("Net = [%dG],Signnal = [%d]\n", h.net_generation ? h.net_generation() : 0, h.net_signal ? h.net_signal() : 0);
    return 0;
  }
  int generation = 0;
  std::optional<int> value;
  if (std::strcmp(argv[1], "3g") == 0) {
    generation = 3;
    value = arg_in(argv, 2, 0, 31);
  } else if (std::strcmp(argv[1], "4g") == 0) {
    generation = 4;
    value = arg_in(argv, 2, 0, 127);
  } else {
    out("the %s param is out of range [3g,4g]!!!\n", ordinal(1));
    return -1;
  }
  if (!value) return -1;
  if (!h.signal_level) return not_available("signal level");
  int level = 0;
  h.signal_level(generation, *value, &level);
  RK_FILE_LOGI("signalLevel = %d\n", level);
  out("signalLevel = %d\n", level);
  const int colour = level == 4 ? kLedGreen : level == 3 ? kLedYellow : kLedRed;
  if (h.led) h.led(kLedHoldOn, kLedGroupSignal, colour);
  return 0;
}

int cmd_ver(int, char**) {
  const std::string v = console_hooks().version ? console_hooks().version() : std::string("unknown");
  out("ver = [%s]\n", v.c_str());
  return 0;
}

int cmd_usbnet(int, char**) {
  RK_FILE_LOGI("usbnet sem post.\n");
  if (!console_hooks().usbnet_post) return not_available("USB network signal");
  console_hooks().usbnet_post();
  return 0;
}

// ---------------------------------------------------------------- check

void show_stat(const char* name, const char* label = nullptr) {
  const rk::param::Layout& layout = rk::param::layout_for(rk::Edition::http, rk::param::BlockKind::stats);
  const rk::param::Field* f = rk::param::find_field(layout, name);
  if (f == nullptr) return;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&S());
  // Secrets (passwords, token) are shown masked.
  const std::string text = rk::param::field_text(*f, std::span<const uint8_t>(bytes, sizeof(RkHttpStatistics)), true);
  out("->%s : %s\n", label ? label : name, text.c_str());
}

int cmd_check(int, char**) {
  const RkHttpCustomerParam& p = P();
  const RkHttpStatistics& s = S();
  const ConsoleHooks& h = console_hooks();
  out("->SIM mode : %s\n", s.SimAutoType == 1 ? "Manual" : "Auto");
  show_stat("ApnGPRS");
  show_stat("ApnUsername");
  show_stat("ApnPassword");
  out("->CamMode : %s\n", app_debug_cammode_getstring(p.CamMode));
  out("->ImgSize : %s\n", app_debug_imageSize_getstring(p.ImgSize));
  out("->VideoSize : %s\n", app_debug_videosize_getstring(p.VideoSize));
  out("->VideoLenth : %d\n", p.VideoLenth);
  out("->Multishot : %d\n", p.Multishot);
  out("->FlashLed : %d\n", p.FlashLed);
  out("->NightMode : %d\n", p.NightMode);
  out("->PirSwitch : %d\n", p.PirSwitch);
  out("->PirSensitivity : %d\n", p.PirSensitivity);
  out("->DigitPirSensitivity : %d\n", p.DigitPirLevel);
  out("->PirDelay : %d,%02d:%02d:%02d\n", p.PirDelaySwitch, p.PirDelayTime.Hour, p.PirDelayTime.Min, p.PirDelayTime.Sec);
  out("->Timelapse : %d,%02d:%02d:%02d\n", p.TimelapseSwitch, p.TimelapseTime.Hour, p.TimelapseTime.Min, p.TimelapseTime.Sec);
  out("->WorkTime1 : %d,%02d:%02d-%02d:%02d\n", p.WorkTime1Switch, p.WorkTime1Start.Hour, p.WorkTime1Start.Min,
      p.WorkTime1Stop.Hour, p.WorkTime1Stop.Min);
  out("->WorkTime2 : %d,%02d:%02d-%02d:%02d\n", p.WorkTime2Switch, p.WorkTime2Start.Hour, p.WorkTime2Start.Min,
      p.WorkTime2Stop.Hour, p.WorkTime2Stop.Min);
  out("->DailyReport : %d,%02d:%02d\n", p.DailyReportSwitch, p.DailyReportInterval.Hour, p.DailyReportInterval.Min);
  out("->GprsMode : %s\n", param_cfg_getremotectrlstring(p.GprsMode));
  out("->SendMaxNum : %d\n", p.SendMaxNum);
  out("->BatteryType : %s\n", app_debug_batterytype_getstring(p.BatteryType));
  out("->StampSwitch : %d\n", p.StampSwitch);
  out("->SdLoop : %d\n", p.SdLoop);
  out("->DateStyle : %d\n", p.DateStyle);
  out("->DebugMode : %d\n", p.DebugMode);
  rk::platform::CivilTime t;
  if (h.mcu_clock_get && h.mcu_clock_get(&t) == 0) {
    out("->MCU time : %04d-%02d-%02d %02d:%02d:%02d\n", t.year, t.month, t.day, t.hour, t.minute, t.second);
  } else {
    out("->MCU time : unknown\n");
  }
  out("->TimeZone : %d,%d\n", p.TimeZoneswitch, p.TimeZone);
  out("->GPSFlag : %d\n", p.GPSFlag);
  out("->GPSalarm : %d\n", p.GPSalarm);
  out("->OperatorCode : %s\n", h.operator_code ? h.operator_code().c_str() : "");
  show_stat("ServiceProvider");
  out("->MMS : %s\n", s.MmsSettings[0] != 0 ? "set" : "not set");
  show_stat("WebIP");
  show_stat("IMEI");
  show_stat("SimID");
  show_stat("ModuleVersion");
  show_stat("ModuleSubversion");
  show_stat("GpsInfo");
  show_stat("Latitude");
  show_stat("Longitude");
  show_stat("BindAccount");
  show_stat("Token");
  show_stat("AliveIp");
  show_stat("Uuid");
  return 0;
}

// ---------------------------------------------------------------- bench tests

// A plain file name in "/mnt/mmc": no folders, no way out of it, nothing a tool could take
// for an option.
bool plain_card_name(const char* name) {
  const std::string_view n(name);
  return !n.empty() && n.size() <= kTokenMax && safe_argument(n) && n.find('/') == std::string_view::npos &&
         n.find("..") == std::string_view::npos && n.front() != '-';
}

int bench_unzip(const char* name) {
  if (!plain_card_name(name)) {
    out("the %s param is not a plain file name\n", ordinal(2));
    return -1;
  }
  const std::string archive = std::string("/mnt/mmc/") + name;
  out("tmp = [%s]\n", archive.c_str());
  const std::vector<std::string> argv{"unzip", "-o", rk::platform::board_path(archive), "-d", rk::platform::board_path("/mnt/mmc/")};
  out("cmd = [%s]\n", rk::platform::command_line_for_log(argv).c_str());
  const rk::platform::RunResult r = rk::platform::run_program(argv, rk::platform::RunOptions::within(std::chrono::seconds(120)));
  if (!r.started) {
    out("Fail to popen\n");
    return -1;
  }
  return r.ok() ? 0 : -1;
}

int bench_url_split() {
  static constexpr const char* kSampleUrl = "http://ota.example.com/firmware/v2/trailcam-http.bin";
  char host[128] = {}, path[256] = {}, below[256] = {};
  std::sscanf(kSampleUrl, "%*[^/]//%127[^/]", host);
  std::sscanf(kSampleUrl, "%*[^/]//%*[^/]/%255s", path);
  std::sscanf(path, "%*[^/]/%*[^/]/%255s", below);
  RK_FILE_LOGI("[%s],[%s],[%s]\n", host, path, below);
  out("[%s],[%s],[%s]\n", host, path, below);
  return 0;
}

int cmd_bench(int argc, char** argv) {
  if (argc < 2 || is(argv[1], "-h") || is(argv[1], "-v")) {
    out("usage: cmd <0..19> [archive name for 7]\n");
    return 0;
  }
  const auto n = arg_in(argv, 1, 0, 19, 20);
  if (!n) return -1;
  out("cmd = [%d]\n", *n);
  const ConsoleHooks& h = console_hooks();
  switch (*n) {
    case 1: return h.post_app ? h.post_app(kCmdSd, kSdFull) : not_available("application queue");
    case 2: return h.show_registration_result ? h.show_registration_result(0x505) : not_available("registration LEDs");
    case 3: return h.other_sim_apn ? h.other_sim_apn() : not_available("other-SIM APN set-up");
    case 4: return bench_url_split();
    case 5: return h.delete_oldest_media ? h.delete_oldest_media() : not_available("oldest media clean-up");
    case 6: {
      static const std::vector<std::string> kSample{"GHRE0001.JPG", "GHRE0002.JPG", "GHRE0003.MP4"};
      return h.subscription_check ? h.subscription_check(kSample) : not_available("subscription check");
    }
    case 7: return bench_unzip(argv[2]);
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13: {
      if (!h.ota_bench) return not_available("OTA bench test");
      const int rc = h.ota_bench(*n);
      // Applying an update ends with the watchdog off and a power-off of type 5.
      if (*n == 8 && rc == 0 && h.post_app) {
        if (h.mcu_write) h.mcu_write(17, 3);
        rk::platform::clock().sleep_ms(2000);
        h.post_app(kCmdPoweroff, 5);
      }
      return rc;
    }
    default: return 0;
  }
}

// ---------------------------------------------------------------- the table

constexpr char kCammode[] = "cammode", kImageSize[] = "imageSize", kFlashled[] = "flashled", kMultishot[] = "multishot",
               kVideosize[] = "videosize", kVideolen[] = "videolen", kNightmode[] = "nightmode", kMaxNum[] = "maxNum",
               kGps[] = "gps", kBatterytype[] = "batterytype", kStamp[] = "stamp", kSdcycle[] = "sdcycle",
               kDatestyle[] = "datestyle", kDebug[] = "debug", kCleartime[] = "cleartime", kDptest[] = "dptest",
               kQlogswitch[] = "qlogswitch";

const RkDebugCmd kTable[] = {
    {kCammode, setting_cmd<kCammode>},
    {kImageSize, setting_cmd<kImageSize>},
    {kFlashled, setting_cmd<kFlashled>},
    {kMultishot, setting_cmd<kMultishot>},
    {kVideosize, setting_cmd<kVideosize>},
    {kVideolen, setting_cmd<kVideolen>},
    {kNightmode, setting_cmd<kNightmode>},
    {"pirdig", cmd_pirdig},
    {"pirdelay", cmd_pirdelay},
    {"timelapse", cmd_timelapse},
    {"worktime", cmd_worktime},
    {kMaxNum, setting_cmd<kMaxNum>},
    {"dailyreport", cmd_dailyreport},
    {kGps, setting_cmd<kGps>},
    {kBatterytype, setting_cmd<kBatterytype>},
    {kStamp, setting_cmd<kStamp>},
    {kSdcycle, setting_cmd<kSdcycle>},
    {kDatestyle, setting_cmd<kDatestyle>},
    {"mcuw", cmd_mcuw},
    {"mcur", cmd_mcur},
    {kDebug, setting_cmd<kDebug>},
    {"help", cmd_help},
    {"save", cmd_save},
    {kCleartime, setting_cmd<kCleartime>},
    {kDptest, setting_cmd<kDptest>},
    {"tmpver", cmd_tmpver},
    {"sig", cmd_sig},
    {"ver", cmd_ver},
    {"USBNet", cmd_usbnet},
    {"check", cmd_check},
    {"cmd", cmd_bench},
    {kQlogswitch, setting_cmd<kQlogswitch>},
    {"mcutime", cmd_mcutime},
};
constexpr int kTableSize = static_cast<int>(std::size(kTable));
static_assert(kTableSize == 33);

int cmd_help(int, char**) {
  for (const RkDebugCmd& c : kTable) out("%s\n", c.word);
  out("---------------\n");
  out("debug cmd count = %d\n", kTableSize);
  return 0;
}

}  // namespace
}  // namespace rk::http::debug

const RkDebugCmd* app_debug_table() { return rk::http::debug::kTable; }
int app_debug_table_size() { return rk::http::debug::kTableSize; }
