// Names of setting values for the console's and the configuration file's logs.
#include <array>
#include <span>

#include "rk_debug.h"
#include "rk_param_cfg.h"

namespace {

// Turns stored setting values into text for logs and console output. Each table is indexed
// directly by the value, so the position of an entry is its meaning, and inserting or reordering
// entries changes what existing values are called. The getters below all go through this one
// lookup, which answers "Unknown" for a negative value or one past the end of the table, so they
// never return null.
const char* pick(std::span<const char* const> names, int v) {
  return v >= 0 && static_cast<size_t>(v) < names.size() ? names[static_cast<size_t>(v)] : "Unknown";
}

constexpr std::array kCamModes{"RK_CAMMODE_PIC", "RK_CAMMODE_VIDEO", "RK_CAMMODE_PV"};
// The imageSize command stores 4 or 5, which are the 5M and 3M entries here.
constexpr std::array kImageSizes{"RK_IMG_SIZE_32M", "RK_IMG_SIZE_24M", "RK_IMG_SIZE_12M",
                                 "RK_IMG_SIZE_8M",  "RK_IMG_SIZE_5M",  "RK_IMG_SIZE_3M"};
// 0 means 1080 here but WVGA in the configuration file's table, so the two getters are not
// interchangeable.
constexpr std::array kVideoSizes{"RK_VIDEO_SIZE_1080", "RK_VIDEO_SIZE_720", "RK_VIDEO_SIZE_WVGA"};
// The configuration file numbers its video sizes the other way round.
constexpr std::array kCfgVideoSizes{"RK_VIDEO_SIZE_WVGA", "RK_VIDEO_SIZE_720", "RK_VIDEO_SIZE_1080"};
constexpr std::array kBatteries{"RK_BAT_AL", "RK_BAT_NI", "RK_BAT_LI", "RK_BAT_CUS_LI"};
constexpr std::array kMultiShots{"Unknown", "1P", "2P", "3P"};
constexpr std::array kFlash{"High", "Low"};
constexpr std::array kSimTypes{"Auto", "Manual"};
constexpr std::array kOnOff{"OFF", "ON"};
// Unlike kOnOff, 1 is on and 2 is off, while 0 has no meaning of its own.
constexpr std::array kGpsAlarm{"Unknown", "ON", "OFF"};
constexpr std::array kDateStyles{"MM-DD-YYYY", "DD-MM-YYYY"};
// The positions match the results of gprs_mode_from_schedule(): 2 for half an hour, 7 for six
// hours, 9 for 24.
constexpr std::array kRemoteCtrl{"OFF",      "Real Time", "Delay0.5H", "Delay1H",  "Delay2H",
                                 "Delay3H",  "Delay4H",   "Delay6H",   "Delay12H", "Delay24H"};

}  // namespace

const char* app_debug_cammode_getstring(int v) { return pick(kCamModes, v); }
const char* app_debug_imageSize_getstring(int v) { return pick(kImageSizes, v); }
const char* app_debug_videosize_getstring(int v) { return pick(kVideoSizes, v); }
const char* app_debug_batterytype_getstring(int v) { return pick(kBatteries, v); }

const char* param_cfg_getcammodesstring(int v) { return pick(kCamModes, v); }
const char* param_cfg_getvideosizestring(int v) { return pick(kCfgVideoSizes, v); }
const char* param_cfg_getmutilshotstring(int v) { return pick(kMultiShots, v); }
const char* param_cfg_getflashstring(int v) { return pick(kFlash, v); }
const char* param_cfg_getsimtypestring(int v) { return pick(kSimTypes, v); }
const char* param_cfg_getonoffstring(int v) { return pick(kOnOff, v); }
const char* param_cfg_getGPSalarmstring(int v) { return pick(kGpsAlarm, v); }
const char* param_cfg_getdatastylestring(int v) { return pick(kDateStyles, v); }
const char* param_cfg_getremotectrlstring(int v) { return pick(kRemoteCtrl, v); }
// Only the first three names are offered, so 3 gives "Unknown" here but "RK_BAT_CUS_LI" from
// app_debug_batterytype_getstring().
const char* param_cfg_batterytype_getstring(int v) { return pick(std::span(kBatteries).first(3), v); }
