// SIM initialisation and operator selection.
#include <array>
#include <cstdio>

#include "rk_apn_table.h"
#include "rk_clock.h"
#include "rk_log.h"
#include "rk_modem_ops.h"
#include "rk_modem_steps.h"

namespace rk::modem {
namespace {

// Drives the module over AT commands until the SIM answers and an APN fits its operator. sim_init
// runs the long step machine; the other entry points run shorter machines or single exchanges for
// one identifier, the preferred operator list or a change of SIM profile. Identifiers and the APN
// land in the session's params, and the operators seen and the polling flag in its state. The
// exchange mutex is recursive because these functions call one another while holding it. In a step
// table, to(n, command) names the step whose rules judge the answer to that command, and an empty
// pattern list takes whatever the rules before it did not.
constexpr std::array<std::string_view, 9> kVerizonCodes{"31000", "31001", "31059", "31089", "31091",
                                                        "31111", "31127", "31128", "31139"};
// sim_network_priority_set writes these to list positions 1 to 10 in this order, and its loops
// stop at a literal 10. A change of length has to be made there too.
constexpr std::array<std::string_view, 10> kUsPreferredOperators{"311480", "310010", "310590", "310890", "310910",
                                                                 "311110", "311270", "311280", "311390", "310000"};
constexpr std::string_view kTmobileUsCode = "31016";  // any code of the T-Mobile US row
constexpr std::string_view kCmdCpin = "AT+CPIN?\r";
constexpr std::string_view kCmdCcid = "AT+QCCID\r";
constexpr std::string_view kCmdCgdcontEmpty = "AT+CGDCONT=1,\"IPV4V6\",\"\"\r";

// Compares the first five characters only, so "311270" matches "31127". "311480" becomes "31148",
// which is not in the list; callers treat that code as a case of its own.
bool is_verizon_code(std::string_view code) {
  for (auto v : kVerizonCodes) {
    if (code.substr(0, 5) == v) return true;
  }
  return false;
}

// substr clamps to the length of s, so a text shorter than the prefix, such as an empty ICCID,
// compares unequal instead of throwing.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// An answer without a readable ICCID leaves the stored one in place, so a caller that tests the
// prefix afterwards may be looking at the earlier value. The host is told only when the value
// differs.
void store_iccid(Session& s, std::string_view answer) {
  const auto id = parse::iccid(answer);
  if (!id) return;
  if (*id != s.params().iccid) {
    s.params().iccid = *id;
    s.host().params_changed();
  }
  RK_LOGI("ICCID=%s\n", id->c_str());
}

void store_operator_code(Session& s, const std::string& code) {
  RK_LOGI("operationCode:%s\n", code.c_str());
  if (code != s.params().operator_code) {
    s.params().operator_code = code;
    s.host().params_changed();
  }
}

// Replaces whatever auto_operation_adaptation wrote just before. User and password are cleared as
// well, so that credentials of the table row are not sent with this APN.
void use_hologram_apn(Session& s) {
  ModemParams& p = s.params();
  p.apn = "hologram";
  p.apn_user.clear();
  p.apn_password.clear();
  s.host().params_changed();
}

// The four step machines of this file share these limits. The on_pass line logs the step number,
// which is the quickest way to see where a run got stuck.
MachineSpec sim_spec(const char* name) {
  MachineSpec spec;
  spec.name = name;
  spec.wait_ms = 300;
  spec.max_passes = 300;
  spec.on_pass = [](int pass, int step) { RK_LOGD("time:%d--MMC:%d\n", pass, step); };
  return spec;
}

}  // namespace

// Copies the table row of the operator into the params. Without a row it returns
// kAtUnknownOperator and the APN, user and password stay as they were, which is what the callers
// then go on with.
int auto_operation_adaptation(Session& s, std::string_view operator_code) {
  RK_LOGI("Auto_Operation_Adjust NEW, Name:%.*s\n", static_cast<int>(operator_code.size()), operator_code.data());
  const auto entry = apn_table().find(operator_code);
  if (!entry) return kAtUnknownOperator;
  ModemParams& p = s.params();
  if (p.apn != entry->apn || p.apn_user != entry->user || p.apn_password != entry->password) {
    p.apn = entry->apn;
    p.apn_user = entry->user;
    p.apn_password = entry->password;
    s.host().params_changed();
  }
  // Outside the comparison on purpose: a password that already matched the table must be
  // registered as a secret too.
  s.port().add_secret(p.apn_password);
  return 0;
}

// Remembers each operator once, by its five-character key. Slots fill from the front, so the first
// empty one proves the key is new: "31026" goes into slot 0 and returns 0, and the same code again
// returns -1. An empty code is refused, and so is any code once the count is above 5, which means
// a sixth operator can still be stored but a seventh cannot.
int polling_comparison_imsi(Session& s, std::string_view code) {
  ModemState& st = s.state();
  RK_LOGI("CIMIcount = %d,operatorName = [%.*s]\n", st.seen_operator_count, static_cast<int>(code.size()), code.data());
  if (code.empty() || st.seen_operator_count > 5) return -1;
  const std::string_view key = code.substr(0, 5);
  for (auto& entry : st.seen_operators) {
    if (entry.empty()) {
      entry = key;
      ++st.seen_operator_count;
      return 0;
    }
    if (entry == key) return -1;
  }
  return 0;
}

// A return of 0 means the module answered, not that an ICCID was stored, because store_iccid skips
// an answer it cannot parse. An unusable port keeps its own code; other failures become -1.
int query_iccid(Session& s) {
  const auto r = s.exchange({std::string(kCmdCcid), 200, 5, {"+QCCID: "}});
  if (r.code == kAtPortUnusable) return kAtPortUnusable;
  if (r.code != 0) return -1;
  store_iccid(s, r.answer);
  return 0;
}

// Asks the module only while no ICCID is stored. The result of that query is not passed on, so 0
// can come with an empty string; callers have to check the text. At most 21 characters are copied.
int get_iccid(Session& s, std::string* dst) {
  if (dst == nullptr) {
    RK_LOGE("pointer is NULL\n");
    return -1;
  }
  if (s.params().iccid.empty()) {
    RK_LOGI("ICCID is emty, query iccid\n");
    query_iccid(s);
  }
  *dst = s.params().iccid.substr(0, 21);
  return 0;
}

// take_imei accepts a number only after two equal reads in a row, so the second attempt is the
// earliest success, and reads A, B, B still succeed on the third. The lock spans all attempts to
// keep other exchanges from coming between the reads.
int get_imei(Session& s) {
  std::lock_guard<std::recursive_mutex> lock(s.port().exchange_mutex());
  std::string pending;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto r = s.exchange({"AT+GSN\r", 200, 3});
    if (r.code == kAtPortUnusable || r.code == kAtAbandoned) {
      // An abandoned exchange ends the loop only if the host still wants modem work stopped;
      // otherwise the remaining attempts go on. An unusable port ends it in either case.
      if (!s.host().work_allowed() || s.host().abandon_modem() || r.code == kAtPortUnusable) return r.code;
    }
    if (take_imei(s, pending, r.answer) == ImeiRead::accepted) return 0;
  }
  return -1;
}

