/*
 * Turns snapshots of system, camera, modem and network data into blocks of name=value lines. The
 * owners of the data register callbacks, which sit in one struct behind a mutex. A gatherer first
 * checks its module switch, then fetches a snapshot through ask and hands it to its block printer.
 * The printer formats line by line, and dump_line sends each line to both the console log and the
 * module log. The image block has no callback and prints fixed zeros.
 */
#include "rk_log_info.h"

#include <mutex>

#include "rk_log.h"
#include "rk_log_hooks.h"

namespace rk::log {
namespace {

// The mutex guards the four slots only; it is not held while a callback runs.
struct Providers {
  std::mutex mutex;
  std::function<SysInfo()> sys;
  std::function<CamInfo()> cam;
  std::function<FourGInfo()> four_g;
  std::function<NetInfo()> net;
};

// A local static is built on first use, so a setter called during the start-up of another source
// file still finds a constructed object.
Providers& providers() {
  static Providers p;
  return p;
}

// The pointer to member selects the slot, so one function serves all four types. The callback is
// copied under the lock and called after its release; otherwise a callback that sets a provider
// would deadlock, and a slow one would block the setters. An empty slot gives T{}, since calling
// an empty std::function throws.
template <typename T>
T ask(std::function<T()> Providers::*member) {
  std::function<T()> f;
  {
    std::lock_guard lock(providers().mutex);
    f = providers().*member;
  }
  return f ? f() : T{};
}

// The parentheses matter: with braces the string would hold the two characters of code 44 and '='
// instead of 44 equals signs.
const std::string kEnd(44, '=');

// One line of a dump: console and module log, debug level.
void dump_line(int module, const char* func, const std::string& text) {
  // The text goes through "%s" because it is already formatted: "Battery=85%;" used as a format
  // would have its percent sign read as a conversion.
  rk_log_printf(RK_LOG_DEBUG, func, __LINE__, "%s", text.c_str());
  rk_sd_log(RK_LOG_DEBUG, module, func, __LINE__, "%s", text.c_str());
}

std::string time_line(const char* name, const CivilTime& t) {
  return format(128, "%s=%04d-%02d-%02d %02d:%02d:%02d.%03d;\n", name, t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
}

// Cuts a line at 1023 characters, so an overlong text also loses its closing semicolon and
// newline.
#define LINE(...) format(1024, __VA_ARGS__)

}  // namespace

// Replaces the earlier callback, and an empty function brings back the defaults. A dump already
// under way may still run its copy of the old one, so what that callback captured must outlive the
// call.
void set_sys_info_provider(std::function<SysInfo()> provider) {
  std::lock_guard lock(providers().mutex);
  providers().sys = std::move(provider);
}
void set_cam_info_provider(std::function<CamInfo()> provider) {
  std::lock_guard lock(providers().mutex);
  providers().cam = std::move(provider);
}
void set_4g_info_provider(std::function<FourGInfo()> provider) {
  std::lock_guard lock(providers().mutex);
  providers().four_g = std::move(provider);
}
void set_net_info_provider(std::function<NetInfo()> provider) {
  std::lock_guard lock(providers().mutex);
  providers().net = std::move(provider);
}

// The position in the table is the setting value, so a new entry needs its place in the order and
// a higher bound in the test.
const char* cam_mode_text(int v) {
  static constexpr const char* k[] = {"Photo", "Video", "P+V"};
  return v >= 0 && v < 3 ? k[v] : "BUTT";
}
// Not sorted by size: 0 is 32M, 3 is 24M and 6 is 3M, while 7 or -1 gives BUTT.
const char* image_size_text(int v) {
  static constexpr const char* k[] = {"32M", "16M", "8M", "24M", "12M", "5M", "3M"};
  return v >= 0 && v < 7 ? k[v] : "BUTT";
}
const char* video_size_text(int v) {
  static constexpr const char* k[] = {"1080P", "720P", "WVGA"};
  return v >= 0 && v < 3 ? k[v] : "BUTT";
}

// Exposed to the gatherers below.
SysInfo ask_sys() { return ask(&Providers::sys); }
// With no callback set, the zeros of CamInfo{} print as ordinary settings: CamMode=Photo,
// ImageSize=32M, VideoSize=1080P and GprsMode=Hybrid.
CamInfo ask_cam() { return ask(&Providers::cam); }
FourGInfo ask_4g() { return ask(&Providers::four_g); }
NetInfo ask_net() { return ask(&Providers::net); }

}  // namespace rk::log

using rk::log::dump_line;
using rk::log::format;
using rk::log::kEnd;
using rk::log::time_line;

// Prints without looking at the module switch; that check is in rk_sys_log_printf, so a direct
// caller skips it.
void rk_log_sys_info_printf(const rk::log::SysInfo& i) {
  const int m = RK_LOG_MOD_SYS;
  // Taken here because __func__ inside dump_line would name the helper instead of the block.
  const char* f = __func__;
  dump_line(m, f, "===================SYS===================\n");
  dump_line(m, f, LINE("Project=%s;\n", i.project.c_str()));
  dump_line(m, f, LINE("DiskTotalSpace=%dMB;\n", i.disk_total_mb));
  dump_line(m, f, LINE("DiskFreeSpace=%dMB;\n", i.disk_free_mb));
  // Both temperatures come from the provider; nothing is converted here, so it must fill in both.
  dump_line(m, f, LINE("CamTemp=%dC,%dF;\n", i.temp_c, i.temp_f));
  dump_line(m, f, LINE("Battery=%d%%;\n", i.battery_percent));
  dump_line(m, f, LINE("LightValue=%d;\n", i.light));
  dump_line(m, f, LINE("StartMode=%d;\n", i.start_mode));
  dump_line(m, f, LINE("FwVer=%s;\n", i.fw_version.c_str()));
  dump_line(m, f, LINE("ModuleSubver=%s;\n", i.module_subversion.c_str()));
  dump_line(m, f, LINE("McuVer=%s;\n", i.mcu_version.c_str()));
  dump_line(m, f, LINE("ModuleImei=%s;\n", i.imei.c_str()));
  dump_line(m, f, time_line("CompileTime", i.compile_time));
  dump_line(m, f, time_line("PowerOnTime", i.power_on_time));
  dump_line(m, f, time_line("CardvStartTime", i.cardv_start_time));
  dump_line(m, f, time_line("AppStartTime", i.app_start_time));
  dump_line(m, f, time_line("PowerOffTime", i.power_off_time));
  dump_line(m, f, kEnd + "\n");
}

void rk_log_iq_info_printf() {
  // No access to the image pipeline here: every value is 0.
  const int m = RK_LOG_MOD_AE;
  const char* f = __func__;
  dump_line(m, f, "=====================IQ====================\n");
  for (const char* name : {"AeStable", "AwbStable", "PvExp", "CapExp", "Iso", "BGain", "RGain", "ColorTemp", "AeTar", "AeLumaY", "AeCnt"}) {
    dump_line(m, f, LINE("%s=%d;\n", name, 0));
  }
  dump_line(m, f, kEnd + "\n");
}

void rk_log_cam_info_printf(const rk::log::CamInfo& i) {
  const int m = RK_LOG_MOD_CAM;
  const char* f = __func__;
  dump_line(m, f, "====================CAM====================\n");
  dump_line(m, f, LINE("CamMode=%s;\n", rk::log::cam_mode_text(i.cam_mode)));
  dump_line(m, f, LINE("ImageSize=%s;\n", rk::log::image_size_text(i.image_size)));
  dump_line(m, f, LINE("Multishot=%dP;\n", i.multishot));
  dump_line(m, f, LINE("MultishotInterval=%d;\n", i.multishot_interval));
  dump_line(m, f, LINE("VideoSize=%s;\n", rk::log::video_size_text(i.video_size)));
  dump_line(m, f, LINE("VideoLength=%d;\n", i.video_length));
  // Any non-zero value, negative ones included, prints Instant.
  dump_line(m, f, LINE("GprsMode=%s;\n", i.remote_control != 0 ? "Instant" : "Hybrid"));
  dump_line(m, f, kEnd + "\n");
}

void rk_log_4g_info_printf(const rk::log::FourGInfo& i) {
  const int m = RK_LOG_MOD_4G;
  const char* f = __func__;
  dump_line(m, f, "====================4G=====================\n");
  dump_line(m, f, time_line("TTYOpen", i.tty_open));
  dump_line(m, f, time_line("Register", i.registered));
  dump_line(m, f, LINE("SimIccid=%s;\n", i.iccid.c_str()));
  // The minus sign is part of the format, so signal must hold the magnitude: 85 prints as -85,
  // while -85 would print as --85.
  dump_line(m, f, LINE("NetSigal=-%d;\n", i.signal));
  dump_line(m, f, LINE("Band=%s;\n", i.band.c_str()));
  dump_line(m, f, LINE("NetGeneration=%dG;\n", i.generation));
  dump_line(m, f, LINE("Sim4gApn=%s;\n", i.apn.c_str()));
  dump_line(m, f, time_line("PostResponseStart", i.post_response_start));
  dump_line(m, f, time_line("PostResponseEnd", i.post_response_end));
  // Printed as supplied and not derived from files, so it can differ from the number of entries
  // listed below.
  dump_line(m, f, LINE("PicNum=%d;\n", i.pic_num));
  // Numbers the entries from 0, so the five lines of one file share an index; with no files the
  // loop prints nothing.
  int n = 0;
  for (const auto& file : i.files) {
    dump_line(m, f, LINE("FileName[%d]=%s;\n", n, file.name.c_str()));
    dump_line(m, f, LINE("FileSize[%d]=%dKB;\n", n, file.size_kb));
    dump_line(m, f, file.success ? LINE("SendStatus[%d]=Success;\n", n) : LINE("SendStatus[%d]=Failed;\n", n));
    // The string made by LINE lives until the end of the whole statement, so its c_str stays valid
    // while time_line reads it.
    dump_line(m, f, time_line(LINE("SendStart[%d]", n).c_str(), file.start));
    dump_line(m, f, time_line(LINE("SendEnd[%d]", n).c_str(), file.end));
    ++n;
  }
  dump_line(m, f, kEnd + "\n");
}

void rk_log_net_info_printf(const rk::log::NetInfo& i) {
  const int m = RK_LOG_MOD_NET;
  const char* f = __func__;
  dump_line(m, f, "=====================NET====================\n");
  dump_line(m, f, time_line("SendStartTime", i.send_start));
  dump_line(m, f, time_line("SendEndTime", i.send_end));
  dump_line(m, f, kEnd + "\n");
}

namespace rk::log {
SysInfo ask_sys();
CamInfo ask_cam();
FourGInfo ask_4g();
NetInfo ask_net();
}  // namespace rk::log

// The switch is tested before ask_sys, so a module that is off does not run its provider at all.
// The camera, 4G and network gatherers follow the same order.
void rk_sys_log_printf() {
  if (rk_log_mod_switch_get(RK_LOG_MOD_SYS) == 0) return;
  rk_log_sys_info_printf(rk::log::ask_sys());
}
// Governed by the AE switch, the same module the block is logged under.
void rk_iq_log_printf() {
  if (rk_log_mod_switch_get(RK_LOG_MOD_AE) == 0) return;
  rk_log_iq_info_printf();
}
void rk_cam_log_printf() {
  if (rk_log_mod_switch_get(RK_LOG_MOD_CAM) == 0) return;
  rk_log_cam_info_printf(rk::log::ask_cam());
}
void rk_4g_log_printf() {
  if (rk_log_mod_switch_get(RK_LOG_MOD_4G) == 0) return;
  rk_log_4g_info_printf(rk::log::ask_4g());
}
// The snapshot is a temporary that lives until the printer returns, so the reference it receives
// stays valid.
void rk_net_log_printf() {
  if (rk_log_mod_switch_get(RK_LOG_MOD_NET) == 0) return;
  rk_log_net_info_printf(rk::log::ask_net());
}
void rk_wifi_log_printf() {}
void rk_p2p_log_printf() {}
