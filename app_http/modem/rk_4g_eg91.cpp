// The EG91/EG95 family: full initialisation, partial initialisation, registration and
// sleep, each a table of steps.
#include "rk_4g_steps_common.h"

namespace rk::http_modem {
namespace {

// Drives the EG91/EG95 modules through tables of numbered steps, in which each rule pairs answer
// patterns with the action that picks the next step. Full initialisation identifies the module and
// SIM, chooses the APN and writes the context; the two registration dialogues rely on the ApnGPRS
// it leaves in the task's statistics. Operator codes pass between dialogues through ModemState,
// where the automatic registration also checks for repeated operators. Both registrations end by
// measuring the signal. The step actions refer to locals of the enclosing function, so a table
// must not outlive the call that built it.
constexpr int kEg91ReadMs = 300;
// At one query every 400 ms this allows about 128 s for registration.
constexpr int kRegisterQueries = 320;

// The registration wait: "AT+CGREG?" every 400 ms until home or roaming.
StepDef registration_step(int id, int next, RkNetTask* task) {
  // The rule with the empty pattern list is the fallback for answers that match no rule before it,
  // so it has to stay last.
  return {id, "AT+CGREG?\r",
          {{{"+CGREG: 0,1", "+CGREG: 0,5"},
            [next](StepRun&, std::string_view answer) {
              RK_LOGI("reg net sucess:%s", std::string(rk::at::after(answer, "+CGREG:")).c_str());
              return enter(next);
            }},
           {{},
            [task](StepRun& run, std::string_view) {
              // The limit is tested in the fallback only, so a registered answer to the last query
              // still succeeds. SimServiceFlag 2 turns the timeout into kRk4gNoService unless
              // DebugMode is set.
              if (run.sends() >= kRegisterQueries) {
                RK_LOGW("callTime = %d\n", run.sends());
                const bool no_service = task->statisticsParam->SimServiceFlag == 2 && !task->customerParam->DebugMode;
                return finish(no_service ? kRk4gNoService : kRk4gStepTimeout);
              }
              return ask_again(200, false);
            }}}};
}

// The operator code of the SIM, stored in the statistics' companion state.
std::string read_operator_code(std::string_view answer) {
  std::string code = cimi_operator(answer);
  // An unreadable answer leaves the stored code alone; the empty return value tells the caller to
  // ask again or go on without it.
  if (!code.empty()) {
    RK_LOGI("operationCode:%s\n", code.c_str());
    store_operator_code(code);
  }
  return code;
}

}  // namespace

// Step ids are labels, not an order: 31 and 32 handle the update report file, 50 to 53 the SIM
// check by model, 60 to 64 the indication settings, 110 to 120 the APN branches. The successful
// paths meet in step 12, which waits for the SIM once more before finishing.
int eg91_sim_init(RkNetTask* task) {
  if (!task_complete(task)) return kRk4gStopped;
  TaskPort port(task);
  RkHttpStatistics* s = task->statisticsParam;
  // Kept outside the table so that it survives a repeat of step 2. After a restart through step
  // 120 it still holds the earlier IMEI, and one matching reading is then enough.
  std::string imei_candidate;
  std::string version;
  int restarts = 0;
  std::string report_path;

  // Clears the SIM fields so that details of a card that is gone do not stay in the statistics.
  const auto sim_absent = [s](StepRun&, std::string_view) {
    RK_ERROR("SimCard not inserted.\n");
    clear_sim_fields(s);
    return finish(kRk4gNoSim);
  };
  // Called from the CIMI step once ApnGPRS is final. It sends nothing itself: it returns the
  // action that enters the right branch, together with that branch's first command.
  const auto after_apn = [&](StepRun&) -> StepAction {
    // The APN decision (no command of its own).
    const std::string apn(field(s->ApnGPRS));
    // Must come before the calls to cgdcont, which put the APN into a command.
    if (!apn_usable(apn)) {
      RK_LOGE("APN refused: not printable\n");
      return finish(kRk4gNoApn);
    }
    // These two APNs go straight to the final SIM check without writing a context here.
    // eg91_register_net_auto writes it later through context_repair_command.
    if (apn == "bicsapn" || apn == "America.bics") return enter(12);
    if (apn == "CTNET" || apn == "CMIOT" || apn == "linksnet") {
      RK_LOGI("CFG_SUPPORT_OTHER_SIM-ApnGPRS:%s\n", apn.c_str());
      // Flag 1 marks the other-SIM case. This branch returns before the operator is listed, so the
      // automatic registration adds the code itself.
      s->SimServiceFlag = 1;
      return enter_with(110, cgdcont(apn));
    }
    s->SimServiceFlag = 0;
    {
      std::lock_guard<std::mutex> lock(state().mu);
      // The result of add is ignored, as a repeat is no error here. The marker on the next line
      // matters more: without it, eg91_register_net_auto would find 310410 already listed, get -1
      // from add and refuse the camera's own SIM.
      state().eg91_codes.add(state().operator_code);
      state().recorded_by_full_init = state().operator_code;
    }
    // The context check with its possible parameter reset is limited to these two variants;
    // vzwinternet on other modules takes the ordinary step 110.
    if (apn == "vzwinternet" && (rk::at::has(version, "EG91NAXD") || rk::at::has(version, "EG95NAXD"))) {
      return enter_with(111, cgdcont(apn));
    }
    if (apn == "nxtgenphone") return enter_with(113, cgdcont(apn));
    return enter_with(110, cgdcont(apn));
  };

  std::vector<StepDef> steps = {
      ok_step(1, "ATE1\r", 2),
      {2, "AT+GSN\r",
       {{{"OK"}, [&](StepRun&, std::string_view a) {
           // An IMEI is accepted only when two successive readings agree. Readings A, B, B store B
           // on the third; an empty reading never matches and replaces the candidate.
           const std::string imei = imei_of(a);
           if (!imei.empty() && imei == imei_candidate) {
             set_field(s->IMEI, imei);
             RK_LOGI("imei:%s\n", imei.c_str());
             return enter(3);
           }
           imei_candidate = imei;
           return ask_again();
         }}}},
      {3, "ATI\r",
       {{{"Revision:"}, [&](StepRun&, std::string_view a) {
           version = revision_of(a);
           set_field(s->ModuleVersion, version);
           report_path = update_report_path(version);
           // Step 31 tests for ERROR: 417 ahead of plain ERROR, which the same answer also
           // matches; only that code leads to the open in step 32. The other outcomes go on to
           // step 4, so an ERROR about the report file does not end the initialisation.
           if (!report_path.empty()) return enter_with(31, "at+qflst=\"" + report_path + "\"\r");
           return enter(4);
         }}}},
      {31, "",
       {{{"ERROR: 417"}, [&](StepRun&, std::string_view) { return enter_with(32, "at+qfopen=\"" + report_path + "\",1\r"); }},
        {{"OK", "ERROR"}, [](StepRun&, std::string_view) { return enter(4); }}}},
      {32, "", {{{"OK", "ERROR"}, [](StepRun&, std::string_view) { return enter(4); }}}},
      {4, "AT+QGMR\r",
       {{{"OK"}, [&](StepRun& run, std::string_view a) {
           // A few extra reads for the version text, then on by model: the Verizon variants
           // check the SIM toolkit mask first.
           const std::string sub = subversion_of(a);
           // An empty result does not overwrite an earlier subversion. Once in_step() passes 5 the
           // dialogue goes on without one.
           if (!sub.empty()) set_field(s->ModuleSubversion, sub);
           if (sub.empty() && run.in_step() <= 5) return ask_again();
           return enter(verizon_variant(version) ? 51 : 50);
         }}}},
      {50, "AT+QSIMSTAT?\r",
       {{{"+QSIMSTAT: 0,0", "+CPIN: NOT INSERTED"}, sim_absent},
        {{"+QSIMSTAT: 0,1"}, [](StepRun&, std::string_view) { return enter(60); }}}},
      {51, kFeatureMaskRead,
       {{{"+QNVFR: 11000000"}, [](StepRun&, std::string_view) { return enter(52); }},
        {{"OK", "ERROR"}, [](StepRun&, std::string_view) { return enter(53); }}}},
      ok_step(52, kFeatureMaskWrite, 53),
      {53, "AT+CPIN?\r",
       {{{"NOT INSERTED"}, sim_absent}, {{"READY"}, [](StepRun&, std::string_view) { return enter(60); }}}},
      ok_step(60, "AT+QURCCFG=\"urcport\",\"usbat\"\r", 61),
      ok_step(61, "AT+QCFG=\"risignaltype\",\"physical\"\r", 62),
      ok_step(62, "AT+QCFG=\"urc/ri/other\",\"off\"\r", 63),
      ok_step(63, "AT+QLWCFG=\"urc\",0\r", 64),
      ok_step(64, "AT+QLWCFG=\"startup\",0\r", 7),
      {7, "AT+CPIN?\r",
       {{{"NOT INSERTED"}, sim_absent},
        {{"READY"}, [](StepRun&, std::string_view) { return enter(8); }},
        {{}, [](StepRun& run, std::string_view) { return run.in_step() % 5 == 0 ? ask_again() : read_again(); }}}},
      {8, "AT+QCCID\r",
       {{{"+QCCID: "}, [&](StepRun&, std::string_view a) {
           // While no ICCID has come, the fallback rule mostly keeps listening. It repeats the
           // command only after in_step() passes 10, and sends it three times at most.
           const std::string iccid = iccid_of(a);
           set_field(s->SimID, iccid);
           RK_LOGI("ICCID=%s\n", iccid.c_str());
           return enter(9);
         }},
        {{}, [](StepRun& run, std::string_view) { return run.in_step() > 10 && run.sends() < 3 ? ask_again() : read_again(); }}}},
      {9, "AT+QGPSXTRA?\r",
       {{{"QGPSXTRA: 0"}, [](StepRun&, std::string_view) { return enter(91); }},
        {{"QGPSXTRA: 1", "ERROR"}, [](StepRun&, std::string_view) { return enter(10); }}}},
      {91, "AT+QGPSXTRA=1\r", {{{"OK", "ERROR"}, [](StepRun&, std::string_view) { return enter(10); }}}},
      {10, "AT+CIMI\r",
       {{{"OK"}, [&](StepRun& run, std::string_view a) {
           const std::string code = read_operator_code(a);
           if (code.empty()) return ask_again();
           // The order matters: the operator code selects a default APN, the card's SIM file may
           // then replace it, and after_apn decides on what ApnGPRS holds at the end. A nonzero
           // result from the file step is no failure and keeps the selected APN.
           rk_auto_operation_adaptation(code.c_str(), s);
           if (other_sim_apn_cfg(task) == 0) RK_LOGI("APN taken from the card's SIM file\n");
           RK_LOGI("ApnGPRS:%s\n", std::string(field(s->ApnGPRS)).c_str());
           return after_apn(run);
         }}}},
      ok_step(110, "", 12),
      // vzwinternet on the NA data variant: feature mask, then the context check.
      {111, "", {{{"OK", "ERROR"}, [](StepRun&, std::string_view) { return enter_with(112, "AT+QICSGP=1\r"); }}}},
      {112, "",
       {{{"+QICSGP:"}, [&](StepRun&, std::string_view a) {
           // The IMS context must be in place on this network; a module that lost it gets
           // its default parameters back and starts over.
           if (a.find("\"ims\"") == std::string_view::npos && restarts < 3) {
             // Counts over the whole run, since step 120 leads back to step 1. Three answers
             // without "ims" cause three resets; a fourth goes on to step 12 instead of looping.
             ++restarts;
             return enter_with(120, "AT+QPRTPARA=3\r");
           }
           return enter(12);
         }},
        {{"ERROR"}, [](StepRun&, std::string_view) { return enter(12); }}}},
      {113, "", {{{"OK", "ERROR"}, [](StepRun&, std::string_view) { return enter_with(114, "AT+QICSGP=1\r"); }}}},
      {114, "",
       {{{"+QICSGP:"}, [](StepRun&, std::string_view a) {
           // The parsed field keeps its quotes, so the comparison includes them. A missing field
           // becomes an empty string and is repaired like a wrong APN.
           const auto apn_field = rk::modem::parse::qicsgp_apn_field(a).value_or(std::string());
           // Steps 116 and 12 follow with CFUN=4 and CFUN=1, which switch the radio off and on so
           // that the module attaches again with the rewritten context.
           if (apn_field != "\"nxtgenphone\"") return enter_with(115, "AT+CGDCONT=1,\"IPV4V6\",\"nxtgenphone\"\r");
           return enter(12);
         }},
        {{"ERROR"}, [](StepRun&, std::string_view) { return enter(12); }}}},
      {115, "", {{{"OK", "ERROR"}, [](StepRun&, std::string_view) { return enter_with(116, "AT+CFUN=4\r"); }}}},
      {116, "", {{{"OK", "ERROR"}, [](StepRun&, std::string_view) { return enter_with(12, "AT+CFUN=1\r"); }}}},
      {120, "", {{{"OK", "ERROR"}, [](StepRun&, std::string_view) { return enter(1); }}}},
      {12, "AT+CPIN?\r",
       {{{"READY"}, [](StepRun& run, std::string_view a) {
           // NOT READY also contains READY and so reaches this rule; without the test an unready
           // SIM would finish the dialogue as a success.
           if (rk::at::has(a, "NOT READY")) return run.in_step() % 5 == 0 ? ask_again() : read_again();
           return finish(kRk4gOk);
         }},
        {{"NOT INSERTED"}, sim_absent},
        {{"SIM"}, [](StepRun&, std::string_view) { return read_again(); }},
        {{}, [](StepRun& run, std::string_view) {
           // Passes 5, 10, 15 and so on send the query again; the others only listen for a late
           // answer.
           if (run.in_step() % 5 == 0) {
             RK_LOGI("--------count:%d.--------\n", run.in_step());
             return ask_again();
           }
           return read_again();
         }}}},
  };
  StepRun run(port, dialogue_spec("eg91_sim_init", kEg91ReadMs, port), std::move(steps));
  const int rc = run.run(1);
  // Status 1 is set on success only; a failed run leaves the previous status standing.
  if (rc == kRk4gOk) {
    std::lock_guard<std::mutex> lock(state().mu);
    state().status = 1;
  }
  return rc;
}

int eg91_register_net_auto(RkNetTask* task) {
  if (!task_complete(task)) return kRk4gStopped;
  TaskPort port(task);
  RkHttpStatistics* s = task->statisticsParam;
  const auto sim_absent = [s](StepRun&, std::string_view) {
    RK_ERROR("SimCard not inserted.\n");
    clear_sim_fields(s);
    return finish(kRk4gNoSim);
  };
  // Fixed before the dialogue starts, from the APN already in the statistics. When it is empty,
  // step 2 jumps to step 4.
  const std::string repair = context_repair_command(field(s->ApnGPRS));
  std::vector<StepDef> steps = {
      {1, "AT+QSIMSTAT?\r",
       {{{"+QSIMSTAT: 0,1"}, [](StepRun&, std::string_view) { return enter(2); }},
        {{"+QSIMSTAT: 0,0"}, [sim_absent](StepRun& run, std::string_view a) {
           // A missing card is given 50 queries to appear, whereas the full initialisation gives
           // up at the first such answer.
           return run.sends() >= 50 ? sim_absent(run, a) : ask_again(100);
         }}}},
      {2, "at+qcfg=\"dbgctl\",0\r",
       {{{"OK", "ERROR"}, [repair](StepRun&, std::string_view) { return repair.empty() ? enter(4) : enter_with(3, repair); }}}},
      ok_step(3, "", 4),
      {4, "AT+CPIN?\r",
       {{{"NOT INSERTED"}, sim_absent},
        {{"READY"}, [](StepRun&, std::string_view) { return enter(41); }},
        {{}, [](StepRun& run, std::string_view) { return run.in_step() % 5 == 0 ? ask_again() : read_again(); }}}},
      {41, "AT+QLWCFG=\"urc\",0\r", {{{"OK", "ERROR"}, [](StepRun&, std::string_view) { return enter(42); }}}},
      {42, "AT+QLWCFG=\"startup\",0\r", {{{"OK", "ERROR"}, [](StepRun&, std::string_view) { return enter(5); }}}},
      {5, "AT+CIMI\r",
       {{{"OK"}, [](StepRun&, std::string_view a) {
           const std::string code = read_operator_code(a);
           if (code.empty()) return ask_again();
           // Taken after read_operator_code, which updates the stored code itself. The mutex is
           // not recursive, so nothing called under it may lock it again.
           std::lock_guard<std::mutex> lock(state().mu);
           // The full initialisation of this power cycle listed the same SIM already (a
           // SYN_PARAM start runs both): that is the camera's own SIM, not a repeat.
           if (state().recorded_by_full_init == code) return enter(6);
           // Nonzero means the first five characters are already listed, so this operator came up
           // before and is refused.
           if (state().eg91_codes.add(code) != 0) {
             RK_LOGE("operator %s refused\n", code.c_str());
             return finish(kRk4gOperatorRefused);
           }
           return enter(6);
         }}}},
      registration_step(6, 7, task),
      {7, "AT+QCFG=\"tcp/windowsize\",0,1\r", {{{"OK", "ERROR"}, [](StepRun&, std::string_view) { return enter(71); }}}},
      {71, "AT+QCFG=\"tcp/windowsize\",1,1\r", {{{"OK", "ERROR"}, [](StepRun&, std::string_view) { return finish(0); }}}},
  };
  StepRun run(port, dialogue_spec("eg91_register_net_auto", 200, port), std::move(steps));
  int rc = run.run(1);
  if (rc != kRk4gOk) return rc;
  // Flag 2 ends the call with kRk4gNoService even though the module has registered, and no signal
  // is measured.
  if (s->SimServiceFlag == 2 && !task->customerParam->DebugMode) return kRk4gNoService;
  rc = measure_signal(port);
  RK_LOGI("apn:%s\n", std::string(field(s->ApnGPRS)).c_str());
  return rc;
}

int eg91_register_net_manual(RkNetTask* task) {
  if (!task_complete(task)) return kRk4gStopped;
  TaskPort port(task);
  RkHttpStatistics* s = task->statisticsParam;
  // For vzwinternet, context 1 is written with an empty APN before registration.
  const bool empty_default = field(s->ApnGPRS) == "vzwinternet";
  std::vector<StepDef> steps = {
      {1, empty_default ? "AT+CGDCONT=1,\"IPV4V6\",\"\"\r" : "",
       {{{}, [](StepRun&, std::string_view) { return enter(2); }}}},
      registration_step(2, 3, task),
      {3, "AT+CIMI\r",
       {{{"OK"}, [](StepRun& run, std::string_view a) {
           // The code is optional here: after three sends the dialogue goes on without it, unlike
           // the automatic registration, which keeps asking.
           if (read_operator_code(a).empty() && run.sends() < 3) return ask_again();
           return enter(4);
         }}}},
      {4, "AT+QCFG=\"pdp/duplicatechk\",0\r", {{{"OK", "ERROR"}, [](StepRun&, std::string_view) { return enter(5); }}}},
      {5, "AT+QCFG=\"tcp/windowsize\",0,1\r", {{{"OK", "ERROR"}, [](StepRun&, std::string_view) { return enter(6); }}}},
      {6, "AT+QCFG=\"tcp/windowsize\",1,1\r", {{{"OK", "ERROR"}, [](StepRun&, std::string_view) { return enter(7); }}}},
      {7, "AT+COPS?\r",
       {{{"+COPS:"}, [s](StepRun&, std::string_view a) {
           // The operator name is the first quoted field: +COPS: 0,0,"Name",7 gives Name. An
           // answer without quotes stores an empty provider.
           const std::string name = rk::modem::parse::first_quoted(a).value_or(std::string());
           RK_LOGI("cops1 is %s\r\n", name.c_str());
           set_field(s->ServiceProvider, name);
           return finish(0);
         }},
        {{"ERROR"}, [](StepRun&, std::string_view) { return finish(0); }}}},
  };
  StepRun run(port, dialogue_spec("eg91_register_net_manual", 200, port), std::move(steps));
  // Without a default context to clear there is nothing to send and nothing to wait for: a
  // read after no command would only sit out its whole time limit (about 2 s awake).
  int rc = run.run(empty_default ? 1 : 2);
  if (rc != kRk4gOk) return rc;
  rc = measure_signal(port);
  RK_LOGI("SINT32:%d\n", rk_4G_signal_get());
  if (rc != kRk4gOk) return rc;
  // AT&W saves the current settings in the module's profile. It is reached only after a usable
  // signal, and its answer does not affect the result.
  ask(port, "AT&W\r", "OK");
  return kRk4gOk;
}

// Ring indicator pulses for data while asleep, then sleep allowed.
int eg91_qsclk_set(RkNetTask* task) {
  if (!task_complete(task)) return kRk4gStopped;
  TaskPort port(task);
  std::vector<StepDef> steps = {
      {1, "AT+QCFG=\"urc/ri/other\",\"pulse\",120,2\r",
       {{{"OK"}, [](StepRun&, std::string_view) { return enter(2); }}, {{"ERROR"}, [](StepRun&, std::string_view) { return finish(-1); }}}},
      {2, "AT+QSCLK=1\r",
       {{{"OK"}, [](StepRun&, std::string_view) { return finish(0); }}, {{"ERROR"}, [](StepRun&, std::string_view) { return finish(-1); }}}},
  };
  StepSpec spec = dialogue_spec("qsclk", 200, port);
  // Replaces the limit from dialogue_spec and has to be set before StepRun is built from spec. At
  // 200 ms a read, 25 passes come to about 5 s.
  spec.max_passes = 25;
  StepRun run(port, spec, std::move(steps));
  return run.run(1);
}

}  // namespace rk::http_modem
