// Network registration, radio information and signal, and the module's power saving at
// power-off.
#include <algorithm>

#include "rk_clock.h"
#include "rk_log.h"
#include "rk_modem_ops.h"
#include "rk_modem_steps.h"

namespace rk::modem {
namespace {

// The variants share one step table but take different paths. full starts polling at once and ends
// by storing the settings; pir checks the SIM and prepares the context first; instant checks the
// SIM and, once registered, skips the window-size steps. Only full asks for the operator name.
enum class Variant { full, pir, instant };

// Steps of the registration dialogue.
enum : int {
  kAt = 1,
  kSimPresence,
  kContext,
  kRegPoll,
  kImsiCheck,
  kWindow0,
  kWindow1,
  kRadioInfo,
  kOperatorName,
  kSignal4g,
  kSignal3g,
  kStoreSettings,
};

// One poll takes about 500 ms, the read wait plus the pause: 180 polls make 90 s and 1800 make 900
// s.
constexpr int kRegisterPolls = 180;       // about 90 s
constexpr int kMultiImsiPolls = 1800;     // about 15 min
constexpr std::string_view kCmdCgreg = "AT+CGREG?\r";
constexpr std::string_view kCmdQnwinfo = "AT+QNWINFO\r";
constexpr std::string_view kCmdWindow0 = "AT+QCFG=\"tcp/windowsize\",0,100\r";
constexpr std::string_view kCmdWindow1 = "AT+QCFG=\"tcp/windowsize\",1,100\r";

// The step rules hold references to this object, so it must live until the machine has finished.
struct Registration {
  Session& s;
  Variant variant;
  int polls = 0;  // registration polls; signal re-queries continue counting here
  bool no_service_seen = false;

  // The pause complements the variant's read wait: 300 + 200 ms for full, 100 + 400 ms for the
  // others, so the poll limits mean the same time in each.
  int poll_pause_ms() const { return variant == Variant::full ? 200 : 400; }

  void record_mark_time() {
    std::lock_guard<std::mutex> lock(s.state().mu);
    s.state().mark_time = rk::platform::clock().wall_now().sec;
  }

  Go start_signal() {
    // The choice depends on net_generation, so radio_info stores it before going on to the signal
    // step.
    return s.state().net_generation == 4 ? to(kSignal4g, "AT+QCSQ\r") : to(kSignal3g, "AT+CSQ\r");
  }

  Go signal_done(Machine& m) {
    // The result set by the signal step survives the store step: a registration without signal
    // still saves the settings and then returns its own code.
    if (variant == Variant::full) return to(kStoreSettings, "AT&W\r");
    return finish(m.result());
  }

  Go after_radio_info() {
    if (variant == Variant::full) return to(kOperatorName, "AT+COPS?\r");
    return start_signal();
  }

  Go registered(std::string_view answer) {
    const std::string shown = s.port().masked(answer);
    RK_LOGI("reg net sucess:%s", shown.c_str());
    // full leaves here without recording the mark time; the other two record it as soon as
    // registration is confirmed.
    if (variant == Variant::full) return to(kWindow0, std::string(kCmdWindow0));
    record_mark_time();
    if (variant == Variant::pir) return to(kWindow0, std::string(kCmdWindow0));
    return to(kRadioInfo, std::string(kCmdQnwinfo));
  }

  Go not_registered() {
    ++polls;
    // The 181st unsuccessful poll ends the wait when imsi_polling is 0. Otherwise polling
    // continues, and the 1801st leads to the IMSI check.
    if (polls > kRegisterPolls) {
      if (s.state().imsi_polling == 0) {
        RK_ERROR("Register net timeout\n");
        return finish(kAtRegisterTimeout);
      }
      if (polls > kMultiImsiPolls) {
        RK_ERROR("Register net timeout for 15min, check imsi!\n");
        return to(kImsiCheck, "AT+CIMI\r");
      }
    }
    // Polls have their own bounds (180, or 1800 and an IMSI check): they do not use up
    // the pass budget of the rest of the dialogue.
    Go again = resend(std::string(kCmdCgreg), poll_pause_ms());
    again.uncounted = true;
    return again;
  }

  Go imsi_checked(std::string_view answer) {
    const auto code = parse::operator_code_from_cimi(answer);
    if (!code) return resend("AT+CIMI\r", 500);
    RK_LOGI("operationCode:%s\n", code->c_str());
    // The count is taken before the comparison, which may add the code to the list; an unchanged
    // count afterwards shows that nothing was added.
    const int before = s.state().seen_operator_count;
    // A code already seen, or one the full list can no longer take, ends the wait: a SIM
    // that keeps switching must not keep the camera awake indefinitely.
    if (polling_comparison_imsi(s, *code) != 0 || s.state().seen_operator_count == before) return finish(kAtRegisterTimeout);
    // A newly seen operator gets the full polling allowance again.
    polls = 0;
    return to(kRegPoll, std::string(kCmdCgreg));
  }

