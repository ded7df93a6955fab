/*
 * Picks a table of steps by power-on type and runs it in order until a step fails, a step asks to
 * stop, or the task's disconnect check fires. app_Register_Net_startup_mode starts this; the
 * capture table ends in app_file_transfer, which sends the listed thumbnails, while other tables
 * finish with the service's pending work in app_server_excute_cmd. The steps reach the modem, FTP
 * and service through the shared gOps hooks, so these must be filled in before the first run. The
 * AT port and USB network are tried once and their results kept, failures included.
 * rk_net_task_init prepares the task whose callback and parameter pointers the steps read.
 */
#include "rk_net_flow.h"

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

#include "rk_app_state.h"
#include "rk_com_message.h"
#include "rk_log.h"
#include "rk_mcu_types.h"
#include "rk_mcu_uart.h"
#include "rk_param.h"
#include "rk_platform.h"
#include "rk_sdcard.h"

namespace rk::http {
namespace {

// Shared by the whole flow and handed out by reference through net_ops(). No lock guards it, so it
// has to be filled before network work starts on another thread.
NetOps gOps;

// Turns an unset hook into an ordinary failure: the -1 is nonzero, so run_net_steps ends the table
// there.
int missing(const char* what) {
  RK_FILE_LOGE("%s: not available in this build\n", what);
  return -1;
}

// For hooks a step cannot do without. Hooks that may be absent are tested in place by their
// callers and skipped.
int call(const std::function<int(RkNetTask&)>& fn, RkNetTask& t, const char* what) {
  return fn ? fn(t) : missing(what);
}

// Missing statistics count as a SIM with data, so the flow then goes on and tries the network.
bool sim_without_data() {
  RkHttpStatistics* s = rk_get_http_statistics();
  return s != nullptr && s->SimServiceFlag == 2;
}

// ---- steps ----
int step_open(RkNetTask&) {
  const int rc = app_ttyusb_IsOpen();
  // run_net_steps takes any nonzero result as a failure, so a positive result from opening the
  // port has to become 0 here.
  return rc < 0 ? rc : 0;
}
int step_open_traced(RkNetTask& t) {
  const int rc = step_open(t);
  // The trace starts only once the port is open, and its result is dropped so that a card problem
  // does not stop the network work.
  if (rc == 0 && t.customerParam != nullptr && t.customerParam->QlogSwitch == 1) {
    app_Qlog_procress();
    RK_FILE_LOGI("pCustomerParam->QlogSwitch=%d\n", t.customerParam->QlogSwitch);
  }
  return rc;
}
int step_module_info(RkNetTask& t) { return call(gOps.module_info, t, "module information"); }
int step_complete_init(RkNetTask& t) { return call(gOps.complete_init, t, "complete initialisation"); }
int step_part_init(RkNetTask& t) { return call(gOps.part_init, t, "partial initialisation"); }
int step_register(RkNetTask& t) { return call(gOps.sim_register, t, "SIM and registration"); }
int step_sim_test(RkNetTask& t) { return call(gOps.sim_test, t, "SIM test"); }
int step_status_initialised(RkNetTask&) {
  if (gOps.modem_status_set) gOps.modem_status_set(1);
  return 0;
}
int step_led_registering(RkNetTask&) {
  if (gOps.net_led_start) gOps.net_led_start();
  return 0;
}
// Also covers the null check for the GPS steps, which use customerParam without testing it again.
bool gps_on(RkNetTask& t) { return t.customerParam != nullptr && t.customerParam->GPSFlag == 1; }
int step_gps_map_info(RkNetTask& t) {
  if (!gps_on(t)) return 0;
  const int rc = call(gOps.gps_map_update, t, "GPS map update");
  // The GPS information is requested only after the map update succeeded; the first nonzero result
  // is the one returned.
  return rc != 0 ? rc : call(gOps.gps_info, t, "GPS information");
}
int step_gps_info_clear_reset(RkNetTask& t) {
  if (!gps_on(t)) return 0;
  // Cleared before the request, so the flag stays 0 even when the GPS information hook fails.
  t.customerParam->GPSEnterResetModeFlag = 0;
  return call(gOps.gps_info, t, "GPS information");
}
int step_gps_antitheft(RkNetTask& t) {
  // Depends on a step earlier in the same table having set the flag: step_gps_reset_mode for the
  // daily report, step_reset_gps_registers for a reset.
  if (!gps_on(t) || t.customerParam->GPSEnterResetModeFlag != 1) return 0;
  return call(gOps.gps_antitheft, t, "GPS anti-theft check");
}
int step_gps_reset_mode(RkNetTask& t) {
  if (!gps_on(t)) return 0;
  // Reset mode unless the alarm is off and the camera reports in real time.
  t.customerParam->GPSEnterResetModeFlag = (t.customerParam->GPSalarm == 2 && t.customerParam->GprsMode == 1) ? 0 : 1;
  return 0;
}
int step_net(RkNetTask& t) {
  // No data service is not an error here: the network stays down and the table continues, so steps
  // that need the network repeat this test themselves.
  if (sim_without_data()) return 0;
  if (gOps.usb_net_cfg) {
    const int rc = gOps.usb_net_cfg(t);
    // Returning before rk_usb_net_init leaves its stored result empty, so a failed configuration
    // does not fix the outcome for later calls.
    if (rc != 0) return rc;
  }
  return rk_usb_net_init(&t);
}
int step_stop_without_data(RkNetTask&) {
  if (!sim_without_data()) return 0;
  // Stopping skips the rest of the table, so the power-off has to be requested here.
  rk_post_to_app(CMD_POWEROFF, 0);
  return kStepStop;
}
int step_thumbs(RkNetTask&) {
  rk_thumb_file_creat();
  return 0;
}
// The capture table has no power-off step after this one, because app_file_transfer posts the
// request itself when the send worked.
int step_send_body(RkNetTask& t) {
  const int rc = app_file_transfer(&t);
  return rc;
}
int step_server_work(RkNetTask& t) {
  if (sim_without_data()) return 0;
  return app_server_excute_cmd(&t);
}
// Swallows the failure so that the power-off step behind it in kSynParam still runs; a nonzero
// result would end the table first.
int step_server_work_kept(RkNetTask& t) {
  const int rc = step_server_work(t);
  if (rc != 0) RK_FILE_LOGW("server work result %#x kept\n", static_cast<unsigned>(rc));
  return 0;
}
int step_camera_about(RkNetTask& t) { return gOps.camera_about ? gOps.camera_about(t) : 0; }
int step_power_off(RkNetTask&) {
  rk_post_to_app(CMD_POWEROFF, 0);
  return 0;
}
int step_ring_capture(RkNetTask& t) {
  if (sim_without_data()) return step_power_off(t);
  const int rc = step_net(t);
  if (rc != 0) return rc;
  // The service says whether it wants a picture; without an answer none is taken.
  if (gOps.service_login) gOps.service_login(t);
  // The log-in's return value is not looked at; only this flag decides between the capture request
  // and the power-off.
  if (app_state().service_get_pic.load() == 1) {
    rk_post_to_app(CMD_KEY, 1 /* short click */, 7 /* sync pin */);
    return kStepStop;
  }
  return step_power_off(t);
}
int step_warning_battery(RkNetTask&) {
  // With 21 percent the table ends in a power-off before the modem is opened; with 20 or less it
  // goes on to the network and server work.
  if (app_state().battery_percent.load() > 20) {
    rk_post_to_app(CMD_POWEROFF, 0);
    return kStepStop;
  }
  return 0;
}
int step_daily_report_again(RkNetTask&) {
  RK_FILE_LOGI("DailyReportAgain=%d\n", 1);
  return 0;
}
int step_reset_gps_registers(RkNetTask& t) {
  if (!gps_on(t)) return 0;
  // Set without looking at the alarm settings, unlike step_gps_reset_mode, so the anti-theft check
  // at the end of the reset table runs whenever GPS is on.
  t.customerParam->GPSEnterResetModeFlag = 1;
  for (int reg : {19, 20, 84}) rk_commu_set_mcu(reg, 1);
  return 0;
}

// For power-on types without network work: running an empty table returns 0.
const std::vector<NetStep> kNone{};
// Nearly every step reports its own result here; only a GPS failure is replaced by a fixed code.
// The table holds no power-off step.
const std::vector<NetStep> kOnKey{
    {"network LEDs", step_led_registering, kOwnCode},  {"open", step_open_traced, kOwnCode},
    {"module information", step_module_info, kOwnCode}, {"complete initialisation", step_complete_init, kOwnCode},
    {"modem status", step_status_initialised, kOwnCode}, {"SIM and registration", step_register, kOwnCode},
    {"SIM test", step_sim_test, kOwnCode},             {"GPS", step_gps_map_info, kNetServerFailed},
    {"net", step_net, kOwnCode},                       {"camera information", step_camera_about, kOwnCode}};
// Order matters: the data service test must precede the network step, and the thumbnails must
// exist before the send, since app_file_transfer does not create them for timelapse and PIR
// starts.
const std::vector<NetStep> kCapture{
    {"open", step_open_traced, kNetModuleFailed},        {"partial initialisation", step_part_init, kNetModuleFailed},
    {"SIM and registration", step_register, kNetModuleFailed}, {"SIM test", step_sim_test, kNetModuleFailed},
    {"no data service", step_stop_without_data, kNetModuleFailed}, {"net", step_net, kNetModuleFailed},
    {"thumbnails", step_thumbs, kNetModuleFailed},       {"send", step_send_body, kNetServerFailed}};
// Network, log-in and the capture decision share the last step, because that step alone chooses
// between a key message and a power-off.
const std::vector<NetStep> kRing{
    {"open", step_open_traced, kNetModuleFailed},     {"partial initialisation", step_part_init, kNetModuleFailed},
    {"registration", step_register, kNetModuleFailed}, {"SIM test", step_sim_test, kNetModuleFailed},
    {"net and capture", step_ring_capture, kNetModuleFailed}};
// The battery test comes first so that the modem is left alone when the table is going to stop
// anyway.
const std::vector<NetStep> kWarning{
    {"battery", step_warning_battery, kNetModuleFailed}, {"open", step_open, kNetModuleFailed},
    {"partial initialisation", step_part_init, kNetModuleFailed}, {"registration", step_register, kNetModuleFailed},
    {"SIM test", step_sim_test, kNetModuleFailed},      {"net", step_net, kNetModuleFailed},
    {"server work", step_server_work, kNetServerFailed}, {"power off", step_power_off, kNetModuleFailed}};
// The GPS flag is computed first and read by the anti-theft step near the end. A failing step ends
// the table before its power-off step, so the caller has to act on the returned code.
const std::vector<NetStep> kDailyReport{
    {"GPS reset mode", step_gps_reset_mode, kNetModuleFailed}, {"open", step_open_traced, kNetModuleFailed},
    {"partial initialisation", step_part_init, kNetModuleFailed}, {"registration", step_register, kNetModuleFailed},
    {"SIM test", step_sim_test, kNetModuleFailed},      {"daily report again", step_daily_report_again, kNetModuleFailed},
    {"net", step_net, kNetModuleFailed},                {"server work", step_server_work, kNetServerFailed},
    {"GPS anti-theft", step_gps_antitheft, kNetServerFailed}, {"power off", step_power_off, kNetModuleFailed}};
const std::vector<NetStep> kReset{
    {"GPS registers", step_reset_gps_registers, kNetModuleFailed}, {"open", step_open_traced, kNetModuleFailed},
    {"module information", step_module_info, kOwnCode}, {"complete initialisation", step_complete_init, kNetModuleFailed},
    {"registration", step_register, kNetModuleFailed}, {"SIM test", step_sim_test, kNetModuleFailed},
    {"GPS", step_gps_map_info, kNetModuleFailed},      {"net", step_net, kNetModuleFailed},
    {"server work", step_server_work, kNetServerFailed}, {"GPS anti-theft", step_gps_antitheft, kNetServerFailed},
    {"power off", step_power_off, kNetModuleFailed}};
// Uses the plain open step, so QlogSwitch starts no trace on this path.
const std::vector<NetStep> kSynParam{
    {"open", step_open, kNetModuleFailed},            {"complete initialisation", step_complete_init, kNetModuleFailed},
    {"partial initialisation", step_part_init, kNetModuleFailed}, {"net", step_net, kNetModuleFailed},
    {"GPS", step_gps_info_clear_reset, kNetModuleFailed}, {"server work", step_server_work_kept, kNetModuleFailed},
    {"power off", step_power_off, kNetModuleFailed}};

// Once per power cycle: the AT port and the USB network (later calls get the first result).
std::mutex gOnceMutex;
// Empty means not tried yet; a stored failure is not retried.
std::optional<int> gPortResult;
std::optional<int> gUsbNetResult;

bool exists(const char* board_dev) { return rk::platform::file_exists(board_dev); }

// Finds the AT port: ttyUSB4 when present; ttyUSB2 alone gets 10 ms more for ttyUSB4.
std::string find_at_port() {
  // 150 rounds of 100 ms give the port about 15 seconds to appear, with a log line every fifth
  // round, roughly twice a second.
  for (int attempt = 0; attempt < 150; ++attempt) {
    if (attempt % 5 == 0) RK_FILE_LOGI("ttyUSB port checking...\n");
    if (exists("/dev/ttyUSB4")) return "/dev/ttyUSB4";
    if (exists("/dev/ttyUSB2")) {
      rk::platform::clock().sleep_ms(10);
      return exists("/dev/ttyUSB4") ? "/dev/ttyUSB4" : "/dev/ttyUSB2";
    }
    rk::platform::clock().sleep_ms(100);
  }
  RK_FILE_LOGE("check ttyUSB port fail.\n");
  // The empty string tells open_port_once that there is no device to open.
  return {};
}

// Works in two rounds with one module power cycle between them. If no port ever shows up, that is
// about 15 s of searching, 5 s of waiting and 15 s of searching again, some 35 s in all, during
// which the caller holds gOnceMutex.
int open_port_once() {
  bool reset_done = false;
  for (;;) {
    const std::string port = find_at_port();
    // Up to 100 open attempts in the first round and 50 after the reset, without a pause between
    // them in this loop.
    const int limit = reset_done ? 50 : 100;
    int rc = -1;
    for (int i = 0; i < limit; ++i) {
      rc = (!port.empty() && gOps.port_open) ? gOps.port_open(port) : -1;
      if (rc >= 0) return rc;
      // Without a device name more attempts cannot succeed, so go straight to the reset, or to the
      // final failure in the second round.
      if (port.empty()) break;
    }
    if (reset_done) {
      RK_FILE_LOGE("4G Init Fail, retry.\n");
      return kNetPortFailed;
    }
    RK_FILE_LOGE("ttyUSB init fail, reset module.\n");
    if (gOps.module_power_cycle) gOps.module_power_cycle();
    // Gives the module time to come back before the search restarts; the wait also happens when no
    // power-cycle hook is set.
    rk::platform::clock().sleep_ms(5000);
    reset_done = true;
  }
}

// A thumbnail path from the recorder's list: only inside the card's thumbnail folder, so a
// hostile entry can neither make ffmpeg write elsewhere nor have another file removed.
bool safe_thumb_path(const std::string& path) {
  const std::string_view dir = kThumbDir;
  // The path must be longer than the folder prefix, so the bare folder name is refused.
  if (path.size() <= dir.size() || path.compare(0, dir.size(), dir) != 0) return false;
  // Matches the character sequence, not whole path components, so a file name that merely starts
  // with two dots is refused as well.
  if (path.find("/..") != std::string::npos || path.find("../") != std::string::npos) return false;
  // The cast keeps bytes above 0x7f from turning negative where char is signed; they would
  // otherwise be refused as control characters.
  return std::all_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7f; });
}


}  // namespace