// On failure dst is left untouched, so sim_ota_check, which passes in an empty string, sees an
// unknown network as empty.
int operator_imsi_get(Session& s, std::string& dst) {
  const auto r = s.exchange({"AT+QNWINFO\r", 200, 3, {"+QNWINFO:"}});
  const auto op = r.code == 0 ? parse::qnwinfo_operator(r.answer) : std::nullopt;
  if (!op) {
    RK_LOGW("extract failed\n");
    return -1;
  }
  dst = *op;
  return 0;
}

int module_complete_init(Session& s) {
  if (!s.host().work_allowed()) {
    RK_LOGI("net power off\r\n");
    return kAtAbandoned;
  }
  s.host().mcu_powerkey_time_set(powerkey_time_for(s.params().module_version));
  return sim_init(s);
}

// The usual path is echo on, IMEI, revision and version, SIM presence, ICCID, module settings,
// IMSI, the operator's context and last the +CPIN? check in step 30. Verizon variants go from the
// version to the NV item and then to step 30, without the ICCID and IMSI steps. Step numbers are
// labels and do not follow the order of running.
int sim_init(Session& s) {
  std::lock_guard<std::recursive_mutex> lock(s.port().exchange_mutex());
  if (!s.ensure_port()) return kAtPortUnusable;
  s.host().mcu_watchdog_set(5);
  ModemParams& p = s.params();
  // A reference, not a copy: when the revision or version steps store a new module version, the
  // model checks in later steps see it.
  const std::string& model = p.module_version;
  std::string pending_imei;
  bool report_in_usr = true;
  // sim_presence_rules keeps a reference to this counter, so it has to live here, outside the step
  // table, until the machine has finished.
  int simstat_requeries = 0;
  int restores = 0;
  bool restore_requested = false;
  const std::string qgmr(kCmdQgmr), cpin(kCmdCpin), qicsgp1("AT+QICSGP=1\r");

  auto cpin_step = [&]() { return to(30, cpin); };
  // Sends the question again only when the pass count in the step is a multiple of 5, as at 5 and
  // 10. The passes between just wait, which gives a starting SIM time to answer.
  auto cpin_not_yet = [&](Machine& m) {
    if (m.in_step() % 5 != 0) return stay();
    RK_LOGD("--------count:%d.--------\n", m.in_step());
    return resend(cpin);
  };
  auto model_branch = [&]() {
    if (is_verizon_variant(model)) return to(28, std::string(kCmdNvRead));
    if (is_eg915q(model)) return to(18, "AT+QSIMDET=0,1\r");
    return to(1, std::string(kCmdSimStat));
  };
  // EG915G modules take their data path down before the default context changes.
  auto eg915g_teardown = [&](bool set_apn) {
    // With set_apn false the APN is left to step 5, which calls apn_set for these modules after it
    // has emptied context 1. The paths through steps 6 and 8 pass true, as they do not go through
    // step 5 on an EG915G.
    if (!is_eg915g(model)) return;
    usb_net_deinit(s);
    eg915g_deact_pdp(s);
    if (set_apn) apn_set(s);
  };
  // The order of the tests decides. The code is looked at before the APN, so a Verizon code or
  // "31148" wins whatever APN is stored; the APN tests then read what step 27 has just taken from
  // the table. What is left gets the hologram APN and is polled.
  auto operator_decision = [&](const std::string& code) {
    ModemState& st = s.state();
    if (is_verizon_code(code)) {
      eg915g_teardown(true);
      return to(6, qicsgp1);
    }
    // Recorded and polled like the last case, but the APN is kept. The comparison is exact, so it
    // counts on a five-character code.
    if (code == "31148") {
      polling_comparison_imsi(s, code);
      st.imsi_polling = 1;
      eg915g_teardown(true);
      return to(6, qicsgp1);
    }
    if (parse::has(p.apn, "nxtgenphone")) {
      eg915g_teardown(true);
      return to(8, qicsgp1);
    }
    if (parse::has(p.apn, "CTNET")) {
      st.imsi_polling = 0;
      eg915g_teardown(false);
      return to(5, std::string(kCmdCgdcontEmpty));
    }
    polling_comparison_imsi(s, code);
    st.imsi_polling = 1;
    use_hologram_apn(s);
    eg915g_teardown(false);
    return to(5, std::string(kCmdCgdcontEmpty));
  };

  std::vector<Step> steps{
      {15, {{{"OK"}, [](Machine&, std::string_view) { return to(16, "AT+GSN\r"); }},
            {{}, [](Machine&, std::string_view) { return resend("ATE1\r"); }}}},
      {16, {{{}, [&](Machine&, std::string_view a) {
               switch (take_imei(s, pending_imei, a)) {
                 case ImeiRead::accepted: return to(19, "ATI\r");
                 case ImeiRead::first_or_mismatch: return resend("AT+GSN\r", 100);
                 case ImeiRead::none: break;
               }
               // No answer yet means keep waiting; an answer without a usable IMEI, such as a late
               // line of another command, gets the question again.
               return a.empty() ? stay() : resend("AT+GSN\r", 100);
             }}}},
      {19, {{{"OK", "ERROR"}, [&](Machine&, std::string_view a) {
               store_revision(s, a);
               // Also sets report_in_usr, which step 20 needs to create the file in the same place
               // it was listed. Firmware without such a file goes straight on to the version
               // query.
               if (auto list = update_report_list_command(a, report_in_usr)) return to(20, *list, 500);
               return to(17, qgmr, 100);
             }},
            {{}, [](Machine&, std::string_view) { return resend("ATI\r", 100); }}}},
      {20, {{{"ERROR: 417"}, [&](Machine&, std::string_view) { return to(21, update_report_create_command(report_in_usr), 1000); }},
            {{"OK"}, [&](Machine&, std::string_view) { return to(17, qgmr); }},
            {{}, [](Machine& m, std::string_view) {
               // After more than 10 passes the machine goes back to "ATI", which works out the
               // listing command afresh.
               if (m.in_step() > 10) return to(19, "ATI\r");
               Go wait = stay();
               wait.pause_before_ms = 500;
               return wait;
             }}}},
      {21, {{{"OK"}, [&](Machine&, std::string_view) { return to(17, qgmr); }},
            {{}, [](Machine&, std::string_view) { return to(19, "ATI\r"); }}}},
      {17, {{{}, [&](Machine& m, std::string_view a) {
               // store_subversion stands first so that a version in this answer is stored before
               // model_branch reads the model. After more than 5 passes the run goes on with the
               // version already known.
               if (store_subversion(s, a) || m.in_step() > 5) return model_branch();
               return stay();
             }}}},
      {28, {{{"+QNVFR: 11000000"}, [](Machine&, std::string_view) { return to(29, std::string(kCmdNvWrite)); }},
            {{}, [&](Machine&, std::string_view) { return cpin_step(); }}}},
      {29, {{{"OK"}, [&](Machine&, std::string_view) { return cpin_step(); }}}},
      {18, {{{"OK"}, [](Machine&, std::string_view) { return to(1, std::string(kCmdSimStat)); }}}},
      {1, sim_presence_rules(s, simstat_requeries, [](Machine& m, std::string_view) {
         // Waiting for the SIM may have used up many passes; the steps after it start with a full
         // budget.
         m.reset_passes();
         return to(23, std::string(kCmdCcid));
       })},
      {23, {{{"+QCCID: "}, [&](Machine& m, std::string_view a) {
               store_iccid(s, a);
               // The ICCID was stored one line earlier, so the prefix belongs to the card now in
               // use if the answer was readable. The call runs a second machine inside this one
               // and takes the same mutex again, which works only because the mutex is recursive.
               if (starts_with(p.iccid, "8935") && p.verizon_priority == 1 && sim_network_priority_set(s) != 0) {
                 RK_ERROR("SimCard ota failed\n");
                 s.host().sim_status_set(0);
                 m.set_result(kAtNoSim);
                 return finish(kAtNoSim);
               }
               return to(2, "AT+QCFG=\"ntp\",3,5\r");
             }},
            {{}, [](Machine& m, std::string_view) { return m.in_step() > 10 ? to(23, std::string(kCmdCcid)) : stay(); }}}},
      {2, {{{}, [](Machine&, std::string_view) { return to(3, "AT+QURCCFG=\"urcport\",\"usbat\"\r"); }}}},
      {3, {{{}, [](Machine&, std::string_view) { return to(4, "AT+QCFG=\"risignaltype\",\"physical\"\r"); }}}},
      {4, {{{"OK"}, [&](Machine&, std::string_view) { return to(is_eg915(model) ? 22 : 12, "AT+QCFG=\"urc/ri/other\",\"off\"\r"); }}}},
      {12, {{{"OK"}, [](Machine&, std::string_view) { return to(13, "AT+QNVW=3006,0,\"FF00\"\r"); }}}},
      {13, {{{"OK"}, [](Machine&, std::string_view) { return to(14, "AT+QLWCFG=\"urc\",0\r"); }}}},
      {14, {{{"OK"}, [](Machine&, std::string_view) { return to(22, "AT+QLWCFG=\"startup\",0\r"); }}}},
      {22, {{{"OK"}, [](Machine&, std::string_view) { return to(27, "AT+CIMI\r"); }}}},
      {27, {{{"OK"}, [&](Machine&, std::string_view a) {
               const auto code = parse::operator_code_from_cimi(a);
               if (!code) return resend("AT+CIMI\r", 500);
               store_operator_code(s, *code);
               // Has to come before the next two lines: the CLAT choice and operator_decision both
               // read the APN it writes. An unknown operator is no error here, and the stored APN
               // is then used.
               auto_operation_adaptation(s, *code);
               if (is_eg915q(model)) clat_set(s, p.apn == apn_table().apn_of(kTmobileUsCode) ? 1 : 0);
               return operator_decision(*code);
             }},
            {{}, [](Machine&, std::string_view) { return resend("AT+CIMI\r", 500); }}}},
      {6, {{{"+QICSGP:"}, [&](Machine&, std::string_view a) {
              if (is_eg915q(model)) return to(5, std::string(kCmdCgdcontEmpty));
              // The parsed field still has its quotes, so the comparison text needs them too. A
              // missing field becomes an empty string, counts as different and leads to the
              // restore.
              if (parse::qicsgp_apn_field(a).value_or("") != "\"ims\"") {
                restore_requested = true;
                return to(26, "AT+QPRTPARA=3\r");
              }
              return is_verizon_variant(model) ? cpin_step() : to(28, std::string(kCmdNvRead));
            }}}},
      {26, {{{"OK"}, [&](Machine& m, std::string_view) {
               // One request allows one reset. The flag is cleared below, so an "OK" without a new
               // request from step 6 only waits.
               if (!restore_requested) return stay();
               // Three resets are allowed. restores goes 0, 1, 2, 3, and the fourth request ends
               // the run with kAtRegisterTimeout instead of resetting the module forever.
               if (restores >= 3) {
                 m.set_result(kAtRegisterTimeout);
                 return finish(kAtRegisterTimeout);
               }
               ++restores;
               restore_requested = false;
               s.port().module_reset();
               if (s.port().ensure_open() < 1) return finish(kAtPortUnusable);
               return to(15, "ATE1\r");
             }}}},
      {8, {{{"+QICSGP:"}, [&](Machine&, std::string_view a) {
              // If the context already holds this APN, the rewrite and the radio off and on of
              // steps 9 to 11 are skipped.
              if (parse::qicsgp_apn_field(a).value_or("") != "\"nxtgenphone\"") {
                return to(9, "AT+CGDCONT=1,\"IPV4V6\",\"nxtgenphone\"\r");
              }
              return cpin_step();
            }}}},
      {9, {{{"OK", "ERROR"}, [](Machine&, std::string_view) { return to(10, "AT+CFUN=4\r"); }}}},
      {10, {{{"OK"}, [](Machine&, std::string_view) { return to(11, "AT+CFUN=1\r"); }}}},
      {11, {{{"OK"}, [&](Machine&, std::string_view) { return cpin_step(); }}}},
      {5, {{{"OK", "ERROR"}, [&](Machine&, std::string_view) {
              if (is_eg915g(model)) apn_set(s);
              return cpin_step();
            }}}},
      // "+CPIN: NOT READY" is a SIM still starting up, not a missing one: it is asked again
      // like any other answer, within the step budget. It holds "NOT" and "READY", so it is
      // looked for before either.
      {30, {{{"NOT READY"}, [&](Machine& m, std::string_view) { return cpin_not_yet(m); }},
            {{"NOT"}, [&](Machine& m, std::string_view) {
               s.host().sim_status_set(0);
               s.state().sim_status = 0;
               m.set_result(kAtNoSim);
               return finish(kAtNoSim);
             }},
            {{"READY"}, [](Machine& m, std::string_view) { return finish(m.result()); }},
            {{"SIM"}, [](Machine&, std::string_view) { return stay(); }},
            {{}, [&](Machine& m, std::string_view) { return cpin_not_yet(m); }}}},
  };
  Machine machine(s, sim_spec("sim_init"), std::move(steps));
  // The first command is "ATE1" and step 15 judges its answer. The rules hold references to locals
  // of this function, so the machine must not outlive it.
  const int ret = machine.run("ATE1\r", 15);
  if (ret == kAtNoSim) s.state().sim_insert_status = 0;
  return log_result(ret);
}