  Go radio_info(std::string_view answer) {
    const std::string shown = s.port().masked(answer);
    RK_LOGI(variant == Variant::instant ? "net info:%s" : "%s", shown.c_str());
    if (auto band = parse::qnwinfo_band(answer)) {
      RK_LOGD("Extracted string: %s\n", band->c_str());
      // The lock covers only the text; net_generation is atomic and is written without it. When no
      // band can be extracted, the previous text stays.
      std::lock_guard<std::mutex> lock(s.state().mu);
      s.state().operator_band = *band;
    } else {
      RK_LOGW("Failed to extract +QNWINFO string.\n");
    }
    if (parse::has(answer, "No Service")) {
      // One "No Service" answer is given a second chance after 500 ms. The second one counts as
      // generation 2, which sends the dialogue to the AT+CSQ query.
      if (!no_service_seen) {
        no_service_seen = true;
        return resend(std::string(kCmdQnwinfo), 500);
      }
      s.state().net_generation = 2;
      return after_radio_info();
    }
    s.state().net_generation = parse::qnwinfo_generation(answer);
    RK_LOGD("netStr generation:%d\n", s.state().net_generation.load());
    return after_radio_info();
  }

  Go operator_name(std::string_view answer) {
    // A missing name, as in an ERROR answer, or one above 19 characters leaves the stored name
    // alone; the dialogue goes on to the signal either way.
    if (auto name = parse::first_quoted(answer); name && name->size() <= 19) {
      std::lock_guard<std::mutex> lock(s.state().mu);
      s.state().operator_name = *name;
    }
    return start_signal();
  }

  Go signal_4g(Machine& m, std::string_view answer) {
    const auto q = parse::qcsq(answer);
    if (!q) return stay();
    if (!q->has_service) {
      s.state().sim_signal = 0;
      m.set_result(kAtRegisteredNoSignal);
      return signal_done(m);
    }
    if (q->rsrp == 0) {
      // A zero RSRP is treated as not measured yet and asked again. The counter already holds the
      // registration polls: after 3 of them seven re-queries remain, after 12 none.
      if (polls <= 9) {
        ++polls;
        return resend("AT+QCSQ\r");
      }
      s.state().sim_signal = 105;
      m.set_result(kAtRegisteredNoSignal);
      return signal_done(m);
    }
    // The signal is stored as a positive magnitude: an RSRP of -97 becomes 97, so a larger number
    // means a weaker signal. The 3G path stores the CSQ value, where larger is stronger.
    s.state().sim_signal = std::clamp(-q->rsrp, 0, 255);
    RK_LOGD("SINT32:%d\n", q->rsrp);
    return signal_done(m);
  }

  Go signal_3g(Machine& m, std::string_view answer) {
    // An answer that does not parse becomes 0 and is asked again like any value outside 1 to 31,
    // including 99, the code for an unknown level.
    const int value = parse::csq(answer).value_or(0);
    if (value >= 1 && value <= 31) {
      s.state().sim_signal = value;
      RK_LOGD("apn:%s\n", s.params().apn.c_str());
      return signal_done(m);
    }
    if (polls <= 10) {
      ++polls;
      return resend("AT+CSQ\r", 300);
    }
    s.state().sim_signal = 0;
    m.set_result(kAtRegisteredNoSignal);
    return signal_done(m);
  }

  // What the PIR variant prepares before it polls: the default context by APN.
  Go prepare_context() {
    ModemParams& p = s.params();
    ModemState& st = s.state();
    // Each branch fixes how long polling may last as well as the context: imsi_polling 0 selects
    // the 180-poll limit. The first two APNs send no context command and go straight to polling.
    if (parse::has(p.apn, "vzwinternet")) {
      st.imsi_polling = 0;
    } else if (parse::has(p.apn, "hologram2")) {
      // keeps its polling mode
    } else if (parse::has(p.apn, "nxtgenphone")) {
      st.imsi_polling = 0;
      return to(kContext, "AT+CGDCONT=1,\"IPV4V6\",\"nxtgenphone\"\r");
    } else if (st.imsi_polling == 0) {
      return to(kContext, "AT+CGDCONT=1,\"IPV4V6\",\"\"\r");
    }
    return start_polling();
  }

