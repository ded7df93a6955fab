// modem-probe: the bring-up of one wake-up (drivers, open, identify, SIM, register, data
// path, time) against whatever module is at the board root (or on the board), printing each
// step, its result code, its duration and the waits the dialogue prescribes; or one raw AT
// command, as "rkcmd 4gttyw" does.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "rk_clock.h"
#include "rk_log.h"
#include "rk_modem.h"

namespace {

using rk::modem::Session;

// Parses the options, then either does a single raw AT exchange and stops, or runs the named steps
// in the order given over one shared session. Each step goes through a timing wrapper that prints
// its line and stores the result; a last loop adds up the times and decides the exit code. A
// failing step does not stop the later ones, so the output shows how far the module gets. Exit
// code 2 means wrong usage, 1 a port that did not open or a failed step, 0 success.
void usage() {
  std::puts(
      "usage: modem-probe [options]\n"
      "  Runs the modem bring-up of one wake-up and prints every step with its result code,\n"
      "  duration and prescribed waits. Board paths resolve under RK_BOARD_ROOT when set.\n"
      "options:\n"
      "  --steps LIST     comma-separated steps (default drivers,open,identify,sim,register,usbnet,time)\n"
      "  --apn NAME       APN to start from (the SIM's operator may replace it); user name with --apn-user,\n"
      "                   password from the environment variable RK_APN_PASSWORD (never on the command line)\n"
      "  --apn-user NAME\n"
      "  --at TEXT        send one AT command (\"\\r\" is added) and print the reply, then stop\n"
      "  --read           print what the AT port has to read, then stop\n"
      "  --idle SECONDS   after opening the port, stay idle and print the CPU time of the receive thread\n"
      "  --quiet          only the step lines (the modem log goes to the log level 0)\n"
      "  --help");
}

// Both times come from the same clock: ms is the whole step, waits_ms the part spent in the
// clock's own waits.
struct StepResult {
  std::string name;
  int code;
  double ms;
  double waits_ms;
};

// CPU time (user + system) of one thread of this process, in milliseconds.
double thread_cpu_ms(int tid) {
  // A host path on purpose: the process's own accounting, not a board file.
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // -1 stands for "not known", for instance when no thread has this id.
  if (fd < 0) return -1;
  char buf[1024];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return -1;
  const std::string text(buf, static_cast<size_t>(n));
  // The second field is the thread's name in parentheses and may itself contain spaces or
  // brackets, so the search is for the last ")".
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  // Skipping ") " makes the state, field 3, the first token, which is why the loop counts from 3.
  // User time is field 14 and system time field 15.
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::strtoull(f.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(f.c_str(), nullptr, 10);
  }
  // The kernel counts in clock ticks: at 100 ticks a second, 5 ticks come out as 50 ms.
  return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Empty items are dropped, so "open,,sim" gives two steps and an empty string gives none.
std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  for (std::string item; std::getline(ss, item, ',');) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string steps_arg = "drivers,open,identify,sim,register,usbnet,time";
  std::optional<std::string> at_text;
  bool raw_read = false;
  double idle_s = 0;
  bool quiet = false;
  rk::modem::ModemParams& params = rk::modem::params();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Moves i on to the value, so the loop does not take it for the next option. It ends the
    // program with code 2 when the option is the last argument.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "modem-probe: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      usage();
      return 0;
    } else if (a == "--steps") {
      steps_arg = value();
    } else if (a == "--apn") {
      params.apn = value();
    } else if (a == "--apn-user") {
      params.apn_user = value();
    } else if (a == "--at") {
      at_text = value();
      if (at_text->empty()) {
        // An empty command must not fall through to the whole bring-up.
        std::printf("[ERROR]4gttyw AT cmd string length limit: 1 ~ 255 \n");
        return 2;
      }
    } else if (a == "--read") {
      raw_read = true;
    } else if (a == "--idle") {
      const std::string v = value();
      char* end = nullptr;
      // strtod sets errno only on a range error and never clears it, so an old value would look
      // like a failure.
      errno = 0;
      // strtod also accepts "nan" and "inf". The form !(d > 0.0) turns NaN away, which d <= 0.0
      // would let through, and the upper bound stops infinity.
      const double d = std::strtod(v.c_str(), &end);
      // Whole input, a finite number, and at most an hour: junk is not taken as 0 and a huge
      // value cannot overflow the sleep.
      if (errno != 0 || end == v.c_str() || *end != '\0' || !(d > 0.0) || d > 3600.0) {
        std::fprintf(stderr, "modem-probe: --idle takes seconds, more than 0 and at most 3600: %s\n", v.c_str());
        return 2;
      }
      idle_s = d;
    } else if (a == "--quiet") {
      quiet = true;
    } else {
      std::fprintf(stderr, "modem-probe: unknown option %s\n", a.c_str());
      usage();
      return 2;
    }
  }
  // An unset variable leaves the stored password alone; a set but empty one replaces it.
  if (const char* pw = std::getenv("RK_APN_PASSWORD")) params.apn_password = pw;
  if (quiet) rk_log_level_set(0);

  Session& s = rk::modem::session();
  if (at_text || raw_read) {
    std::string reply;
    // If both --read and --at are given, the read wins. -2 is the answer for a text of the wrong
    // length; any other non-zero code is reported as an open error.
    const int rc = raw_read ? rk::modem::raw_at_read(s, reply) : rk::modem::raw_at_exchange(s, *at_text, reply);
    if (rc == -2) {
      std::printf("[ERROR]4gttyw AT cmd string length limit: 1 ~ 255 \n");
      return 2;
    }
    if (rc != 0) {
      std::printf("[ERROR]%s open error\n", "/dev/ttyUSB2");
      return 1;
    }
    std::printf("ttyData=%s\n************************\n", reply.c_str());
    return 0;
  }

  auto& clock = rk::platform::clock();
  std::vector<StepResult> results;
  auto run = [&](const std::string& name, const std::function<int()>& fn) {
    // Start values for both counters; the differences after the call belong to this step alone. A
    // step of 1500 ms with 1200 ms of waits prints ratio 1.250, and one without waits prints 0 to
    // avoid a division by zero.
    const int64_t t0 = clock.monotonic_us();
    const int64_t w0 = clock.waited_us_total();
    const int code = fn();
    const double ms = static_cast<double>(clock.monotonic_us() - t0) / 1000.0;
    const double waits = static_cast<double>(clock.waited_us_total() - w0) / 1000.0;
    results.push_back({name, code, ms, waits});
    std::printf("step=%-9s result=%d (0x%X) duration_ms=%.1f waits_ms=%.1f ratio=%.3f\n", name.c_str(), code,
                static_cast<unsigned>(code), ms, waits, waits > 0 ? ms / waits : 0.0);
    // When the output goes to a pipe or file it is buffered, so without this the finished steps
    // would stay unseen while a later one hangs.
    std::fflush(stdout);
    return code;
  };

  for (const std::string& step : split(steps_arg)) {
    if (step == "drivers") {
      run(step, [] { return rk::modem::load_4g_driver(); });
    } else if (step == "open") {
      // ensure_open gives a value of 0 or more on success, which is turned into the 0 that the
      // summary counts as good.
      run(step, [&] { return s.port().ensure_open() >= 0 ? 0 : rk::modem::kAtPortUnusable; });
      if (idle_s > 0) {
        const int tid = rk::modem::at_channel().receiver_tid();
        const double before = thread_cpu_ms(tid);
        // This idle time lies outside run, so it does not enter the totals.
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(idle_s * 1000)));
        const double after = thread_cpu_ms(tid);
        std::printf("idle_s=%.1f receive_thread_cpu_ms=%.1f\n", idle_s, after - before);
      }
    } else if (step == "identify") {
      run(step, [&] { return rk::modem::module_info_get(s); });
    } else if (step == "sim") {
      run(step, [&] { return rk::modem::module_complete_init(s); });
    } else if (step == "register") {
      run(step, [&] { return rk::modem::sim_register_net(s); });
    } else if (step == "usbnet") {
      run(step, [&] { return rk::modem::usb_net_init(s); });
    } else if (step == "time") {
      rk::modem::DateTime t;
      int zone = 0;
      const int code = run(step, [&] { return rk::modem::get_utc_time(s, t, zone); });
      // Only the "no network time" answer leads to the NTP query; it is recorded as a step of its
      // own named "ntp".
      if (code == rk::modem::kAtNoNetworkTime) run("ntp", [&] { return rk::modem::ntp_search(s, t); });
      std::printf("time=%04u-%02u-%02u %02u:%02u:%02u zone=%d\n", t.year, t.month, t.day, t.hour, t.minute, t.second, zone);
    } else {
      // Names are checked when their turn comes, so the steps listed before an unknown one have
      // already run.
      std::fprintf(stderr, "modem-probe: unknown step %s\n", step.c_str());
      return 2;
    }
  }
  const auto& st = rk::modem::state();
  std::printf("module=%s version=%s imei=%s iccid=%s operator=%s apn=%s generation=%d signal=%d operator_name=%s\n",
              params.module_version.c_str(), params.module_subversion.c_str(), params.imei.c_str(), params.iccid.c_str(),
              params.operator_code.c_str(), params.apn.c_str(), st.net_generation.load(), st.sim_signal.load(),
              st.operator_name.c_str());
  double total = 0, waits = 0;
  int failures = 0;
  for (const auto& r : results) {
    total += r.ms;
    waits += r.waits_ms;
    // Registered without signal counts as success. A failed "time" step is forgiven, but a failed
    // "ntp" after it does count.
    if (r.code != 0 && r.code != rk::modem::kAtRegisteredNoSignal && r.name != "time") ++failures;
  }
  std::printf("total_ms=%.1f waits_ms=%.1f ratio=%.3f\n", total, waits, waits > 0 ? total / waits : 0.0);
  rk::modem::at_channel().close();
  return failures == 0 ? 0 : 1;
}