// Reads the preferred operator list and, unless it already fits, deletes positions 1 to 10, writes
// the ten codes, restarts the radio and waits for the SIM and its ICCID. A SIM that answers the
// first query with ERROR has no such list to set and counts as success, so sim_init carries on.
int sim_network_priority_set(Session& s) {
  std::lock_guard<std::recursive_mutex> lock(s.port().exchange_mutex());
  if (!s.ensure_port()) return kAtPortUnusable;
  int index = 1;
  auto write_cmd = [](int i) {
    char cmd[64];
    // Position i takes array entry i - 1, so i = 1 gives AT+CPOL=1,2,"311480",1,1,1,1. The
    // std::string is there because %s needs a terminated text, which a string_view does not
    // promise.
    std::snprintf(cmd, sizeof cmd, "AT+CPOL=%d,2,\"%s\",1,1,1,1\r", i, std::string(kUsPreferredOperators[static_cast<size_t>(i - 1)]).c_str());
    return std::string(cmd);
  };
  auto delete_cmd = [](int i) { return "AT+CPOL=" + std::to_string(i) + "\r"; };
  std::vector<Step> steps{
      {1, {{{"ERROR"}, [](Machine&, std::string_view) {
              RK_LOGW("SimCard not support.\n");
              return finish(0);
            }},
           {{"OK"}, [&](Machine&, std::string_view a) {
              if (parse::cpol_lists(a, kUsPreferredOperators)) {
                RK_LOGI("sim network priority no need set\n");
                return finish(0);
              }
              index = 1;
              return to(2, delete_cmd(index));
            }},
           {{}, [](Machine&, std::string_view) { return resend("AT+CPOL?\r"); }}}},
      {2, {{{"OK", "ERROR"}, [&](Machine&, std::string_view) {
              // Step 1 has sent the command for position 1, so each answer sends the next, and the
              // answer to position 10 starts the writing. ERROR moves on as well, so one refused
              // position does not stop the round.
              if (index < 10) return resend(delete_cmd(++index));
              index = 1;
              return to(3, write_cmd(index));
            }}}},
      {3, {{{"OK", "ERROR"}, [&](Machine&, std::string_view) {
              if (index < 10) return resend(write_cmd(++index));
              return to(4, "AT+CPOL?\r");
            }}}},
      {4, {{{"OK"}, [](Machine&, std::string_view) { return to(5, "AT+CFUN=0\r"); }}}},
      {5, {{{"OK"}, [](Machine&, std::string_view) { return to(6, "AT+CFUN=1\r"); }}}},
      {6, {{{"OK"}, [](Machine&, std::string_view) { return to(7, std::string(kCmdSimStat)); }}}},
      {7, {{{"+QSIMSTAT: 0,1"}, [&](Machine&, std::string_view) {
              s.host().sim_status_set(1);
              return to(8, std::string(kCmdCcid));
            }},
           {{"+CPIN: NOT INSERTED"}, [&](Machine&, std::string_view) {
              s.host().sim_status_set(0);
              return finish(kAtNoSim);
            }},
           {{}, [](Machine&, std::string_view) { return resend(std::string(kCmdSimStat)); }}}},
      {8, {{{"+QCCID: "}, [&](Machine&, std::string_view a) {
              store_iccid(s, a);
              return finish(0);
            }},
           {{}, [](Machine& m, std::string_view) { return m.in_step() > 10 ? to(8, std::string(kCmdCcid)) : stay(); }}}},
  };
  Machine machine(s, sim_spec("sim_priority"), std::move(steps));
  return machine.run("AT+CPOL?\r", 1);
}