NetOps& net_ops() { return gOps; }

// The returned reference is to a table that lives as long as the program, so callers may keep it.
const std::vector<NetStep>& net_steps_for(int type) {
  switch (type) {
    case RK_MCU_STARTUP_ONKEY: return kOnKey;
    case RK_MCU_STARTUP_TIMELAPSE:
    case RK_MCU_STARTUP_PIR: return kCapture;
    case RK_MCU_STARTUP_RING: return kRing;
    case RK_MCU_STARTUP_WARNING: return kWarning;
    case RK_MCU_STARTUP_DP: return kDailyReport;
    case RK_MCU_STARTUP_RESET: return kReset;
    case RK_MCU_STARTUP_SYN_PARAM: return kSynParam;
    default: return kNone;
  }
}

// The disconnect check is made between steps, so a step already running is not interrupted by it.
// A stop for that reason returns 0, the same as a completed table.
int run_net_steps(const std::vector<NetStep>& steps, RkNetTask& task) {
  for (const NetStep& s : steps) {
    if (task.disconnectCheck != nullptr && task.disconnectCheck() == 1) {
      RK_FILE_LOGW("network work stopped before %s\n", s.name);
      return 0;
    }
    const int rc = s.run(task);
    // Must be tested before the general failure check, because kStepStop is itself nonzero.
    if (rc == kStepStop) return 0;
    if (rc != 0) {
      // For example, a step returning -1 gives kNetModuleFailed when the table names that code,
      // and -1 when it names kOwnCode.
      const int code = s.fail_code == kOwnCode ? rc : s.fail_code;
      RK_FILE_LOGE("Error Code: [0x%08X]\n\n", static_cast<unsigned>(code));
      return code;
    }
  }
  return 0;
}