  Go start_polling() {
    // This runs a separate exchange inside the dialogue, before the first registration poll is
    // sent. Its result is ignored, so polling starts even if the APN could not be set.
    if (variant == Variant::pir && is_eg915g(s.params().module_version)) apn_set(s);
    return to(kRegPoll, std::string(kCmdCgreg));
  }

  Go sim_present() {
    // The operator check comes before prepare_context, which chooses its branch by the APN in the
    // parameters.
    sim_operator_change_check(s);
    s.host().mcu_watchdog_set(20);
    return variant == Variant::pir ? prepare_context() : start_polling();
  }
};

int run_registration(Session& s, Variant variant) {
  // The mutex is recursive because steps of this dialogue start exchanges of their own, for
  // example apn_set, while it is held.
  std::lock_guard<std::recursive_mutex> lock(s.port().exchange_mutex());
  if (!s.host().work_allowed()) return 0;
  if (s.port().descriptor() < 1) {
    RK_LOGI("---%d----ttyUSB has not been init, will init ttyUSB!\n", 1);
    if (s.port().ensure_open() < 1) {
      RK_ERROR("-------ttyUSB init fail!\n");
      return kAtPortUnusable;
    }
  }
  Registration reg{s, variant};
  int simstat_requeries = 0;
  auto rule = [&reg](std::vector<std::string_view> texts, Go (Registration::*fn)(std::string_view)) {
    return Rule{std::move(texts), [&reg, fn](Machine&, std::string_view a) { return (reg.*fn)(a); }};
  };
  // next is a plain function pointer, so the lambdas passed in cannot capture anything; they
  // receive the registration as an argument instead.
  auto on_ok = [](Go (*next)(Registration&), Registration& r) {
    return Rule{{"OK"}, [next, &r](Machine&, std::string_view) { return next(r); }};
  };

  std::vector<Step> steps{
      {kAt, {{{}, [](Machine&, std::string_view) { return to(kSimPresence, std::string(kCmdSimStat)); }}}},
      {kSimPresence, sim_presence_rules(s, simstat_requeries, [&reg](Machine&, std::string_view) { return reg.sim_present(); })},
      {kContext, {{{"OK", "ERROR"}, [&reg](Machine&, std::string_view) { return reg.start_polling(); }}}},
      {kRegPoll, {{{"+CGREG: 0,"}, [&reg](Machine&, std::string_view a) {
                     // The step reacts to any status in the +CGREG answer and decides here, so
                     // each unsuccessful answer counts as one poll.
                     return parse::cgreg_registered(a) ? reg.registered(a) : reg.not_registered();
                   }}}},
      {kImsiCheck, {{{"OK"}, [&reg](Machine&, std::string_view a) { return reg.imsi_checked(a); }},
                    {{}, [](Machine&, std::string_view) { return resend("AT+CIMI\r", 500); }}}},
      {kWindow0, {on_ok([](Registration&) { return to(kWindow1, std::string(kCmdWindow1)); }, reg)}},
      {kWindow1, {on_ok([](Registration&) { return to(kRadioInfo, std::string(kCmdQnwinfo)); }, reg)}},
      {kRadioInfo, {rule({"+QNWINFO:"}, &Registration::radio_info)}},
      {kOperatorName, {rule({"+COPS:", "ERROR"}, &Registration::operator_name)}},
      {kSignal4g, {{{"+QCSQ:"}, [&reg](Machine& m, std::string_view a) { return reg.signal_4g(m, a); }}}},
      {kSignal3g, {{{"+CSQ:"}, [&reg](Machine& m, std::string_view a) { return reg.signal_3g(m, a); }}}},
      {kStoreSettings, {{{"OK"}, [&s](Machine& m, std::string_view) {
                          // Step 2 is published only after the settings are stored, and only by
                          // full; host and state are updated together, as with step 1 at the
                          // start.
                          s.host().netsearch_step_set(2);
                          s.state().netsearch_step = 2;
                          return finish(m.result());
                        }}}},
  };

  MachineSpec spec;
  // Registration polls are marked uncounted, so these 300 passes bound only the rest of the
  // dialogue.
  spec.max_passes = 300;
  spec.on_timeout = [](int step) { RK_ERROR("timeout, enMmcLocation=%d\n", step); };
  // A view is enough because it refers only to constants and literals, which stay valid during the
  // run.
  std::string_view first;
  int first_step = kRegPoll;
  switch (variant) {
    case Variant::full:
      spec.name = "register_net";
      spec.wait_ms = 300;
      spec.on_pass = [&reg](int pass, int step) { RK_LOGD("time:%d--callTime:%d--MMC:%d\n", pass, reg.polls, step); };
      s.host().netsearch_step_set(1);
      s.state().netsearch_step = 1;
      s.host().mcu_watchdog_set(21);
      first = kCmdCgreg;
      break;
    case Variant::pir:
      spec.name = "pir_register_net";
      spec.wait_ms = 100;
      spec.on_pass = [&reg](int pass, int step) { RK_LOGD("time:%d callTime:%d--MMC:%d\n", pass, reg.polls, step); };
      s.host().mcu_watchdog_set(20);
      first = "AT\r";
      first_step = kAt;
      break;
    case Variant::instant:
      spec.name = "instant_register_net";
      spec.wait_ms = 100;
      s.host().mcu_watchdog_set(21);
      first = kCmdSimStat;
      first_step = kSimPresence;
      break;
  }
  Machine machine(s, spec, std::move(steps));
  return log_result(machine.run(first, first_step));
}

}  // namespace

int register_net(Session& s) { return run_registration(s, Variant::full); }
int pir_register_net(Session& s) { return run_registration(s, Variant::pir); }
int instant_register_net(Session& s) { return run_registration(s, Variant::instant); }

int sim_register_net(Session& s) {
  // Reports a forbidden start as kAtAbandoned, whereas run_registration returns 0 in that case.
  if (!s.host().work_allowed()) {
    RK_LOGI("net power off\r\n");
    return kAtAbandoned;
  }
  return register_net(s);
}

int module_part_init(Session& s) {
  if (!s.host().work_allowed()) {
    RK_LOGI("net power off\r\n");
    return kAtAbandoned;
  }
  // The send settings can change during a run, so they are refreshed before remote_control picks
  // the variant.
  s.host().refresh_settings(s.params());
  // Instant mode uses its own path except after power-on type 3, which registers like the PIR
  // variant.
  if (s.params().remote_control == 1 && s.host().power_on_type() != 3) return instant_register_net(s);
  return pir_register_net(s);
}

int set_cfun(Session& s) {
  // -1 here also means that the command does not apply. This test and the one in set_qsclk exclude
  // each other: send mode 0 may use sleep, another mode CFUN=0 unless remote control is 1, and
  // then neither is sent.
  if (s.params().remote_control == 1 || s.params().send_mode == 0) return -1;
  RK_LOGI("cmd=%s\n************************\n", "AT+CFUN=0");
  return s.exchange({"AT+CFUN=0\r", 150, 6}).code == 0 ? 0 : -1;
}

int set_qsclk(Session& s) {
  if (s.params().send_mode != 0) return -1;
  if (s.params().remote_control == 1) {
    // The data path is taken down before the module's own MQTT client starts, and both happen
    // before sleep is enabled. A failed start is reported to the host but does not hold back the
    // sleep command.
    usb_net_deinit(s);
    const int r = s.host().module_mqtt_start();
    s.host().keepalive_result(r == 0);
  }
  const auto r = s.exchange({"AT+QSCLK=1\r", 100, 30, {"OK", "ERROR"}});
  if (r.code == kAtPortUnusable) return kAtPortUnusable;
  // Apart from an unusable port, every failure is reduced to kAtStepBudget.
  return r.code == 0 ? 0 : kAtStepBudget;
}

int module_deinit(Session& s) {
  std::lock_guard<std::recursive_mutex> lock(s.port().exchange_mutex());
  // The settings as they are now, not as they were at start-up.
  s.host().refresh_settings(s.params());
  // Both results are ignored so that the port is closed in any case; the close comes last because
  // the two commands still need the port.
  set_cfun(s);
  if (s.host().power_on_type() != 1) set_qsclk(s);
  s.port().close();
  return 0;
}

int signal_level(Session& s, unsigned char* out) {
  if (out == nullptr) {
    RK_LOGE("pointer is NULL\n");
    return -1;
  }
  // sim_signal has a different scale for 4G than for 3G and 2G, so it has to be read together with
  // net_generation, which selects the matching conversion.
  const int sig = s.state().sim_signal;
  *out = static_cast<unsigned char>(s.state().net_generation == 4 ? signal_level_4g(sig) : signal_level_3g(sig));
  return 0;
}

int signal_status(Session& s, unsigned char* out) {
  if (out == nullptr) {
    RK_LOGE("status is NULL\n");
    return -1;
  }
  const int sig = s.state().sim_signal;
  *out = static_cast<unsigned char>(s.state().net_generation == 4 ? signal_status_4g(sig) : signal_status_3g(sig));
  return 0;
}

}  // namespace rk::modem