int sim_rplmn_clean(Session& s) {
  std::lock_guard<std::recursive_mutex> lock(s.port().exchange_mutex());
  if (!s.ensure_port()) return kAtPortUnusable;
  // Location information, packet-switched location information, EPS location information.
  const std::string loci = "AT+CRSM=214,28542,0,0,11,\"" + std::string(22, 'F') + "\"\r";
  // The length before the data counts bytes, two hex digits each: 28 digits for 14 here, 22 for 11
  // above and 36 for 18 below. Change both together.
  const std::string psloci = "AT+CRSM=214,28531,0,0,14,\"" + std::string(28, 'F') + "\"\r";
  const std::string epsloci = "AT+CRSM=214,28643,0,0,18,\"" + std::string(36, 'F') + "\"\r";
  std::vector<Step> steps{
      {1, {{{"OK", "ERROR"}, [&](Machine&, std::string_view) { return to(2, psloci); }}}},
      {2, {{{"OK", "ERROR"}, [&](Machine&, std::string_view) { return to(3, epsloci); }}}},
      {3, {{{"OK", "ERROR"}, [](Machine&, std::string_view) { return finish(0); }}}},
  };
  Machine machine(s, sim_spec("rplmn_clean"), std::move(steps));
  return machine.run(loci, 1);
}