std::vector<size_t> entries_to_send(int type, int cam_mode, int multishot, size_t count) {
  std::vector<size_t> out;
  auto add = [&](size_t i) {
    // Drops indexes past the list: with one entry in the list, add(1) leaves the result unchanged.
    if (i < count) out.push_back(i);
  };
  // Relies on the enum values from timelapse to batch send being contiguous; a type outside that
  // range sends the whole list.
  const bool chosen = type >= static_cast<int>(RK_MCU_STARTUP_TIMELAPSE) && type <= static_cast<int>(RK_MCU_STARTUP_BATCH_SEND);
  if (chosen && cam_mode == 0) {
    // One entry: index 0 for a single shot, index 1 when Multishot is 2 or more.
    add(multishot > 1 ? 1 : 0);
  } else if (chosen && cam_mode == 2 && multishot <= 1) {
    add(0);
    add(1);
  } else if (chosen && cam_mode == 2) {
    // The burst's last picture: never past the four entries the list holds.
    add(1);
    // With Multishot 2 the result is entries 1 and 2, with 3 it is 1 and 3; a setting of 5 is
    // capped to 3, the last index of a four-entry list.
    add(static_cast<size_t>(std::min(multishot, static_cast<int>(kFileListEntries) - 1)));
  } else {
    for (size_t i = 0; i < count; ++i) out.push_back(i);
  }
  return out;
}

