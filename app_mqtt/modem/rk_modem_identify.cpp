// Module identification and configuration.
#include <sys/stat.h>

#include <cstdio>

#include "rk_clock.h"
#include "rk_files.h"
#include "rk_log.h"
#include "rk_modem_ops.h"
#include "rk_modem_steps.h"
#include "rk_runner.h"

namespace rk::modem {

// ---- shared pieces ----

ImeiRead take_imei(Session& s, std::string& pending, std::string_view answer) {
  // An answer without any IMEI candidate leaves pending as it was, so a stray line between two
  // good reads does not restart the comparison.
  const auto candidate = parse::imei_candidate(answer);
  if (!candidate) return ImeiRead::none;
  // An IMEI is accepted only when two reads agree. The first 15-digit read differs from the empty
  // pending text, is remembered and reported as first_or_mismatch; the same text on the next read
  // passes. A candidate of another length is remembered too, but fails the size test however often
  // it repeats.
  if (candidate->size() != 15 || *candidate != pending) {
    pending = *candidate;
    return ImeiRead::first_or_mismatch;
  }
  ModemParams& p = s.params();
  // The report time is derived from the IMEI, so it is recalculated after the new value is
  // assigned. An unchanged IMEI skips the whole block, and a normal start does not request a save.
  if (p.imei != *candidate) {
    p.imei = *candidate;
    RK_LOGI("pStaticParam->IMEI:%s\n", p.imei.c_str());
    calculate_daily_report_time(s);
    s.host().params_changed();
  }
  return ImeiRead::accepted;
}

// An answer that does not parse keeps the stored revision; it is never overwritten with an empty
// one.
void store_revision(Session& s, std::string_view answer) {
  const auto rev = parse::revision(answer);
  if (rev && *rev != s.params().module_version) {
    s.params().module_version = *rev;
    s.host().params_changed();
  }
}

// The result tells whether the answer held a version text, not whether anything was stored: an
// unchanged or empty compact version still returns true, so the caller stops waiting.
bool store_subversion(Session& s, std::string_view answer) {
  const auto text = parse::qgmr_text(answer);
  if (!text) return false;
  // The compact form depends on module_version, so store_revision has to run first;
  // module_info_get does that in step 4, ahead of the version query in step 6.
  const std::string compact = parse::compact_version(s.params().module_version, *text);
  RK_LOGI("module_QGver = %s\n", compact.c_str());
  if (!compact.empty() && compact != s.params().module_subversion) {
    s.params().module_subversion = compact;
    RK_LOGI("version:%s\n", compact.c_str());
    s.host().params_changed();
  }
  return true;
}

// Besides the command, this sets usr to the directory that was listed, and
// update_report_create_command needs the same value to address the same file. For other modules it
// returns nullopt and leaves usr alone.
std::optional<std::string> update_report_list_command(std::string_view ati_answer, bool& usr) {
  if (parse::has(ati_answer, "AFAR05")) {
    usr = true;
    return "at+qflst=\"../../usr/fota_ip_a/update_report.ur\"\r";
  }
  if (parse::has(ati_answer, "AFAR07")) {
    usr = false;
    return "at+qflst=\"../../data/fota_ip_a/update_report.ur\"\r";
  }
  return std::nullopt;
}

std::string update_report_create_command(bool usr) {
  return usr ? "at+qfopen=\"../../usr/fota_ip_a/update_report.ur\",1\r"
             : "at+qfopen=\"../../data/fota_ip_a/update_report.ur\",1\r";
}

// The returned rules keep references to the session and to requeries, so both must outlive the
// machine that runs them. The rule with no texts is the fallback that asks again, which is why it
// stands last.
std::vector<Rule> sim_presence_rules(Session& s, int& requeries, Act on_present) {
  auto absent = [&s](Machine&, std::string_view) {
    RK_ERROR("SimCard not inserted.\n");
    s.host().sim_status_set(0);
    s.state().sim_status = 0;
    return finish(kAtNoSim);
  };
  return {
      {{"+QSIMSTAT: 0,1"},
       [&s, on_present](Machine& m, std::string_view a) {
         s.host().sim_status_set(1);
         s.state().sim_status = 1;
         return on_present(m, a);
       }},
      {{"+QSIMSTAT: 0,0"},
       [&s, &requeries, absent](Machine& m, std::string_view a) {
         // EG915 modules report an absent SIM for a while after start-up.
         if (is_eg915(s.params().module_version) && requeries < 20) {
           // With the counter starting at 0, the first 20 absent answers are each followed by a
           // new query after 50 ms; the 21st is believed and ends with kAtNoSim.
           ++requeries;
           return resend(std::string(kCmdSimStat), 50);
         }
         return absent(m, a);
       }},
      {{"+CPIN: NOT INSERTED"}, absent},
      {{}, [](Machine&, std::string_view) { return resend(std::string(kCmdSimStat)); }},
  };
}

std::optional<std::string> qicsgp_command(Session& s, int context_id) {
  const ModemParams& p = s.params();
  // The three texts are placed between quotes in the command line. A quote inside one would end
  // its argument early and a control character could end the command, so nothing is sent at all.
  if (!safe_quoted_argument(p.apn) || !safe_quoted_argument(p.apn_user) || !safe_quoted_argument(p.apn_password)) {
    RK_ERROR("APN settings hold a quote or a control character: not sent\n");
    return std::nullopt;
  }
  // The password is registered with the port before the command containing it is handed out, so it
  // is known as a secret by the time the text can appear in a trace.
  s.port().add_secret(p.apn_password);
  char cmd[400];
  std::snprintf(cmd, sizeof cmd, "AT+QICSGP=%d,1,\"%s\",\"%s\",\"%s\",1\r", context_id, p.apn.c_str(), p.apn_user.c_str(),
                p.apn_password.c_str());
  return std::string(cmd);
}

int log_result(int ret) {
  RK_LOGI("ret:[0x%08X]\n\n", static_cast<unsigned>(ret));
  return ret;
}

// ---- identification ----

int calculate_daily_report_time(Session& s) {
  ModemParams& p = s.params();
  // Without a full IMEI the stored report time stays untouched.
  if (p.imei.size() != 15) return kAtNoImei;
  // Digit positions count from 1, as in the IMEI itself, hence the i - 1.
  auto d = [&](size_t i) { return p.imei[i - 1] - '0'; };
  // The last four digits give the time: if they are 8, 7, 9 and 5, the hour is 87 % 24 = 15 and
  // the minute 95 % 60 = 35. The modulo keeps both in range for any digits.
  const int hour = (10 * d(12) + d(13)) % 24;
  const int minute = (10 * d(14) + d(15)) % 60;
  p.daily_report_hour = p.daily_report_work_hour = hour;
  p.daily_report_minute = p.daily_report_work_minute = minute;
  RK_LOGI("DailyReportTime: %d:%d\n", hour, minute);
  s.host().params_changed();
  return 0;
}

// Runs one dialogue in the order echo setup (2), IMEI (3), revision (4), update report file (5,
// and 7 when it has to be created), firmware version (6) and, for Verizon variants, the NV item
// (8, 9). The exchange mutex is held throughout so that no other exchange takes answers meant for
// these steps.
int module_info_get(Session& s) {
  std::lock_guard<std::recursive_mutex> lock(s.port().exchange_mutex());
  if (s.port().ensure_open() < 1) {
    RK_ERROR("ttyUSB init fail!\n");
    return kAtPortUnusable;
  }
  s.host().mcu_watchdog_set(5);
  // This is a reference, not a copy: nv_read_or_done must see the revision that step 4 stores
  // during this same run.
  const ModemParams& p = s.params();
  std::string pending_imei;
  bool report_in_usr = true;
  const std::string qgmr(kCmdQgmr);

  auto version_query = [&]() { return to(6, qgmr); };
  auto nv_read_or_done = [&]() { return is_verizon_variant(p.module_version) ? to(8, std::string(kCmdNvRead)) : finish(0); };
  // in_step() is 1 for the first answer of a step, so a command is repeated up to 59 times and the
  // 60th unmatched pass gives up with kAtStepBudget.
  auto retry_limited = [](std::string cmd) {
    return [cmd](Machine& m, std::string_view) { return m.in_step() > 59 ? finish(kAtStepBudget) : resend(cmd, 50); };
  };
  // For steps whose failure must not end the dialogue: unmatched passes wait without resending,
  // and once the limit is exceeded the dialogue continues with then. A limit of 10 moves on at the
  // 11th pass.
  auto wait_then = [](int limit, std::function<Go()> then) {
    return [limit, then](Machine& m, std::string_view) { return m.in_step() > limit ? then() : stay(); };
  };

  std::vector<Step> steps{
      {2, {{{"OK"}, [](Machine&, std::string_view) { return to(3, "AT+GSN\r"); }},
           {{}, retry_limited("ATE1\r")}}},
      {3, {{{}, [&](Machine&, std::string_view a) {
              // take_imei needs two equal reads, so a good module is asked at least twice here:
              // the first answer leads to another AT+GSN, the second to ATI.
              switch (take_imei(s, pending_imei, a)) {
                case ImeiRead::accepted: return to(4, "ATI\r");
                case ImeiRead::first_or_mismatch: return resend("AT+GSN\r");
                case ImeiRead::none: break;
              }
              // An empty read only means the answer is still due, so it waits; text without an
              // IMEI causes a new query.
              return a.empty() ? stay() : resend("AT+GSN\r");
            }}}},
      {4, {{{"OK", "ERROR"}, [&](Machine&, std::string_view a) {
              // The revision is stored before the next step is chosen, because the version text
              // and the Verizon test both depend on it.
              store_revision(s, a);
              if (auto list = update_report_list_command(a, report_in_usr)) return to(5, *list, 500);
              return version_query();
            }},
           {{}, retry_limited("ATI\r")}}},
      {5, {{{"ERROR: 417"}, [&](Machine&, std::string_view) { return to(7, update_report_create_command(report_in_usr), 1000); }},
           {{"OK"}, [&](Machine&, std::string_view) { return version_query(); }},
           {{}, wait_then(10, version_query)}}},
      {7, {{{"OK"}, [&](Machine&, std::string_view) { return version_query(); }},
           {{}, wait_then(10, version_query)}}},
      {6, {{{}, [&](Machine& m, std::string_view a) {
              // While the version still reads 00.000 it is asked again up to five times, 2000 ms
              // apart; the sixth answer is taken as it is.
              const int retries_made = m.in_step() - 1;
              if (parse::has(a, "00.000") && retries_made < 5) return resend(qgmr, 2000);  // version not ready yet
              if (store_subversion(s, a)) return nv_read_or_done();
              // A missing version text does not fail the dialogue: five passes wait and the sixth
              // goes on, leaving the stored sub-version unchanged.
              return m.in_step() > 5 ? nv_read_or_done() : stay();
            }}}},
      {8, {{{"+QNVFR: 11000000"}, [](Machine&, std::string_view) { return to(9, std::string(kCmdNvWrite)); }},
           {{}, wait_then(10, [] { return finish(0); })}}},
      {9, {{{"OK"}, [](Machine&, std::string_view) { return finish(0); }},
           {{}, wait_then(10, [] { return finish(0); })}}},
  };
  MachineSpec spec;
  spec.name = "module_info";
  spec.wait_ms = 300;
  spec.max_passes = 100;
  spec.on_timeout = [](int step) { RK_ERROR("Init timeout,eNetRegLocation=%d\n", step); };
  Machine machine(s, spec, std::move(steps));
  return log_result(machine.run("ATE1\r", 2));
}

// Returns 0 also when no version arrived within the five reads; dst then keeps its old content, so
// callers have to look at dst and not only at the result.
int get_module_ver(Session& s, std::string& dst) {
  std::lock_guard<std::recursive_mutex> lock(s.port().exchange_mutex());
  if (!s.ensure_port()) return kAtPortUnusable;
  if (s.send(kCmdQgmr) == kAtPortUnusable) return kAtPortUnusable;
  for (int read = 0; read < 5 && s.host().work_allowed(); ++read) {
    const std::string a = s.port().read_answer(150);
    if (s.host().abandon_modem()) return kAtAbandoned;
    // The first read is parsed whatever it contains; later reads count only when they name an
    // EG95, so that late unrelated text is not taken for the version.
    const auto text = read == 0 ? parse::qgmr_text(a) : (parse::has(a, "EG95") ? parse::qgmr_text(a) : std::nullopt);
    if (text) {
      dst = parse::compact_version(s.params().module_version, *text);
      RK_LOGI("module_QGver = %s\n", dst.c_str());
      return 0;
    }
  }
  return 0;
}

int fill_module_subversion(Session& s) {
  // A stored sub-version ends the call before the port is touched.
  if (!s.params().module_subversion.empty()) return 0;
  std::string v;
  const int rc = get_module_ver(s, v);
  if (!v.empty() && v != s.params().module_subversion) {
    s.params().module_subversion = v;
    RK_LOGI("version:%s\n", v.c_str());
    s.host().params_changed();
  }
  return rc;
}

int qlog_config(Session& s) {
  // The sense is inverted: switching the log on sends dbgctl 0, switching it off sends 1.
  const char* cmd = s.params().qlog_switch ? "at+qcfg=\"dbgctl\",0\r" : "at+qcfg=\"dbgctl\",1\r";
  RK_LOGI("config qlog:%s\n", cmd);
  const auto r = s.exchange({cmd, 200, 30, {"OK", "ERROR"}});
  return r.code == 0 ? 0 : -1;
}

int start_qlog_collector(Session& s) {
  if (!s.params().qlog_switch) return 0;
  const std::string dir = "/sdcard/mmcblk0p1/qlog/";
  if (!rk::platform::dir_exists(dir) && rk::platform::make_dirs(dir, 0700) != 0) return -1;
  const auto t = rk::platform::clock().utc_now();
  char stamp[40];
  // Fixed-width, zero-padded fields make the directory names sort by time, and the milliseconds
  // keep two starts within one second apart.
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d.%03d", t.year, t.month, t.day, t.hour, t.minute, t.second,
                t.millisecond);
  auto proc = rk::platform::BackgroundProcess::start({"/customer/QLog", "-s", dir + stamp});
  if (!proc) return -1;
  // The process handle moves into the modem state so that it outlives this function.
  s.state().qlog_collector = std::move(proc);
  return 0;
}