// Picks the APN again when the SIM may have changed its operator. It goes by the stored ICCID if
// the query fails. Cards with neither prefix switch polling off and return 0 without a machine
// run.
int sim_operator_change_check(Session& s) {
  std::lock_guard<std::recursive_mutex> lock(s.port().exchange_mutex());
  query_iccid(s);
  ModemParams& p = s.params();
  if (!starts_with(p.iccid, "8935") && !starts_with(p.iccid, "8914")) {
    RK_LOGI("Not a hologram sim card, no changes needed.\n");
    s.state().imsi_polling = 0;
    return 0;
  }
  s.state().imsi_polling = 1;
  if (!s.ensure_port()) return kAtPortUnusable;
  s.host().mcu_watchdog_set(5);
  std::vector<Step> steps{
      {1, {{{"ERROR"}, [](Machine&, std::string_view) { return resend("AT+CIMI\r", 500); }},
           {{"OK"}, [&](Machine&, std::string_view a) {
              const auto code = parse::operator_code_from_cimi(a);
              if (!code) return resend("AT+CIMI\r", 500);
              store_operator_code(s, *code);
              auto_operation_adaptation(s, *code);
              // Ends before the code is recorded, so Verizon codes do not take up a slot in the
              // list of seen operators. "31148" is recorded first and then ends with its APN
              // unchanged.
              if (is_verizon_code(*code)) return finish(0);
              polling_comparison_imsi(s, *code);
              if (*code == "31148") return finish(0);
              use_hologram_apn(s);
              return to(2, std::string(kCmdCgdcontEmpty));
            }}}},
      {2, {{{"OK", "ERROR"}, [](Machine&, std::string_view) { return finish(0); }}}},
  };
  Machine machine(s, sim_spec("operator_change"), std::move(steps));
  return machine.run("AT+CIMI\r", 1);
}

