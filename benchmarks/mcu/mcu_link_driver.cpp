// Drives the MCU link of this code base from the command line, against whatever answers on
// <RK_BOARD_ROOT>/dev/ttyS2 (the MCU simulator on a host, the MCU on a bench board). Used by
// the end-to-end tests of the power-off set and handy for looking at registers by hand.
//
//   mcu_link_driver read REG
//   mcu_link_driver write REG VALUE
//   mcu_link_driver watchdog T
//   mcu_link_driver poweroff TYPE STEP [key=value ...]
//
// poweroff reads the MCU mode (register 4) as start-up does, then runs the power-off set with
// the settings given as key=value (all default to 0/off):
//   pir, timelapse, tl=H:M:S, pirdelay, pd=H:M:S, wt1=H:M-H:M, wt2=H:M-H:M, dr=H:M, drdebug=N,
//   sendmode=N, rc=N, bt=H:M, pirlevel=N, gprs, cammode=N, flash=N, sdloop=N, debug,
//   again (daily report failed), kae=N (keep-alive failures), sim=N, sync, sd=N, restart,
//   timeout, poweron=N, upgrade (MCU upgrade pending: written to the MCU first), apn=TEXT
// After the commit the MCU cuts the power; the driver waits 5 s for that and exits 3 if it
// is still running.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "rk_edition.h"
#include "rk_mcu_ops.h"
#include "rk_mcu_poweroff.h"
#include "rk_mcu_types.h"
#include "rk_mcu_uart.h"

namespace {

using rk::mcu::HmsTime;

int usage() {
  std::fprintf(stderr, "usage: mcu_link_driver read REG | write REG VALUE | watchdog T | poweroff TYPE STEP [key=value ...]\n");
  return 2;
}

std::optional<int> number(std::string_view s) {
  if (s.empty() || s.size() > 6) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

uint8_t byte(std::string_view s) {
  const auto v = number(s);
  return static_cast<uint8_t>(v && *v <= 255 ? *v : 0);
}

// "H:M:S" or "H:M" into its parts.
std::vector<uint8_t> parts(std::string_view s) {
  std::vector<uint8_t> out;
  while (true) {
    const size_t colon = s.find(':');
    out.push_back(byte(s.substr(0, colon)));
    if (colon == std::string_view::npos) break;
    s.remove_prefix(colon + 1);
  }
  return out;
}

HmsTime hms(std::string_view s) {
  auto p = parts(s);
  p.resize(3, 0);
  return {p[0], p[1], p[2]};
}

rk::mcu::WorkTime work_time(std::string_view s) {
  rk::mcu::WorkTime w;
  const size_t dash = s.find('-');
  auto start = parts(s.substr(0, dash));
  auto end = parts(dash == std::string_view::npos ? std::string_view{} : s.substr(dash + 1));
  start.resize(2, 0);
  end.resize(2, 0);
  w.on = true;
  w.start_hour = start[0];
  w.start_minute = start[1];
  w.end_hour = end[0];
  w.end_minute = end[1];
  return w;
}

struct Options {
  rk::mcu::PowerOffSettings settings;
  rk::mcu::PowerOffStatistics stats;
  rk::mcu::PowerOffContext context;
  unsigned poweron = 0;
  bool upgrade = false;
};

bool apply(Options& o, std::string_view arg) {
  const size_t eq = arg.find('=');
  const std::string_view key = arg.substr(0, eq);
  const std::string_view val = eq == std::string_view::npos ? std::string_view("1") : arg.substr(eq + 1);
  auto& s = o.settings;
  if (key == "pir") s.pir_switch = byte(val) != 0;
  else if (key == "timelapse") s.timelapse_switch = byte(val) != 0;
  else if (key == "tl") s.timelapse = hms(val);
  else if (key == "pirdelay") s.pir_delay_switch = byte(val) != 0;
  else if (key == "pd") s.pir_delay = hms(val);
  else if (key == "wt1") s.work_time[0] = work_time(val);
  else if (key == "wt2") s.work_time[1] = work_time(val);
  else if (key == "dr") { const auto p = hms(val); s.daily_report_hour = p.hours; s.daily_report_minute = p.minutes; }
  else if (key == "drdebug") s.daily_report_debug_mins = byte(val);
  else if (key == "sendmode") s.send_mode = byte(val);
  else if (key == "rc") s.remote_control = byte(val);
  else if (key == "bt") { const auto p = hms(val); s.batch_hour = p.hours; s.batch_minute = p.minutes; }
  else if (key == "pirlevel") s.pir_sensitivity = byte(val);
  else if (key == "gprs") s.gprs_flag = byte(val) != 0;
  else if (key == "cammode") s.cam_mode = byte(val);
  else if (key == "flash") s.flash_led = byte(val);
  else if (key == "sdloop") s.sd_loop = byte(val);
  else if (key == "debug") s.debug_mode = byte(val) != 0;
  else if (key == "again") o.stats.daily_report_again = byte(val) != 0;
  else if (key == "kae") o.stats.keep_alive_error = byte(val);
  else if (key == "sim") o.context.sim_status = byte(val);
  else if (key == "sync") o.context.sync_mcu_time = byte(val) != 0;
  else if (key == "sd") o.context.sd_status = byte(val);
  else if (key == "restart") o.context.module_needs_restart = byte(val) != 0;
  else if (key == "timeout") o.context.connection_timeout = byte(val) != 0;
  else if (key == "apn") o.context.apn = std::string(val);
  else if (key == "poweron") o.poweron = byte(val);
  else if (key == "upgrade") o.upgrade = byte(val) != 0;
  else return false;
  return true;
}

int poweroff(int argc, char** argv) {
  if (argc < 4) return usage();
  Options o;
  for (int i = 4; i < argc; ++i) {
    if (!apply(o, argv[i])) {
      std::fprintf(stderr, "unknown setting: %s\n", argv[i]);
      return 2;
    }
  }
  rk_set_poweron_type(o.poweron);
  char mode = 0;
  char key = 0;
  rk_mcu_mode_get(&mode, &key);
  if (o.upgrade) rk_mcu_upgradestatus_set(1);
  rk::mcu::PowerOffProviders providers;
  providers.settings = [&] { return o.settings; };
  providers.statistics = [&] { return o.stats; };
  providers.context = [&] { return o.context; };
  rk::mcu::set_poweroff_providers(providers);
  rk_mcu_poweroff_para_set(byte(argv[2]), byte(argv[3]));
  // The MCU removes the power now; a process still running afterwards was not switched off.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  rk::set_edition(rk::Edition::mqtt);
  const std::string_view cmd = argv[1];
  rk_mcu_init();
  int rc = 0;
  if (cmd == "read" && argc == 3) {
    const int v = rk_commu_get_mcu(byte(argv[2]));
    std::printf("%d\n", v);
    rc = v < 0 ? 1 : 0;
  } else if (cmd == "write" && argc == 4) {
    rc = rk_commu_set_mcu(byte(argv[2]), byte(argv[3])) == 0 ? 0 : 1;
  } else if (cmd == "watchdog" && argc == 3) {
    rc = rk_mcu_watchdog_set(byte(argv[2]));
  } else if (cmd == "poweroff") {
    rc = poweroff(argc, argv);
  } else {
    rc = usage();
  }
  rk::mcu::reset_link();
  return rc;
}
