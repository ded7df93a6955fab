// The console's command table: settings of the parameter blocks, MCU registers and clock,
// and the bench tests. Every setting command takes "-h" (usage) or "-v" (current value) as
// its first argument; values outside a command's range print the range and change nothing.
#include <cstdint>
#include <cstring>
#include <iterator>

#include "rk_debug_internal.h"

namespace rk::http::debug {
namespace {

using namespace detail;

// ---------------------------------------------------------------- one-value settings

struct Setting {
  // Key of the row, compared in full by setting_named(). It has to equal the constant given to
  // setting_cmd, because the lookup result is dereferenced without a null check.
  const char* word;
  // Both ends are inclusive, and run_setting() tests them before it calls set.
  int lo, hi;
  const char* usage;
  int (*get)();
  void (*set)(int);  // the argument, already in range
  // Runs for a query and again after a change, so the operator sees the value as stored, not as
  // typed.
  void (*show)();
};

// Builds a row for a field that fits in one byte. The word must be a string literal, since the
// usage text is pasted together from it: "videolen" with 5 and 60 gives "videolen <5..60>". The
// upper limit must not exceed 255 or the cast would cut the value, and fmt has to take exactly one
// integer. The lambdas capture nothing, which is what lets them convert to plain function
// pointers.
#define RK_BYTE_SETTING(word, lo, hi, field, fmt)                                          \
  Setting {                                                                                \
    word, lo, hi, word " <" #lo ".." #hi ">", [] { return static_cast<int>(P().field); },  \
        [](int v) { P().field = static_cast<uint8_t>(v); }, [] { out(fmt, P().field); }    \
  }

// Rows are found by word, so their order is free. imageSize is the one row that translates its
// argument: 0 is stored as 4 and 1 as 5, the positions of 5M and 3M in the table of size names, so
// "imageSize 0" answers with 4. cleartime and dptest live in console_state() rather than in the
// parameter block.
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
       // The hook is optional; the value has been stored already, so a query shows it even when no
       // hook ran.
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
  // argv[1] may be read before argc is checked because debug_cmd_parse() fills every missing slot
  // with an empty token. A caller that passes a shorter array would break this.
  if (is(argv[1], "-h")) {
    out("usage: %s\n", s.usage);
    return 0;
  }
  if (argc < 2 || is(argv[1], "-v")) {
    s.show();
    return 0;
  }
  // "videolen 61" stops here with "the second param is out of range [5,60]!!!" and -1, and the
  // stored length stays as it was.
  const std::optional<int> v = arg_in(argv, 1, s.lo, s.hi);
  if (!v) return -1;
  s.set(*v);
  s.show();
  return 0;
}

template <const char* Word>
int setting_cmd(int argc, char** argv) {
  // The word is a template argument, so each instantiation has the plain handler signature and
  // fits into the table without carrying extra data.
  return run_setting(*setting_named(Word), argc, argv);
}

// ---------------------------------------------------------------- the table

int cmd_help(int, char**);

// Named arrays are needed because a string literal cannot be a template argument.
constexpr char kCammode[] = "cammode", kImageSize[] = "imageSize", kFlashled[] = "flashled", kMultishot[] = "multishot",
               kVideosize[] = "videosize", kVideolen[] = "videolen", kNightmode[] = "nightmode", kMaxNum[] = "maxNum",
               kGps[] = "gps", kBatterytype[] = "batterytype", kStamp[] = "stamp", kSdcycle[] = "sdcycle",
               kDatestyle[] = "datestyle", kDebug[] = "debug", kCleartime[] = "cleartime", kDptest[] = "dptest",
               kQlogswitch[] = "qlogswitch";

// The order of rows matters: debug_cmd_parse() takes the first row whose word occurs anywhere in
// the line. "tmpver" contains "ver", so its row has to stay ahead of "ver", or the temporary
// version could not be set. Check a new word against all others in the same way.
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
// Adding or removing a row stops the build until this count is changed too.
static_assert(kTableSize == 33);

int cmd_help(int, char**) {
  for (const RkDebugCmd& c : kTable) out("%s\n", c.word);
  out("---------------\n");
  out("debug cmd count = %d\n", kTableSize);
  return 0;
}

}  // namespace
}  // namespace rk::http::debug

// rk_debug_create() keeps the pointer and copies no rows; the table has static storage, so the
// pointer stays valid for the whole run.
const RkDebugCmd* app_debug_table() { return rk::http::debug::kTable; }
int app_debug_table_size() { return rk::http::debug::kTableSize; }