// Waits for the SIM to change its profile, seen by an ICCID that no longer starts with "8935". It
// returns 0 whether or not that happens, so callers learn the outcome from the ICCID. The exchange
// mutex is held through the whole wait, which can last three minutes.
int sim_ota_check(Session& s) {
  std::lock_guard<std::recursive_mutex> lock(s.port().exchange_mutex());
  ModemParams& p = s.params();
  s.host().mcu_watchdog_set(5);
  query_iccid(s);
  std::string network_operator;
  operator_imsi_get(s, network_operator);
  RK_LOGI("SimOtaCount:%d\n", p.sim_ota_count);
  // Counts 0, 1 and 2 pass, so a card gets three rounds at most.
  if (!starts_with(p.iccid, "8935") || p.sim_ota_count > 2) {
    RK_LOGI("no need sim ota\n");
    return 0;
  }
  // The module names the network by MCC and MNC ("311480"); the operator is the 5-character
  // code, as everywhere else.
  if (!p.rplmn_cleaned && network_operator.substr(0, 5) != "31148") {
    const bool wrap = is_eg915q(p.module_version);
    if (wrap) csim_sleep_set(s, 0);
    sim_rplmn_clean(s);
    if (wrap) csim_sleep_set(s, 1);
    p.rplmn_cleaned = true;
  }
  // Counted before the wait, so a round cut short by a power-off still uses up one of the three.
  // The call below reports this count and rplmn_cleaned together.
  ++p.sim_ota_count;
  s.host().params_changed();
  // Eighteen rounds of 10 seconds, 10 to 180. A failed query keeps the old ICCID and so just leads
  // to another round.
  for (int waited = 10; waited <= 180 && s.host().work_allowed(); waited += 10) {
    RK_LOGI("time:%d\n", waited);
    rk::platform::clock().sleep_ms(10000);
    query_iccid(s);
    if (!starts_with(p.iccid, "8935")) {
      RK_LOGI("sim ota finish\n");
      return 0;
    }
  }
  return 0;
}

}  // namespace rk::modem