int freq_clean(Session& s) {
  const char* cmd = has_rf_param_reset(s.params().module_version) ? "AT+QPRTPARA=3\r" : "AT+RSTSET\r";
  return s.exchange({cmd, 200, 10}).code == 0 ? 0 : -1;
}

int wait_sim_card(Session& s) {
  int requeries = 0;
  // A present SIM ends this dialogue at once, whereas registration passes its own follow-up to the
  // same rules.
  std::vector<Step> steps{{1, sim_presence_rules(s, requeries, [](Machine&, std::string_view) { return finish(0); })}};
  MachineSpec spec;
  spec.name = "wait_sim";
  spec.wait_ms = 300;
  // 300 passes of 300 ms bound the wait to roughly 90 s.
  spec.max_passes = 300;
  spec.on_pass = [](int pass, int step) { RK_LOGD("time:%d--MMC:%d\n", pass, step); };
  std::lock_guard<std::recursive_mutex> lock(s.port().exchange_mutex());
  if (!s.ensure_port()) return kAtPortUnusable;
  Machine machine(s, spec, std::move(steps));
  return machine.run(kCmdSimStat, 1);
}

int csim_sleep_set(Session& s, int flag) {
  // The flag is inverted here: 0 enables SIM sleep and any other value disables it, unlike
  // clat_set, where non-zero enables.
  return s.exchange({flag == 0 ? "AT$QCSIMSLEEP=1\r" : "AT$QCSIMSLEEP=0\r", 200, 10}).code == 0 ? 0 : -1;
}

int clat_set(Session& s, int flag) {
  return s.exchange({flag != 0 ? "AT+QCFG=\"CLAT\",1\r" : "AT+QCFG=\"CLAT\",0\r", 200, 60}).code == 0 ? 0 : -1;
}

int apn_set(Session& s) {
  // The context number depends on the module and the APN, so both must be loaded before this call.
  // Texts that qicsgp_command refuses give -1 without any exchange.
  const auto cmd = qicsgp_command(s, data_context_id(s.params().module_version, s.params().apn));
  if (!cmd) return -1;
  return s.exchange({*cmd, 200, 3}).code == 0 ? 0 : -1;
}

// Only the success of the query is reported; the measured levels are not handed back.
int antenna_signal_get(Session& s) { return s.exchange({"AT+QRXPWR\r", 200, 3}).code == 0 ? 0 : -1; }

}  // namespace rk::modem
