/*
 * Carries out the "rkcmd" console commands that read and change the camera's parameters.
 * rk_cmd_line_process drops the leading word and looks for the next one in two tables: one-value
 * commands, which share a single check-and-store path, and special commands, which bring their own
 * function. Most setters write straight into the shared parameter structure reached through P(),
 * and the save command is the one that calls rk_save_para. Work on the clock, modem, MCU and
 * upgrades goes out through the clock object and the recorder hooks. Results are printed, so the
 * return value is 0 whatever happened.
 */
#include "rk_cmd_table.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "rk_capture.h"
#include "rk_clock.h"
#include "rk_debug_password.h"
#include "rk_log.h"
#include "rk_param.h"
#include "rk_recorder_hooks.h"
#include "rk_settings.h"

namespace {

using rk::recorder::call_hook;
using rk::recorder::call_hook_void;
using rk::recorder::hooks;

// The format attribute makes the compiler check each call's arguments against its format string,
// which a plain variadic function would not get.
void out(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void out(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vprintf(fmt, ap);
  va_end(ap);
  // Flushed on every call so the text appears at once even when stdout is a pipe or file, where
  // the C library buffers whole blocks.
  std::fflush(stdout);
}

// Prints a success text of the table with its value. The formats are this file's own
// constants, never text from outside.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void out_value(const char* fmt, int v, bool logged) {
  char text[160];
  // Text longer than 159 characters is cut, not overrun. The format must hold exactly one int
  // conversion, because v is the only argument supplied.
  std::snprintf(text, sizeof text, fmt, v);
  if (logged) {
    RK_LOGI("%s", text);
  } else {
    out("%s", text);
  }
}
#pragma GCC diagnostic pop

// A text of the table, then a line end when it has none of its own.
void line(const char* text) {
  // The length test guards text[n - 1]: an empty text prints just a line end. The text goes
  // through "%s", so a percent sign in it is printed as it stands.
  const size_t n = std::strlen(text);
  out("%s%s", text, (n > 0 && text[n - 1] == '\n') ? "" : "\n");
}

// Decimal integer; nullopt for anything else (the value then fails its range check).
std::optional<int> number(const char* s) {
  if (s == nullptr || *s == '\0') return std::nullopt;
  // strtol reports overflow only through errno and never clears it, so an old error would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(s, &end, 10);
  // *end must be the terminator, so "12x" is refused instead of being read as 12. The INT limits
  // matter where long is wider than int: 3000000000 converts without error there but would not
  // survive the cast. Base 10 means "010" is ten.
  if (errno != 0 || *end != '\0' || v < INT_MIN || v > INT_MAX) return std::nullopt;
  return static_cast<int>(v);
}

// Both bounds are inclusive. An empty optional gives false before it is dereferenced, so callers
// may use *v once this has returned true.
bool in_range(const std::optional<int>& v, int lo, int hi) { return v && *v >= lo && *v <= hi; }

// Fetched anew on each use, so the static tables below hold no pointer to the parameters.
RkCustomerParam& P() { return *rk_get_rokan_param(); }

// ---- one-value commands, as a table ------------------------------------------------------

struct ValueCommand {
  // Compared with strcmp, so the match is exact and case-sensitive.
  const char* word;
  const char* help;
  const char* usage;
  // Printed through line(), which adds a line end when the text lacks one.
  const char* error;
  // A format for out_value: it needs one %d for the value, and its own line end, since out_value
  // adds none.
  const char* success;
  // Inclusive limits. The store functions cast to uint8_t, so hi must not exceed 255 for an entry
  // that stores; the largest now is 250, for zoom.
  int lo, hi;
  std::function<bool(int)> accept;  // extra check beyond lo..hi (may be empty)
  // Called only after the range and accept checks have passed, so it does no checking of its own.
  std::function<void(int)> store;   // empty: validated and printed only
  bool logged;                      // success text to the log instead of the console
};

// Built on the first call and kept for the life of the program. A new one-value command needs only
// a row here: lookup, checks, usage and the help screen all work from the table.
const std::vector<ValueCommand>& value_commands() {
  static const std::vector<ValueCommand> table = {
      {"cammode", "camera mode 0 picture, 1 video, 2 picture+video", "usage: rkcmd cammode <value> ",
       "[ERROR]cammode value:0 ~ 2 ", "cammode value:%d \n", 0, 2, {}, [](int v) { P().CamMode = static_cast<uint8_t>(v); }, false},
      {"imgsize", "picture size 0..5", "usage: rkcmd imgsize <value> ", "[ERROR]imgsize value:0 ~ 5 ",
       "imgsize value:%d \n", 0, 5, {}, [](int v) { P().ImgSize = static_cast<uint8_t>(v); }, false},
      // The field holds 0 1080P, 1 720P, 2 WVGA: nothing above 2.
      {"videosize", "video size 0 1080P, 1 720P, 2 WVGA", "usage: rkcmd videosize <value> ",
       "[ERROR]videosize value:0 ~ 2 ", "videosize value:%d \n", 0, 2, {}, [](int v) { P().VideoSize = static_cast<uint8_t>(v); }, false},
      // The field holds 0 15 fps, 1 30 fps: nothing above 1.
      {"videofps", "video frame rate 0 15 fps, 1 30 fps", "usage: rkcmd videofps <value> ",
       "[ERROR]videofps value:0 ~ 4 ", "videofps value:%d \n", 0, 1, {}, [](int v) { P().VideoFps = static_cast<uint8_t>(v); }, false},
      {"videolen", "video length in seconds", "usage: rkcmd videolen <value> ", "[ERROR]videolen value:5 ~ 20 ",
       "videolen value:%d \n", 5, 20, {}, [](int v) { P().VideoLenth = static_cast<uint8_t>(v); }, false},
      {"flashled", "IR flash power", "usage: rkcmd flashled <value> ", "[ERROR]flashled value:0/1 ",
       "flashled value:%d \n", 0, 1, {}, [](int v) { P().FlashLed = static_cast<uint8_t>(v); }, false},
      {"nightmode", "night mode", "usage: rkcmd nightmode <value> ", "[ERROR]nightmode value:0/1/2 ",
       "nightmode value:%d \n", 0, 2, {}, [](int v) { P().NightMode = static_cast<uint8_t>(v); }, false},
      {"multishot", "pictures per trigger", "usage: rkcmd multishot <value> ", "[ERROR]multishot value:1 ~ 5 ",
       "multishot value:%d \n", 1, 5, {}, [](int v) { P().Multishot = static_cast<uint8_t>(v); }, false},
      {"multishotinterval", "seconds between burst pictures", "usage: rkcmd multishotinterval <value> ",
       "[ERROR]multishotinterval value:0/1/2/3S ", "multishotinterval value:%d \n", 0, 3, {},
       [](int v) { P().MultishotInterval = static_cast<uint8_t>(v); }, false},
      {"pirsw", "PIR switch", "usage: rkcmd pirsw <value> ", "[ERROR]pirsw value:0/1 ", "pirsw value:%d \n", 0, 1, {},
       [](int v) { P().PirSwitch = static_cast<uint8_t>(v); }, false},
      {"pirsen", "PIR sensitivity (0 switches the PIR off)", "usage: rkcmd pirsen <value> ",
       "[ERROR]pirsen value:0 ~ 9 ", "pirsen value:%d \n", 0, 9, {},
       [](int v) {
         // Sensitivity and switch are kept in step: 0 stores sensitivity 0 and turns the switch
         // off, while 1 to 9 also turn it on, even if pirsw had set it to 0 before.
         P().PirSensitivity = static_cast<uint8_t>(v);
         P().PirSwitch = v != 0 ? 1 : 0;
       },
       false},
      {"datestyle", "date style", "usage: rkcmd datestyle <value> ", "[ERROR]datestyle value: 0/1/2 ",
       "datestyle:%d \n", 0, 2, {}, [](int v) { P().DateStyle = static_cast<uint8_t>(v); }, false},
      {"battype", "battery type", "usage: rkcmd battype <value> ", "[ERROR]battype value:0/1 ", "battype value:%d \n",
       0, 1, {}, [](int v) { P().BatteryType = static_cast<uint8_t>(v); }, false},
      {"sdloop", "overwrite the oldest files when full", "usage: rkcmd sdLoop <value> ", "[ERROR]sdLoop value: 0/1 ",
       "sdLoop:%d \n", 0, 1, {}, [](int v) { P().SdLoop = static_cast<uint8_t>(v); }, false},
      {"stampsw", "time stamp on pictures", "usage: rkcmd stampsw <value> ", "[ERROR]stampsw value:0/1 ",
       "stampsw value:%d \n", 0, 1, {}, [](int v) { P().StampSwitch = static_cast<uint8_t>(v); }, false},
      {"zoom", "zoom in tenths", "usage: rkcmd zoom <value> ", "[ERROR]zoom value:1 ~ 250 ", "zoom:%d \n", 1, 250, {},
       [](int v) { P().Zoom = static_cast<uint8_t>(v); }, false},
      {"slowmotion", "slow motion factor (checked only)", "usage: rkcmd slowmotion <value> ",
       "[ERROR]slowmotion value:1/2/4/6/8 ", "slowmotion:%d \n", 1, 8,
       [](int v) { return v == 1 || v == 2 || v == 4 || v == 6 || v == 8; }, {}, false},
      {"audiovolume", "audio volume (checked only)", "usage: rkcmd audio <value> ", "[ERROR]audio value:0 ~ 100 ",
       "audio volume:%d \n", 0, 100, {}, {}, false},
      {"statuslight", "status light (checked only)", "usage: rkcmd ledstatus <value> ", "[ERROR]ledstatus value:0/1 ",
       "ledstatus value:%d \n", 0, 1, {}, {}, false},
      {"nightvision", "night vision light (checked only)", "usage: rkcmd lednight <value> ",
       "[ERROR]lednight value:0/1 ", "lednight value:%d \n", 0, 1, {}, {}, false},
      {"gprssw", "cellular switch", "usage: rkcmd gprssw <value> ", "[ERROR]gprssw value:0/1 ", "gprssw value:%d \n",
       0, 1, {}, [](int v) { P().GprsFlag = static_cast<uint8_t>(v); }, false},
      {"remotecontrol", "remote control 0 daily, 1 instant, 2 hybrid", "usage: rkcmd remotecontrol <value> ",
       "[ERROR]remotecontrol value:0/1/2 ", "remotecontrol value:%d \n", 0, 2, {},
       [](int v) { P().RemoteControl = static_cast<uint8_t>(v); }, false},
      {"sendmax", "sends per day (0 unlimited)", "usage: rkcmd sendmaxnum <value> ", "[ERROR]sendmaxnum value:0 ~ 50 ",
       "sendmaxnum value:%d \n", 0, 50, {}, [](int v) { P().SendMaxNum = static_cast<uint8_t>(v); }, false},
      {"videooptions", "what a video sends", "usage: rkcmd videooptions <value> ", "[ERROR]videooptions value:0 ~ 2 ",
       "videooptions value:%d \n", 0, 2, {}, [](int v) { P().VideoOptions = static_cast<uint8_t>(v); }, false},
      {"verizonpriority", "operator resource priority", "usage: rkcmd verizonpriority <value> ",
       "[ERROR]VerizonPriority value:0 ~ 1 \n", "VerizonPriority value:%d \n", 0, 1, {},
       [](int v) { P().VerizonPriority = static_cast<uint8_t>(v); }, true},
      {"uploadswitch", "upload 0 off, 1 pictures, 2 videos, 3 all", "usage: rkcmd uploadswitch <value> ",
       "[ERROR]UploadSwitch value:0 ~ 3 \n", "UploadSwitch value:%d \n", 0, 3, {},
       [](int v) { P().UploadSwitch = static_cast<uint8_t>(v); }, true},
      {"sendmode", "send 0 at once, 1 hourly, 2 every 4 hours", "usage: rkcmd sendmode <value> ",
       "[ERROR]sendmode value:0 ~ 1 ", "sendmode value:%d \n", 0, 2, {}, [](int v) { P().SendMode = static_cast<uint8_t>(v); }, false},
      {"redailyreport", "retry the daily report", "usage: rkcmd redailyreport <value>      ", "[ERROR]value: 0~1 ",
       "DailyReportAgain:%d \n", 0, 1, {}, [](int v) { rk_get_rokan_statistics()->DailyReportAgain = static_cast<uint8_t>(v); }, false},
      {"picupondailyreport", "take a picture at the daily report", "usage: rkcmd PicUponDailyReport <value>      ",
       "[ERROR]value: 0~1 ", "PicUponDailyReport:%d \n", 0, 1, {},
       [](int v) { P().PicUponDailyReport = static_cast<uint8_t>(v); }, false},
      {"dailyreportdebugmins", "daily report debug minutes", "usage: rkcmd dailyreportdebugsw <value> ",
       "[ERROR]daily report debug switch value:0-59 ", "daily report debug switch value:%d \n", 0, 59, {},
       [](int v) { P().DailyReportDebugMins = static_cast<uint8_t>(v); }, false},
      {"autooffsw", "auto power-off in set-up mode", "usage: rkcmd AutoOffSwitch <value> ",
       "[ERROR]AutoOffSwitch value: 0/1 ", "AutoOffSwitch:%d \n", 0, 1, {},
       [](int v) { P().AutoOffSwitch = static_cast<uint8_t>(v); }, false},
      {"endebugmodeset", "debug mode setting (checked only)", "usage: rkcmd endebugmodeset <value> ",
       "[ERROR]EnableDebugModeSet value:0/1 ", "EnableDebugModeSet value:%d \n", 0, 1, {}, {}, false},
  };
  return table;
}

// The range line is built from the same lo and hi that the check uses, so the usage follows any
// change to the table.
void usage_value(const char* first, int lo, int hi) {
  line(first);
  out("    value: %d ~ %d\n", lo, hi);
}

void run_value(const ValueCommand& c, unsigned argc, char** argv) {
  // argc counts the command word itself, so 2 means the word and one value. Here and in the
  // commands below, a wrong count prints the usage and changes nothing.
  if (argc != 2) {
    usage_value(c.usage, c.lo, c.hi);
    return;
  }
  const auto v = number(argv[1]);
  // The order matters: *v may be read only after in_range has shown that a number is present.
  // accept then refuses gaps within the range, so slowmotion 3 passes 1 to 8 but fails here, while
  // 4 passes both.
  if (!in_range(v, c.lo, c.hi) || (c.accept && !c.accept(*v))) {
    line(c.error);
    return;
  }
  // Calling an empty std::function throws, so checked-only commands skip the store and still print
  // their success text.
  if (c.store) c.store(*v);
  out_value(c.success, *v, c.logged);
}

// ---- commands with several values ----------------------------------------------------------

// Checks one value; prints the error and returns false when it is out of range.
bool check(const char* arg, int lo, int hi, const char* error, int* v) {
  // On failure *v keeps its old value and the error is already printed, so callers only have to
  // return.
  const auto n = number(arg);
  if (!in_range(n, lo, hi)) {
    line(error);
    return false;
  }
  *v = *n;
  return true;
}

// Shared by pirdelay and timelapse. The caller passes references to the switch and time fields, so
// values land directly in the parameter structure.
void switch_and_time(unsigned argc, char** argv, const char* usage, uint8_t& sw, RkParamTime& t) {
  if (argc != 5) {
    line(usage);
    out("    sw: 0/1  hh: 0~24  mm: 0~59  ss: 0~59\n");
    return;
  }
  int v = 0;
  if (!check(argv[1], 0, 1, "[ERROR]switch value: 0/1 ", &v)) return;
  // Each value is stored and echoed before the next one is checked. With "1 2 75 0" the switch
  // becomes 1 and the hour 2, then 75 fails and the old minute and second stay. The echoed lines
  // show how far it got.
  sw = static_cast<uint8_t>(v);
  out("switch:%d \n", v);
  if (!check(argv[2], 0, 24, "[ERROR]hour value: 0~24 ", &v)) return;
  t.Hour = static_cast<uint8_t>(v);
  out("hour:%d \n", v);
  if (!check(argv[3], 0, 59, "[ERROR]minute value: 0~59 ", &v)) return;
  t.Min = static_cast<uint8_t>(v);
  out("minute:%d \n", v);
  if (!check(argv[4], 0, 59, "[ERROR]second value: 0~59 ", &v)) return;
  t.Sec = static_cast<uint8_t>(v);
  out("second:%d \n", v);
}

// Differs from timelapse only in the usage text and in the two fields handed over.
void cmd_pirdelay(unsigned argc, char** argv) {
  switch_and_time(argc, argv, "usage: rkcmd pirdelay <sw> <hh> <mm> <ss>       ", P().PirDelaySwitch, P().PirDelayTime);
}

void cmd_timelapse(unsigned argc, char** argv) {
  switch_and_time(argc, argv, "usage: rkcmd timelpase <sw> <hh> <mm> <ss>       ", P().TimelapseSwitch, P().TimelapseTime);
}

void cmd_worktime(unsigned argc, char** argv) {
  constexpr int kWorkTimes = 2;
  if (argc != 7) {
    line("usage: rkcmd worktime <num> <sw> <hh> <mm> <hh> <mm>  ");
    out("    num: 1~%d  sw: 0/1  hh: 0~24  mm: 0~59\n", kWorkTimes);
    return;
  }
  const auto num = number(argv[1]);
  // The window number is settled before the references below are bound, because anything other
  // than 1 would select window 2.
  if (!in_range(num, 1, kWorkTimes)) {
    out("[ERROR]worktime num: 1~%d \n", kWorkTimes);
    return;
  }
  const int n = *num;
  // These references pick the fields of one window, so the rest of the function is the same for
  // both. With num 2, argv[3] to argv[6] fill WorkTime2Start and WorkTime2Stop, hour then minute.
  uint8_t& sw = n == 1 ? P().WorkTime1Switch : P().WorkTime2Switch;
  RkParamTime& start = n == 1 ? P().WorkTime1Start : P().WorkTime2Start;
  RkParamTime& stop = n == 1 ? P().WorkTime1Stop : P().WorkTime2Stop;
  const auto s = number(argv[2]);
  if (!in_range(s, 0, 1)) {
    out("[ERROR]worktime %d value: 0/1 \n", n);
    return;
  }
  // Stored before the times are checked, so a bad time further on leaves the new switch value and
  // any earlier times in place.
  sw = static_cast<uint8_t>(*s);
  out("WorkTime%dSwitch:%d \n", n, *s);
  int v = 0;
  if (!check(argv[3], 0, 24, "[ERROR]hour value: 0~24 ", &v)) return;
  start.Hour = static_cast<uint8_t>(v);
  out("hour:%d \n", v);
  if (!check(argv[4], 0, 59, "[ERROR]minute value: 0~59 ", &v)) return;
  start.Min = static_cast<uint8_t>(v);
  out("minute:%d \n", v);
  if (!check(argv[5], 0, 24, "[ERROR]hour value: 0~24 ", &v)) return;
  stop.Hour = static_cast<uint8_t>(v);
  out("hour:%d \n", v);
  if (!check(argv[6], 0, 59, "[ERROR]minute value: 0~59 ", &v)) return;
  stop.Min = static_cast<uint8_t>(v);
  out("minute:%d \n", v);
}

void cmd_rtcset(unsigned argc, char** argv) {
  if (argc != 7) {
    line("usage: rkcmd rtcset <year> <mon> <day> <hh> <mm> <ss>       ");
    out("    mon: 1~12  day: 1~31  hh: 0~24  mm: 0~59  ss: 0~59\n");
    return;
  }
  // The values are collected in a local, so a bad field returns with the clock untouched, unlike
  // the commands that store field by field.
  rk::platform::CivilTime c;
  const auto year = number(argv[1]);
  if (!in_range(year, 1970, 2099)) {
    out("[ERROR]year value: 1970~2099 \n");
    return;
  }
  c.year = *year;
  if (!check(argv[2], 1, 12, "[ERROR]mon value: 0~24 ", &c.month)) return;
  if (!check(argv[3], 1, 31, "[ERROR]day value: 0~31 ", &c.day)) return;
  if (!check(argv[4], 0, 24, "[ERROR]hour value: 0~24 ", &c.hour)) return;
  if (!check(argv[5], 0, 59, "[ERROR]minute value: 0~59 ", &c.minute)) return;
  if (!check(argv[6], 0, 59, "[ERROR]second value: 0~59 ", &c.second)) return;
  // The fields are converted as UTC with no zone offset added here; the second member, the
  // fraction of a second, is set to 0.
  rk::platform::clock().set_wall_time({rk::platform::from_civil_utc(c), 0});
  // Called after the clock has been set, so the hook runs with the new time already in place.
  call_hook_void(hooks().set_sync_mcu_time, "set_sync_mcu_time", 1);
}

void cmd_camname(unsigned argc, char** argv) {
  constexpr size_t kMax = 12;
  // The name must be a single word. Spaces split words earlier on, so "camname 1 North Gate"
  // arrives with argc 4 and gets the usage text.
  if (argc != 3) {
    line("usage: rkcmd camname <sw> <string> ");
    out("    sw: 0/1  string: 1~%zu characters\n", kMax);
    return;
  }
  int sw = 0;
  if (!check(argv[1], 0, 1, "[ERROR]switch value: 0/1 ", &sw)) return;
  // The switch takes effect before the name is looked at, so a name of the wrong length still
  // leaves the switch changed.
  P().CamName = static_cast<uint8_t>(sw);
  out("Camera Name switch:%d \n", sw);
  const size_t len = std::strlen(argv[2]);
  if (len < 1 || len > kMax) {
    out("[ERROR]CameraName string length limit: 1 ~ %zu \n", kMax);
    return;
  }
  // Clearing the whole field first removes the tail of a longer old name and supplies the
  // terminator, since the copy below takes only the len characters. The field must therefore be
  // larger than kMax.
  std::memset(P().CameraNameStr, 0, sizeof P().CameraNameStr);
  std::memcpy(P().CameraNameStr, argv[2], len);
  out("CameraName: %s \n", P().CameraNameStr);
}

void cmd_setdatetime(unsigned argc, char** argv) {
  if (argc != 2) {
    RK_LOGI("usage: rkcmd setdatetime <+00:00> \n");
    return;
  }
  const std::string_view z = argv[1];
  auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
  // The size test comes first so that the indexing stays inside the view. "-05:30" has the
  // required shape, while "+5:30" is only five characters and is refused.
  if (z.size() != 6 || (z[0] != '+' && z[0] != '-') || !digit(z[1]) || !digit(z[2]) || z[3] != ':' || !digit(z[4]) ||
      !digit(z[5])) {
    line("[ERROR]date_time strlen:6 <+00:00>\n");
    return;
  }
  call_hook(hooks().set_time_zone, "set_time_zone", -1, std::string(z));
}

void cmd_starttime(unsigned argc, char** argv) {
  if (argc != 3) {
    line("usage: rkcmd starttime <hh> <mm>       ");
    out("    hh: 0~24  mm: 0~59\n");
    return;
  }
  int hh = 0, mm = 0;
  if (!check(argv[1], 0, 24, "[ERROR]hour value: 0~24 ", &hh)) return;
  // Slot 0 holds the hour wrapped to 0 to 23 and slot 1 the hour as typed: 24 gives 0 and 24,
  // while 7 gives 7 in both. The print command shows slot 0.
  P().BatchTimeHour[0] = static_cast<uint8_t>(hh % 24);
  P().BatchTimeHour[1] = static_cast<uint8_t>(hh);
  out("hour:%d \n", hh);
  // The hour is already stored at this point, so a bad minute changes the hour alone.
  if (!check(argv[2], 0, 59, "[ERROR]minute value: 0~59 ", &mm)) return;
  P().BatchTimeMinute[0] = static_cast<uint8_t>(mm);
  P().BatchTimeMinute[1] = static_cast<uint8_t>(mm);
  out("minute:%d \n", mm);
}

void copy_text(char* field, size_t size, const std::string& value) {
  // Zeroing the field and copying at most size - 1 bytes keeps it terminated. With size 4, "10021"
  // becomes "100". size must be at least 1, or size - 1 wraps round.
  std::memset(field, 0, size);
  std::memcpy(field, value.data(), std::min(value.size(), size - 1));
}

// The release and the maker's test account come from the provisioning settings; the
// console never shows the password.
void cmd_ftp(unsigned argc, char** argv) {
  // The settings are loaded on each call, before the argument count is checked, because the usage
  // branch also needs the test server name.
  const rk::settings::Settings s = rk::settings::Settings::load_board();
  const auto test_server = s.get("ftp_test_server");
  if (argc != 2) {
    line("usage: rkcmd ftp <value> ");
    // The account in use is not stored as a number. It is worked out by comparing the stored
    // server with the test server, and shows 0 when no test server is set.
    const bool on_test = test_server && *test_server == P().FtpIP;
    out("    current value: %d\n", on_test ? 1 : 0);
    return;
  }
  int v = 0;
  if (!check(argv[1], 0, 1, "[ERROR]ftp value:0 ~ 1 ", &v)) return;
  const auto server = v == 1 ? test_server : s.get(rk::settings::kFtpServer);
  const auto user = s.get(v == 1 ? "ftp_test_user" : rk::settings::kFtpUser);
  const auto password = s.get(v == 1 ? "ftp_test_password" : rk::settings::kFtpPassword);
  // All three settings must be present before anything is copied, so a missing one cannot leave
  // the server of one account with the login of the other.
  if (!server || !user || !password) {
    out("[ERROR]ftp account %d not provisioned\n", v);
    return;
  }
  copy_text(P().FtpIP, sizeof P().FtpIP, *server);
  // Both accounts use port 21, the standard FTP control port; it is not read from the settings.
  copy_text(P().FtpPort, sizeof P().FtpPort, "21");
  copy_text(P().FtpUsername, sizeof P().FtpUsername, *user);
  copy_text(P().FtpPassword, sizeof P().FtpPassword, *password);
  out("ftp value:%d \n", v);
}

void cmd_dailyreport(unsigned argc, char** argv) {
  if (argc != 5) {
    line("usage: rkcmd dailyreport <num> <value> <hh> <mm>       ");
    out("    num: 0~1  value: 0~1  hh: 0~24  mm: 0~59\n");
    return;
  }
  const auto num = number(argv[1]);
  const auto val = number(argv[2]);
  // Both numbers are checked before any field is touched. val is only checked here; it is not
  // stored.
  if (!in_range(num, 0, 1) || !in_range(val, 0, 1)) {
    line("[ERROR]dailyreport num, value: 0~1");
    return;
  }
  int hh = 0, mm = 0;
  if (!check(argv[3], 0, 24, "[ERROR]hour value: 0~24 ", &hh)) return;
  // num 0 selects DailyReportTime1 and num 1 selects DailyReportTime2.
  uint8_t& hour = *num == 0 ? P().DailyReportTime1.Hour : P().DailyReportTime2.Hour;
  uint8_t& minute = *num == 0 ? P().DailyReportTime1.Min : P().DailyReportTime2.Min;
  // Hour 24 is stored as 0, while the echo below still shows the 24 that was typed.
  hour = static_cast<uint8_t>(hh % 24);
  out("hour:%d \n", hh);
  if (!check(argv[4], 0, 59, "[ERROR]minute value: 0~59 ", &mm)) return;
  minute = static_cast<uint8_t>(mm);
  out("minute:%d \n", mm);
}

void print_tty(bool ok, const std::string& reply) {
  // On failure the reply is ignored and a fixed device path is printed.
  if (!ok) {
    out("[ERROR]%s open error\n", "/dev/ttyUSB2");
    return;
  }
  // Printed as a C string, so output stops at the first NUL byte in the reply.
  out("ttyData=%s\n************************\n", reply.c_str());
}

void cmd_4gttyw(unsigned argc, char** argv) {
  if (argc < 2) {
    line("usage: rkcmd 4gttyw <string> ");
    return;
  }
  std::string at = argv[1];
  // Puts the command back together from its words with one space between them: "AT+X" and "1"
  // become "AT+X 1". Runs of spaces in the typed line come out as a single space.
  for (unsigned i = 2; i < argc; ++i) (at += ' ') += argv[i];
  if (at.empty() || at.size() > 255) {
    line("[ERROR]4gttyw AT cmd string length limit: 1 ~ 255 ");
    return;
  }
  std::string reply;
  // The carriage return that ends an AT command is added after the length check, so at most 256
  // bytes are sent.
  const bool ok = call_hook(hooks().at_write_read, "at_write_read", false, at + "\r", &reply);
  // Limits what is printed to the first 1000 bytes; the exchange with the module is already over.
  if (reply.size() > 1000) reply.resize(1000);
  print_tty(ok, reply);
}

void cmd_4gttyr(unsigned argc, char**) {
  // No arguments are taken, so only the command word itself may be present.
  if (argc != 1) {
    line("usage: rkcmd 4gttyr ");
    return;
  }
  std::string reply;
  const bool ok = call_hook(hooks().at_read, "at_read", false, &reply);
  if (reply.size() > 1000) reply.resize(1000);
  print_tty(ok, reply);
}

// One place for the hook call, used for both the register write and the commit write.
int mcu_write(int reg, int value) { return call_hook(hooks().mcu_write, "mcu_write", -1, reg, value); }

// Serves mcuw and mcuwe; commit is true for the second and adds one more register write.
void cmd_mcuw(unsigned argc, char** argv, bool commit) {
  if (argc != 3) {
    line("usage: rkcmd mcuw <reg> <value>");
    out("    reg: 0~100\n");
    return;
  }
  const auto reg = number(argv[1]);
  const auto val = number(argv[2]);
  // Only the register has a range. The value just has to be a decimal integer that fits an int.
  if (!in_range(reg, 0, 100) || !val) {
    line(commit ? "[ERROR]mcuwe register range:0 ~ 100 " : "[ERROR]mcuw register range:0 ~ 100 ");
    return;
  }
  int ret = mcu_write(*reg, *val);
  if (commit) {
    // The commit is a write of 1 to register 84, made after the value itself has been written. The
    // results are OR-ed, so a non-zero result from either write shows up: 0 and -1 print as -1.
    // The commit is sent even if the first write returned non-zero.
    ret |= mcu_write(84, 1);
    out("mcuwe reg:%d  val:%d  ret:%d\n", *reg, *val, ret);
  } else {
    out("mcuw reg:%d  val:%d  ret:%d\n", *reg, *val, ret);
  }
}

void cmd_mcur(unsigned argc, char** argv) {
  if (argc != 2) {
    line("usage: rkcmd mcur <reg> ");
    out("    reg: 0~100\n");
    return;
  }
  const auto reg = number(argv[1]);
  // The range test comes before the hook call, so a missing or bad register number never reaches
  // the MCU.
  if (!in_range(reg, 0, 100)) {
    line("[ERROR]mcur register range:0 ~ 100 ");
    return;
  }
  out("mcur reg:%d  val:%d\n", *reg, call_hook(hooks().mcu_read, "mcu_read", -1, *reg));
}

void cmd_autoofftime(unsigned argc, char** argv) {
  if (argc != 2) {
    line("usage: rkcmd autoofftime <value> ");
    out("    value: 0~180\n");
    return;
  }
  const auto v = number(argv[1]);
  // There is no upper test because large numbers are lowered below: 200 becomes 180 and is echoed
  // as 180. A number too big for an int still gets the error, as number() returns nothing for it.
  if (!v || *v < 0) {
    line("[ERROR]autoofftime value: 0~180 ");
    return;
  }
  // The counter powers off at 180: a larger value would keep the camera awake for good.
  const int count = std::min(*v, 180);
  call_hook_void(hooks().set_auto_poweroff_count, "set_auto_poweroff_count", count);
  out("autoofftime:%d \n", count);
}

// debugmode, qlogsw, loglevel: the password first, then the value.
void cmd_protected(unsigned argc, char** argv, const char* usage, const char* error, const char* success, int hi,
                   const std::function<void(int)>& store) {
  // Three words: the command, the value in argv[1] and the password in argv[2].
  if (argc != 3) {
    line(usage);
    return;
  }
  const auto password = rk::recorder::device_debug_password();
  // With no device password available the command is refused outright, before any comparison.
  if (!password) {
    line("[ERROR] unknow");
    return;
  }
  if (!rk::recorder::debug_password_matches(argv[2], *password)) {
    // Slows down repeated attempts. The pause is on the calling thread, so commands waiting in the
    // pipe are held up for that second too.
    rk::platform::clock().sleep_ms(1000);
    RK_LOGI("[ERROR]Validation failed\n");
    return;
  }
  const auto v = number(argv[1]);
  // Checked only after the password has matched, so the allowed range is not shown to someone
  // without it.
  if (!in_range(v, 0, hi)) {
    line(error);
    return;
  }
  store(*v);
  out_value(success, *v, false);
}

void cmd_logmod(unsigned argc, char** argv) {
  // The position in this list is the index used for both LogModSwitch and the logger, so
  // reordering it would redirect the switches. "4g" is index 4.
  static constexpr const char* kMods[] = {"other", "sys", "iq", "cam", "4g", "gps", "wifi", "net", "p2p", "mqtt"};
  if (argc != 3) {
    line("usage: rkcmd logmod <mod> <value> ");
    out("    mod: other sys iq cam 4g gps wifi net p2p mqtt  value: 0/1\n");
    return;
  }
  int index = -1;
  // The count must follow the length of kMods. The names are all different, so at most one can
  // match and running on after a match does no harm.
  for (int i = 0; i < 10; ++i) {
    if (std::strcmp(argv[1], kMods[i]) == 0) index = i;
  }
  if (index < 0) {
    out("[ERROR]log mod [%s] unknow\n", argv[1]);
    return;
  }
  const auto v = number(argv[2]);
  if (!in_range(v, 0, 1)) {
    out("[ERROR]log mod %s value:0/1 \n", kMods[index]);
    return;
  }
  // Set in two places: the parameter structure, which save can then keep, and the running logger
  // through the call below.
  P().LogModSwitch[index] = static_cast<uint8_t>(*v);
  rk_log_mod_switch_set(index, *v);
  out("log mod %s value:%d \n", kMods[index], *v);
}

void cmd_print(unsigned, char**) {
  const RkCustomerParam& p = P();
  // The pairs hold int, so byte-sized fields print as numbers and one loop with one format handles
  // them all. A new parameter is shown only once it is added to this list.
  const std::pair<const char*, int> values[] = {
      {"CamMode", p.CamMode},
      {"ImgSize", p.ImgSize},
      {"VideoSize", p.VideoSize},
      {"VideoFps", p.VideoFps},
      {"VideoLenth", p.VideoLenth},
      {"FlashLed", p.FlashLed},
      {"NightMode", p.NightMode},
      {"Multishot", p.Multishot},
      {"MultishotInterval", p.MultishotInterval},
      {"PirSwitch", p.PirSwitch},
      {"PirSensitivity", p.PirSensitivity},
      {"TimelapseSwitch", p.TimelapseSwitch},
      {"TimelapseTime.Hour", p.TimelapseTime.Hour},
      {"TimelapseTime.Min", p.TimelapseTime.Min},
      {"TimelapseTime.Sec", p.TimelapseTime.Sec},
      {"PirDelaySwitch", p.PirDelaySwitch},
      {"PirDelayTime.Hour", p.PirDelayTime.Hour},
      {"PirDelayTime.Min", p.PirDelayTime.Min},
      {"PirDelayTime.Sec", p.PirDelayTime.Sec},
      {"BatteryType", p.BatteryType},
      {"GpsSwitch", p.GpsSwitch},
      {"SdLoop", p.SdLoop},
      {"StampSwitch", p.StampSwitch},
      {"Zoom", p.Zoom},
      {"DailyReportDebugMins", p.DailyReportDebugMins},
      {"SendMaxNum", p.SendMaxNum},
      {"VideoOptions", p.VideoOptions},
      {"RemoteControl", p.RemoteControl},
      {"VerizonPriority", p.VerizonPriority},
      {"SendMode", p.SendMode},
      {"CamName", p.CamName},
  };
  for (const auto& [name, value] : values) out("pRkParam->%s=%d\n", name, value);
  // The precision limits the output to the field's own size, so a name that fills it without a
  // terminator is still printed correctly.
  out("pRkParam->%s=%.*s\n", "CameraNameStr", static_cast<int>(strnlen(p.CameraNameStr, sizeof p.CameraNameStr)),
      p.CameraNameStr);
  // A second list, so that these values come after the camera name in the output.
  const std::pair<const char*, int> tail[] = {{"WorkTime1Switch", p.WorkTime1Switch},
                                              {"WorkTime2Switch", p.WorkTime2Switch},
                                              {"BatchTimeHour[0]", p.BatchTimeHour[0]},
                                              {"BatchTimeMinute[0]", p.BatchTimeMinute[0]}};
  for (const auto& [name, value] : tail) out("pRkParam->%s=%d\n", name, value);
}

void cmd_hdadd(unsigned argc, char** argv) {
  // argv[1] and argv[2] are read only when argc is 3. Otherwise type is empty and len is 0, and
  // the single test below covers every kind of bad input with the same usage text.
  const auto type = argc == 3 ? number(argv[2]) : std::nullopt;
  const size_t len = argc == 3 ? std::strlen(argv[1]) : 0;
  if (argc != 3 || !in_range(type, 0, 1) || len == 0 || len > 12) {
    line("usage: rkcmd hdadd <string> <value>");
    out("    string: a file name such as E1000001  value: 0 picture, 1 video\n");
    return;
  }
  call_hook_void(hooks().hd_add, "hd_add", std::string(argv[1]), *type);
}

void cmd_sensorstandby(unsigned argc, char** argv) {
  // The prompt is printed on every call, and a missing or invalid value then ends the command with
  // no error text.
  out("enter \"sensor_standby(0 or 1) \"\n");
  if (argc < 2) return;
  const auto v = number(argv[1]);
  if (!in_range(v, 0, 1)) return;
  rk_media_setting_sensor(*v);
  out("sensor_standby:%d.\n", *v);
}

struct SpecialCommand {
  const char* word;
  const char* help;
  // Receives the words with the command itself at argv[0] and counted in argc, and must check its
  // own arguments.
  std::function<void(unsigned, char**)> run;
};

// Built once, on first use. The small lambdas adapt shared functions to the common signature, for
// example by fixing the commit flag of cmd_mcuw.
const std::vector<SpecialCommand>& special_commands() {
  static const std::vector<SpecialCommand> table = {
      {"pirdelay", "PIR delay switch and time", cmd_pirdelay},
      {"timelapse", "time-lapse switch and interval", cmd_timelapse},
      {"worktime", "work time window 1 or 2", cmd_worktime},
      {"rtcset", "set the clock", cmd_rtcset},
      {"camname", "camera name switch and text", cmd_camname},
      {"setdatetime", "time zone <+hh:mm>", cmd_setdatetime},
      {"starttime", "batch send time", cmd_starttime},
      {"ftp", "FTP account 0 release, 1 test", cmd_ftp},
      {"dailyreport", "daily report time", cmd_dailyreport},
      {"4gttyw", "send an AT command to the module", cmd_4gttyw},
      {"4gttyr", "read what the module sent", cmd_4gttyr},
      {"mcuw", "write an MCU register", [](unsigned c, char** v) { cmd_mcuw(c, v, false); }},
      {"mcuwe", "write an MCU register and commit", [](unsigned c, char** v) { cmd_mcuw(c, v, true); }},
      {"mcur", "read an MCU register", cmd_mcur},
      {"p2pdidget", "nothing (no peer-to-peer identity)", [](unsigned, char**) {}},
      {"autoofftime", "auto power-off count", cmd_autoofftime},
      {"debugmode", "debug mode (password)",
       [](unsigned c, char** v) {
         // The 1 after the success text is the upper limit; the lower limit is always 0 in
         // cmd_protected. The lambda runs only after both password and value have passed.
         cmd_protected(c, v, "usage: rkcmd debugmode <value> <password>", "[ERROR]debugmode value:0/1 ",
                       "debugmode value:%d \n", 1, [](int x) { P().DebugMode = static_cast<uint8_t>(x); });
       }},
      {"qlogsw", "modem diagnostic log (password)",
       [](unsigned c, char** v) {
         cmd_protected(c, v, "usage: rkcmd qlogsw <value> <password>", "[ERROR]qlogsw value:0/1 ", "qlogsw value:%d \n",
                       1, [](int x) { P().QLogSwitch = static_cast<uint8_t>(x); });
       }},
      {"loglevel", "log level at the next start (password)",
       [](unsigned c, char** v) {
         // Stores the level in the parameters only; nothing here changes the running logger.
         cmd_protected(c, v, "usage: rkcmd loglevel <value> <password>", "[ERROR]loglevel value:0 ~ 3 ",
                       "loglevel value:%d \n", 3, [](int x) { P().LogLevel = static_cast<uint8_t>(x); });
       }},
      {"logmod", "module log switch", cmd_logmod},
      {"print", "print the parameters", cmd_print},
      {"save", "save the parameters", [](unsigned, char**) { rk_save_para(); }},
      {"hdadd", "request a high-definition file", cmd_hdadd},
      {"fwota", "firmware over-the-air upgrade",
       [](unsigned, char**) { call_hook_void(hooks().start_fw_ota, "start_fw_ota"); }},
      {"moduleota", "module over-the-air upgrade",
       [](unsigned, char**) { call_hook_void(hooks().start_module_ota, "start_module_ota"); }},
      {"uartdebugoff", "close the uart debug", [](unsigned, char**) { out("close uart debug\n"); }},
      {"sensorstandby", "image sensor standby 0/1", cmd_sensorstandby},
  };
  return table;
}

void help() {
  // The screen is generated from both tables in lookup order, so it cannot fall out of step with
  // them. The longest word now has 20 characters and fits the 22-character column.
  out("usage: rkcmd <command> [parameter]   \n");
  for (const auto& c : value_commands()) out("    %-22s %s\n", c.word, c.help);
  for (const auto& c : special_commands()) out("    %-22s %s\n", c.word, c.help);
  // Listed by hand because help is handled before the table search and has no row of its own.
  out("    %-22s %s\n", "help", "this screen");
}

}  // namespace

int rk_cmd_line_process(unsigned argc, char** argv) {
  // The tests run left to right: argv is read only once argc and the pointer are known to be good.
  // A bare "rkcmd" therefore shows the help screen.
  if (argc < 2 || argv == nullptr || argv[1] == nullptr || std::strcmp(argv[1], "help") == 0) {
    help();
    return 0;
  }
  // Drops the leading "rkcmd", so handlers see their own name at index 0. "rkcmd zoom 25" has argc
  // 3 and reaches run_value with 2 words, the value at index 1.
  const unsigned n = argc - 1;
  char** words = argv + 1;
  // The one-value table is searched first, so a word present in both tables would never reach its
  // special command.
  for (const auto& c : value_commands()) {
    if (std::strcmp(words[0], c.word) == 0) {
      run_value(c, n, words);
      return 0;
    }
  }
  for (const auto& c : special_commands()) {
    if (std::strcmp(words[0], c.word) == 0) {
      c.run(n, words);
      return 0;
    }
  }
  // An unknown command also returns 0, like every other path here; the printed text is the only
  // sign of it.
  out("Command %s no support! \n", words[0]);
  out("Please use \"rkcmd help\" to see what command support \n");
  return 0;
}
