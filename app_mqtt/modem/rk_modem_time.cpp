// Network time (the time the network announced, else NTP through the module), clearing
// the stored position, and the raw exchanges of the bench console.
#include <cstdio>

#include "rk_log.h"
#include "rk_modem_ops.h"
#include "rk_modem_steps.h"

namespace rk::modem {
namespace {

std::optional<std::string> qntp_command(int cid, const std::string& server) {
  if (server.empty() || server.size() > 127 || !safe_quoted_argument(server)) {
    RK_ERROR("NTP server name refused\n");
    return std::nullopt;
  }
  return "AT+QNTP=" + std::to_string(cid) + ",\"" + server + "\"\r";
}

}  // namespace

int get_utc_time(Session& s, DateTime& out, int& zone_hours) {
  std::lock_guard<std::recursive_mutex> lock(s.port().exchange_mutex());
  if (!s.ensure_port()) return kAtPortUnusable;
  RK_LOGI("Query LTS Time\n");
  const auto r = s.exchange({"AT+QLTS=2\r", 300, 6});
  if (r.code == kAtPortUnusable) return kAtPortUnusable;
  if (r.code != 0 || parse::has(r.answer, "+QLTS: \"\"")) return kAtNoNetworkTime;
  const auto t = parse::qlts(r.answer);
  if (!t) return kAtNoNetworkTime;
  RK_LOGI("pStr:%04u/%02u/%02u,%02u:%02u:%02u zone %d\n", t->time.year, t->time.month, t->time.day, t->time.hour,
          t->time.minute, t->time.second, t->zone_hours);
  out = t->time;
  zone_hours = t->zone_hours;
  s.host().netsearch_step_set(3);
  s.state().netsearch_step = 3;
  return 0;
}

int ntp_search(Session& s, DateTime& out) {
  std::lock_guard<std::recursive_mutex> lock(s.port().exchange_mutex());
  if (!s.ensure_port()) return kAtPortUnusable;
  s.host().mcu_watchdog_set(5);
  const int cid = data_context_id(s.params().module_version, s.params().apn);
  const auto context = qicsgp_command(s, cid);
  const auto first = qntp_command(cid, s.params().ntp_servers[0]);
  const auto second = qntp_command(cid, s.params().ntp_servers[1]);
  if (!context || !first) return -1;
  bool second_tried = false;

  auto ntp_failed = [&](Machine& m) {
    if (!second_tried && second) {
      second_tried = true;
      return to(3, *second);  // re-entering the step restarts its wait
    }
    RK_ERROR("NTP time out\n");
    s.host().pdp_flag_set(1);
    m.set_result(kAtNtpFailed);
    return to(5, "AT\r");
  };
  std::vector<Step> steps{
      {1, {{{"OK", "ERROR"}, [&](Machine&, std::string_view) { return to(3, *first); }}}},
      {3, {{{"+QNTP:"}, [&](Machine& m, std::string_view a) {
              if (parse::qntp_code(a) == 0) return to(4, "AT+CCLK?\r");
              return ntp_failed(m);
            }},
           {{"ERROR", "pdpdeact"}, [&](Machine& m, std::string_view) { return ntp_failed(m); }},
           {{}, [&](Machine& m, std::string_view) { return m.in_step() > 350 ? ntp_failed(m) : stay(); }}}},
      {4, {{{"+CCLK:"}, [&](Machine& m, std::string_view a) {
              if (!parse::has(a, "OK")) return stay();
              s.host().pdp_flag_set(1);
              if (const auto t = parse::cclk(a)) {
                out = *t;
              } else {
                // A clock reading that cannot be read is no time: a zero date must not be set.
                RK_ERROR("NTP: +CCLK not readable\n");
                m.set_result(kAtNtpFailed);
              }
              return to(5, "AT\r");
            }}}},
      {5, {{{"OK"}, [](Machine& m, std::string_view) { return finish(m.result()); }}}},
  };
  MachineSpec spec;
  spec.name = "ntp";
  spec.wait_ms = 300;
  spec.max_passes = 400;
  Machine machine(s, spec, std::move(steps));
  return log_result(machine.run(*context, 1));
}

int clear_gps_info(Session& s) {
  // The live block, not the modem's copy: this runs on the app message thread while the
  // search thread may be writing that copy back.
  if (!s.host().clear_position()) return 0;
  s.host().stats_changed();
  RK_LOGI("Clear GPS info.\n");
  return 0;
}

int raw_at_exchange(Session& s, std::string_view text, std::string& reply) {
  reply.clear();
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);  // the console may pass the line end
  // One command per line: a CR or LF inside would let one console line carry several.
  if (text.empty() || text.size() > 255) return -2;
  for (char ch : text) {
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) return -2;
  }
  std::lock_guard<std::recursive_mutex> lock(s.port().exchange_mutex());
  if (s.port().ensure_open() < 0) return -1;
  std::string command(text);
  command += '\r';
  if (s.send(command) == kAtPortUnusable) return -1;
  reply = s.port().read_answer(1000);
  return 0;
}

int raw_at_read(Session& s, std::string& reply) {
  reply.clear();
  std::lock_guard<std::recursive_mutex> lock(s.port().exchange_mutex());
  if (s.port().ensure_open() < 0) return -1;
  reply = s.port().read_answer(1000);
  return 0;
}

}  // namespace rk::modem
