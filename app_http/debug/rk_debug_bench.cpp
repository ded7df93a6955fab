// "check" (the whole configuration, secrets masked) and the bench tests of "cmd".
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "rk_board_root.h"
#include "rk_clock.h"
#include "rk_debug_internal.h"
#include "rk_edition.h"
#include "rk_log.h"
#include "rk_param_cfg.h"
#include "rk_param_fields.h"
#include "rk_runner.h"

namespace rk::http::debug::detail {

// Reports the camera's stored settings and statistics, and runs numbered trial actions on request.
// The report reads the two blocks behind P() and S() and changes neither: plain numbers come
// straight from the structs, while many text fields of the statistics are looked up by name in the
// field layout, which turns them into text. Most trial actions reach the rest of the application
// through console_hooks(), and a hook that is not set ends in not_available() and -1. Unpacking an
// archive and splitting a URL are done here without a hook.
static void show_stat(const char* name, const char* label = nullptr) {
  const rk::param::Layout& layout = rk::param::layout_for(rk::Edition::http, rk::param::BlockKind::stats);
  const rk::param::Field* f = rk::param::find_field(layout, name);
  // A name the layout does not hold prints no line at all, so a misspelt name shows up only as a
  // gap in the report.
  if (f == nullptr) return;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&S());
  // Secrets (passwords, token) are shown masked.
  const std::string text = rk::param::field_text(*f, std::span<const uint8_t>(bytes, sizeof(RkHttpStatistics)), true);
  // out() formats into a 512-byte buffer, so a very long field is cut and the whole line, label
  // included, holds at most 511 characters.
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
  // The time is printed only if the hook is set and returns 0; otherwise the fields of t cannot be
  // relied on.
  if (h.mcu_clock_get && h.mcu_clock_get(&t) == 0) {
    out("->MCU time : %04d-%02d-%02d %02d:%02d:%02d\n", t.year, t.month, t.day, t.hour, t.minute, t.second);
  } else {
    out("->MCU time : unknown\n");
  }
  out("->TimeZone : %d,%d\n", p.TimeZoneswitch, p.TimeZone);
  out("->GPSFlag : %d\n", p.GPSFlag);
  out("->GPSalarm : %d\n", p.GPSalarm);
  // A temporary string lives until the end of the full expression, so the pointer from c_str()
  // stays valid while out() formats it.
  out("->OperatorCode : %s\n", h.operator_code ? h.operator_code().c_str() : "");
  show_stat("ServiceProvider");
  // Only the first byte is tested, and the settings themselves stay out of the output.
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


// A plain file name in "/mnt/mmc": no folders, no way out of it, nothing a tool could take
// for an option.
static bool plain_card_name(const char* name) {
  const std::string_view n(name);
  // The empty test comes first because front() needs at least one character; a missing argument
  // arrives as an empty token and is refused here. The ".." test matches anywhere, so "a..b.zip"
  // is refused just like "..".
  return !n.empty() && n.size() <= kTokenMax && safe_argument(n) && n.find('/') == std::string_view::npos &&
         n.find("..") == std::string_view::npos && n.front() != '-';
}

static int bench_unzip(const char* name) {
  if (!plain_card_name(name)) {
    out("the %s param is not a plain file name\n", ordinal(2));
    return -1;
  }
  const std::string archive = std::string("/mnt/mmc/") + name;
  out("tmp = [%s]\n", archive.c_str());
  // Each argument is a string of its own, and "-o" lets unzip overwrite existing files instead of
  // stopping at a prompt.
  const std::vector<std::string> argv{"unzip", "-o", rk::platform::board_path(archive), "-d", rk::platform::board_path("/mnt/mmc/")};
  out("cmd = [%s]\n", rk::platform::command_line_for_log(argv).c_str());
  const rk::platform::RunResult r = rk::platform::run_program(argv, rk::platform::RunOptions::within(std::chrono::seconds(120)));
  // A program that did not start gets its own message; one that ran without success is reported
  // only by the -1 below.
  if (!r.started) {
    out("Fail to popen\n");
    return -1;
  }
  return r.ok() ? 0 : -1;
}

static int bench_url_split() {
  static constexpr const char* kSampleUrl = "http://ota.example.com/firmware/v2/trailcam-http.bin";
  char host[128] = {}, path[256] = {}, below[256] = {};
  // Each width is one less than its buffer, which leaves room for the terminating zero. The first
  // scan skips "http:" and "//" and yields "ota.example.com"; the second also skips the host and
  // yields "firmware/v2/trailcam-http.bin"; the third drops two folders from that and yields
  // "trailcam-http.bin".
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
    // Without an archive name argv[2] is an empty token, which bench_unzip() refuses.
    case 7: return bench_unzip(argv[2]);
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13: {
      // Cases 8 to 13 share one hook, which receives the number itself and tells the tests apart
      // by it.
      if (!h.ota_bench) return not_available("OTA bench test");
      const int rc = h.ota_bench(*n);
      // Applying an update ends with the watchdog off and a power-off of type 5.
      if (*n == 8 && rc == 0 && h.post_app) {
        if (h.mcu_write) h.mcu_write(17, 3);
        // The console's thread is blocked for these two seconds, so further lines wait until the
        // power-off has been queued.
        rk::platform::clock().sleep_ms(2000);
        h.post_app(kCmdPoweroff, 5);
      }
      return rc;
    }
    default: return 0;
  }
}

}  // namespace rk::http::debug::detail