// Cuts the name by position: the first character is ignored, the next three are the folder number,
// the following eight the file part. "A1000012.jpg" gives folder 100 and file 0012.jpg, so the
// path is /mnt/mmc/DCIM/100QPCAM/GHRE0012.jpg. Anything after the twelfth character is ignored.
std::string thumb_source_for(const std::string& name) {
  if (name.size() < 12) return {};
  const std::string dir = name.substr(1, 3);
  const std::string file = name.substr(4, 8);
  if (!std::all_of(dir.begin(), dir.end(), ::isdigit)) return {};
  for (char c : file) {
    // Letters, digits and dots only, so the file part cannot bring a slash into the path.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.') return {};
  }
  return "/mnt/mmc/DCIM/" + dir + "QPCAM/GHRE" + file;
}

void daily_counter_roll(RkHttpStatistics& stats, int year, int month, int day) {
  // The record date sits in the 12 bytes before the day's count (year, month, day as
  // 16-bit values of a clock record).
  RkHttpTime date{};
  // Copied rather than cast, so the reserved bytes need no particular alignment or type.
  std::memcpy(&date, stats.reserved4, sizeof date);
  // Any different date starts a new count, including an earlier one after the clock was set back.
  if (date.Year == year && date.Month == month && date.Day == day) return;
  date = RkHttpTime{static_cast<uint16_t>(year), static_cast<uint16_t>(month), static_cast<uint16_t>(day), 0, 0, 0};
  std::memcpy(stats.reserved4, &date, sizeof date);
  stats.SendPicDayCnt = 0;
}

}  // namespace rk::http

using namespace rk::http;

// The caller may replace fields afterwards, as the module sleep handler does with disconnectCheck.
void rk_net_task_init(RkNetTask* task) {
  std::memset(task, 0, sizeof *task);
  // Reports 1 once a USB cable is present or a power-off type is set, which makes run_net_steps
  // stop before its next step.
  task->disconnectCheck = [] { return (usb_cable_present() || app_state().poweroff_type.load() != 0) ? 1 : 0; };
  task->customerParam = rk_get_http_param();
  task->statisticsParam = rk_get_http_statistics();
}

int app_Qlog_procress() {
  constexpr const char* kQlogDir = "/mnt/mmc/QLOG/";
  if (!rk::platform::dir_exists(kQlogDir) && rk::platform::make_dirs(kQlogDir, 0700) != 0) {
    RK_FILE_LOGE("%s creat fail!\n", kQlogDir);
    return -1;
  }
  const auto c = rk::platform::clock().utc_now();
  char name[32];
  // One folder per trace, named by UTC time: 1 May 2024, 07:08:09 becomes 20240501070809.
  std::snprintf(name, sizeof name, "%04d%02d%02d%02d%02d%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
  const std::string dir = std::string(kQlogDir) + name;
  // The trace runs in the background for the rest of the wake-up (stopped with the power).
  static std::optional<rk::platform::BackgroundProcess> trace;
  trace = rk::platform::BackgroundProcess::start({"/customer/QLog", "-s", dir});
  if (!trace) return -1;
  // Only the first entry found is noted in the list file; an empty folder adds nothing and still
  // returns 0.
  for (const std::string& entry : rk::platform::list_dir(dir)) {
    rk_file_add_str("/mnt/mmc/LOG_LIST.TXT", (dir + "/" + entry).c_str());
    break;
  }
  return 0;
}

int app_ttyusb_IsOpen() {
  // Held during the whole search, so a second caller waits and then gets the same result. The
  // mutex is not recursive: a port_open or module_power_cycle hook must not call back into this
  // function or rk_usb_net_init.
  std::lock_guard lock(gOnceMutex);
  if (!gPortResult) gPortResult = open_port_once();
  return *gPortResult;
}

int rk_usb_net_init(RkNetTask* task) {
  std::lock_guard lock(gOnceMutex);
  // An unset hook or a null task is stored as -1 too, and later calls then get that value.
  if (!gUsbNetResult) gUsbNetResult = (gOps.usb_net_up && task != nullptr) ? gOps.usb_net_up(*task) : missing("USB network");
  return *gUsbNetResult;
}

// Returns -1 only when there is no list. Skipped or failed pictures just lower the logged count,
// so the following send still runs.
int rk_thumb_file_creat() {
  uint8_t* seg = rk_file_thumb_cfg_get();
  if (seg == nullptr) return -1;
  const auto entries = parse_file_list({seg, kFileListSize});
  int made = 0;
  for (const FileEntry& e : entries) {
    if (e.type == 2 || e.type == 4 || e.type == 6) {
      RK_FILE_LOGI("skip type %u: %s\n", e.type, e.path.c_str());
      continue;
    }
    // The match is case-sensitive; a name with "JPG" gets no thumbnail here.
    if (e.name.find("jpg") == std::string::npos) continue;
    const std::string source = thumb_source_for(e.name);
    if (!safe_thumb_path(e.path)) {
      RK_FILE_LOGW("thumbnail path refused: %.64s\n", e.path.c_str());
      continue;
    }
    if (source.empty() || !rk::platform::file_exists(source)) continue;
    // A thumbnail that already exists skips the conversion and is still counted below.
    for (int attempt = 0; attempt < 3 && !rk::platform::file_exists(e.path); ++attempt) {
      // Each run is limited to 20 s, so with the 500 ms pauses one bad picture can take about a
      // minute over its three attempts.
      const auto r = rk::platform::run_program({"/customer/bin/ffmpeg", "-i", source, "-v",
                                                "quiet", "-y", "-s", "1024*576", e.path},
                                               rk::platform::RunOptions::within(std::chrono::milliseconds(20000)));
      if (r.ok() && rk::platform::file_exists(e.path)) break;
      // After a failed attempt the recorder is sent a storage retry and given half a second before
      // the next one.
      rk_post_to_cardv(CARDV_CMD_STORAGE_RETRY);
      rk::platform::clock().sleep_ms(500);
    }
    if (rk::platform::file_exists(e.path)) ++made;
  }
  RK_FILE_LOGI("count = %d\n", made);
  return 0;
}

int app_file_upload(const FileEntry& entry) {
  // The entry's name becomes the remote name and its path is the local file.
  int rc = gOps.ftp_upload ? gOps.ftp_upload(entry.name, entry.path) : missing("FTP upload");
  RK_FILE_LOGI("FTPS UPLOAD Complete.s32ret=%d thumbfileName:%s, thumbfilePath:%s\n", rc, entry.name.c_str(),
               entry.path.c_str());
  return rc;
}

int app_file_thumbsend(RkNetTask* task) {
  uint8_t* seg = rk_file_thumb_cfg_get();
  if (seg == nullptr) {
    RK_FILE_LOGE("pointer[%s] is NULL\n", "pstFileList");
    return -1;
  }
  const auto entries = parse_file_list({seg, kFileListSize});
  RK_FILE_LOGI("fileCnt:[%d]\n", static_cast<int>(entries.size()));
  // An empty list is a failure for the caller, not a send of nothing.
  if (entries.empty()) return -1;
  RkHttpCustomerParam* p = task->customerParam;
  RkHttpStatistics* s = task->statisticsParam;
  const int type = app_state().poweron_type.load();
  const auto now = rk::platform::clock().utc_now();
  // Has to run before the limit test below, or a full count from an earlier day would block
  // today's pictures.
  if (s != nullptr) daily_counter_roll(*s, now.year, now.month, now.day);
  // Clears what was reported before, so the entries noted through report_sent belong to this send.
  if (gOps.report_clear) gOps.report_clear();
  int total = 0;
  int reported = 0;
  for (size_t index : entries_to_send(type, p ? p->CamMode : 0, p ? p->Multishot : 0, entries.size())) {
    const bool limited = type == RK_MCU_STARTUP_TIMELAPSE || type == RK_MCU_STARTUP_PIR;
    // Applies only to timelapse and PIR starts, and a SendMaxNum of 0 means no limit. With a limit
    // of 5 and 4 already sent, one more picture goes out and the next entry ends the loop.
    if (limited && p != nullptr && s != nullptr && p->SendMaxNum != 0 && s->SendPicDayCnt >= p->SendMaxNum) {
      RK_FILE_LOGI("SendMaxNum:[%d] is equal to SendPicDayCnt[%d]\n", p->SendMaxNum, s->SendPicDayCnt);
      if (reported == 0) total = 0;
      break;
    }
    const FileEntry& e = entries[index];
    if (!safe_thumb_path(e.path)) {
      RK_FILE_LOGW("thumbnail path refused: %.64s\n", e.path.c_str());
      total |= -1;
      continue;
    }
    const int rc = app_file_upload(e);
    // The OR only tells whether something failed: results 7 and 28 combine to 31, so a nonzero
    // total is not a usable error code.
    total |= rc;
    if (rc == 0) {
      if (s != nullptr) ++s->SendPicDayCnt;
      ++reported;
      if (gOps.report_sent) gOps.report_sent(e);
      RK_FILE_LOGI("SendPicDayCnt:%d\n", s != nullptr ? s->SendPicDayCnt : 0);
    }
    // Removed whether or not the upload worked, so a failed thumbnail is not kept for a later try.
    if (safe_thumb_path(e.path)) rk_file_remove(e.path.c_str());
  }
  // Clears the whole list, including entries that were not chosen or not reached because of the
  // daily limit.
  rk_file_thumb_cfg_clear();
  return total;
}

// Runs log-in, requested files, update and service commands in that order and stops at the first
// failure. The hooks' own codes are replaced by kNetServerFailed; unset hooks are skipped.
int app_server_excute_cmd(RkNetTask* task) {
  // The requested files and the command flags come from the device service's log-in answer:
  // a wake-up that has not logged in yet (daily report, reset, ...) does it here, once.
  if (gOps.service_login && gOps.service_logged_in && !gOps.service_logged_in()) {
    if (const int rc = gOps.service_login(*task); rc != 0) {
      RK_FILE_LOGE("Error Code: [0x%08X]\n\n", static_cast<unsigned>(rc));
      return kNetServerFailed;
    }
  }
  if (gOps.subscription_send) {
    if (const int rc = gOps.subscription_send(*task); rc != 0) return kNetServerFailed;
  }
  if (gOps.ota_update && gOps.ota_update(*task) != 0) return kNetServerFailed;
  if (gOps.service_commands) {
    if (const int rc = gOps.service_commands(*task); rc != 0) return kNetServerFailed;
  }
  return 0;
}

namespace {
// The thumbnails of a wake-up, framed by the device service's log-in and report; a failed
// log-in does not hold the media back, it makes the send fail afterwards.
int thumbsend_with_service(RkNetTask* task) {
  int rc = gOps.service_login ? gOps.service_login(*task) : 0;
  rc |= app_file_thumbsend(task);
  // Comes after the send because the report covers the entries recorded during it; it is sent even
  // when some uploads failed.
  if (gOps.service_report) rc |= gOps.service_report(*task);
  return rc;
}
}  // namespace

int app_file_transfer(RkNetTask* task) {
  // With a cable connected nothing is sent, and the modem status is left unchanged.
  if (usb_cable_present()) return 0;
  if (gOps.modem_status_set) gOps.modem_status_set(4);
  const int type = app_state().poweron_type.load();
  RK_FILE_LOGI("STARTUP:[%d]\n", type);
  int rc = 0;
  switch (type) {
    case RK_MCU_STARTUP_ONKEY:
      if (gOps.check_network && gOps.check_network(*task) != 0) {
        RK_FILE_LOGE("no network!!!\n");
        rc = -1;
        if (gOps.cammode_led_after_send) gOps.cammode_led_after_send(rc);
        break;
      }
      rk_thumb_file_creat();
      // The single | runs both calls even when one fails; a || would skip the second and lose the
      // codes.
      rc = thumbsend_with_service(task) | app_server_excute_cmd(task);
      if (gOps.cammode_led_after_send) gOps.cammode_led_after_send(rc);
      break;
    case RK_MCU_STARTUP_TIMELAPSE:
    case RK_MCU_STARTUP_PIR:
      rc = thumbsend_with_service(task);
      // A failed send is ended by the network task (notice, then power-off type 5); an
      // early type-0 request here would win the race and hide the failure from the MCU.
      if (rc == 0) rk_post_to_app(CMD_POWEROFF, 0);
      break;
    case RK_MCU_STARTUP_NORMAL:
    case RK_MCU_STARTUP_RING:
      // Made here because no separate thumbnail step precedes the send for these types.
      rk_thumb_file_creat();
      rc = thumbsend_with_service(task) | app_server_excute_cmd(task);
      // Posted whatever the result, unlike the timelapse and PIR case, which asks for power-off
      // only after success.
      rk_post_to_app(CMD_POWEROFF, 0);
      break;
    // Other power-on types send nothing and return 0.
    default: break;
  }
  RK_FILE_LOGI("s32ret:%x\n", static_cast<unsigned>(rc));
  if (gOps.modem_status_set) gOps.modem_status_set(3);
  return rc;
}

// Entry point of the flow. A connected USB cable ends it with 0 before any step; otherwise the
// result is that of the table for the current power-on type.
int app_Register_Net_startup_mode(RkNetTask* task) {
  if (usb_cable_present()) return 0;
  if (gOps.modem_status_set) gOps.modem_status_set(5);
  return run_net_steps(net_steps_for(app_state().poweron_type.load()), *task);
}

void rk_net_flow_reset_for_tests() {
  // Takes the same lock as the bring-up functions, so it waits for one in progress rather than
  // clearing its result midway.
  std::lock_guard lock(gOnceMutex);
  gPortResult.reset();
  gUsbNetResult.reset();
}
