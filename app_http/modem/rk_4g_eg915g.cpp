// The EG915G family: initialisation, SIM and registration, and the USB data connection the
// module brings up itself (QNETDEVCTL).
#include "rk_4g_steps_common.h"

namespace rk::http_modem {
namespace {

// Runs the EG915G dialogues for SIM initialisation, network registration and the USB data
// connection. The two initialisations share the step builders below and differ in their settings
// commands; registration has a table of its own, since its choice of APN decides which branch it
// takes. Results go into the task's statistics and ModemState, and registration ends with a signal
// measurement and a save of the settings. The limit on this line caps the registration queries.
constexpr int kRegisterQueries = 320;

// Captures its parameters by value, because they are gone once the builder returns. The statistics
// behind s must still live while the table runs.
StepDef sim_status_step(int id, int next, RkHttpStatistics* s) {
  return {id, "AT+QSIMSTAT?\r",
          {{{"+QSIMSTAT: 0,1"}, [next](StepRun&, std::string_view) { return enter(next); }},
           {{"+QSIMSTAT: 0,0"}, [s](StepRun& run, std::string_view) {
              // The first 19 answers of 0,0 lead to another query; the twentieth reports the SIM
              // as missing.
              if (run.sends() < 20) return ask_again(50);
              RK_ERROR("SimCard not inserted.\n");
              clear_sim_fields(s);
              return finish(kRk4gNoSim);
            }}}};
}

// The ready pattern includes the +CPIN: prefix, so NOT READY does not match it and drops to the
// fallback. That one listens on and repeats the query at every fifth pass.
StepDef cpin_step(int id, int next, RkHttpStatistics* s) {
  return {id, "AT+CPIN?\r",
          {{{"NOT INSERTED"}, [s](StepRun&, std::string_view) {
              RK_ERROR("SimCard not inserted.\n");
              clear_sim_fields(s);
              return finish(kRk4gNoSim);
            }},
           {{"+CPIN: READY"}, [next](StepRun&, std::string_view) { return enter(next); }},
           {{}, [](StepRun& run, std::string_view) { return run.in_step() % 5 == 0 ? ask_again() : read_again(); }}}};
}

// Its rule finishes the whole dialogue, so it belongs at the end of a table. Without an ICCID it
// listens on and sends the command three times at most.
StepDef iccid_step(int id, RkHttpStatistics* s) {
  return {id, "AT+QCCID\r",
          {{{"+QCCID: "}, [s](StepRun&, std::string_view a) {
              const std::string iccid = iccid_of(a);
              set_field(s->SimID, iccid);
              RK_LOGI("ICCID=%s\n", iccid.c_str());
              return finish(0);
            }},
           {{}, [](StepRun& run, std::string_view) { return run.in_step() > 10 && run.sends() < 3 ? ask_again() : read_again(); }}}};
}

// Callers must have passed task_complete first. The run is over when this returns, so tables may
// refer to the caller's locals.
int run_table(RkNetTask* task, const char* name, std::vector<StepDef> steps, int first = 1) {
  TaskPort port(task);
  StepRun run(port, dialogue_spec(name, 200, port, StepLog::at_cmd), std::move(steps));
  return run.run(first);
}

}  // namespace

int rk_eg915g_module_complete_init(RkNetTask* task) {
  if (!task_complete(task)) return kRk4gStopped;
  RkHttpStatistics* s = task->statisticsParam;
  // The builders take their own id and the id of the step that follows, so inserting a step means
  // renumbering the links around it.
  const int rc = run_table(task, "rk_eg915g_module_complete_init",
                           {sim_status_step(1, 2, s), ok_step(2, "AT+QURCCFG=\"urcport\",\"usbat\"\r", 3),
                            ok_step(3, "AT+QCFG=\"risignaltype\",\"physical\"\r", 4),
                            ok_step(4, "AT+QCFG=\"urc/ri/other\",\"off\"\r", 5), cpin_step(5, 6, s), iccid_step(6, s)});
  // Only the full initialisation raises the status; the partial one leaves it as it was.
  if (rc == kRk4gOk) {
    std::lock_guard<std::mutex> lock(state().mu);
    state().status = 1;
  }
  return rc;
}

int rk_eg915g_module_part_init(RkNetTask* task) {
  if (!task_complete(task)) return kRk4gStopped;
  RkHttpStatistics* s = task->statisticsParam;
  // Same course as the full initialisation, without the command that selects the URC port.
  return run_table(task, "rk_eg915g_module_part_init",
                   {sim_status_step(1, 2, s), ok_step(2, "AT+QCFG=\"risignaltype\",\"physical\"\r", 3),
                    ok_step(3, "AT+QCFG=\"urc/ri/other\",\"off\"\r", 4), cpin_step(4, 5, s), iccid_step(5, s)});
}

int rk_eg915g_sim_register_net(RkNetTask* task) {
  if (!task_complete(task)) return kRk4gStopped;
  RkHttpStatistics* s = task->statisticsParam;
  TaskPort port(task);
  // Affects only the log line at a registration timeout; the lasting mark is SimServiceFlag.
  bool other_sim = false;
  int restarts = 0;

  // Settles the APN while handling the CIMI answer and returns the first command of the branch it
  // chose. An unreadable code repeats the query and changes nothing.
  const auto choose_apn = [&](StepRun&, std::string_view a) -> StepAction {
    const std::string code = cimi_operator(a);
    if (code.empty()) return ask_again();
    store_operator_code(code);
    {
      // The inner block releases the lock before the APN work below, which needs only the
      // statistics.
      std::lock_guard<std::mutex> lock(state().mu);
      state().eg915g_codes.add(code);  // remembered for SIMs that switch operator; never refused
      RK_LOGI("CIMIcount=%d,operatorName:%s\n", state().eg915g_codes.count(), code.c_str());
    }
    // A copy, because the adaptation on the next line may overwrite the field and the log shows
    // both values.
    const std::string before(field(s->ApnGPRS));
    rk_auto_operation_adaptation(code.c_str(), s);
    std::string apn(field(s->ApnGPRS));
    RK_LOGI("tmpApnGPRS:%s,pStaticParam->ApnGPRS:%s\n", before.c_str(), apn.c_str());
    if (apn == "CTNET" || apn == "CMIOT" || apn == "linksnet") {
      other_sim = true;
      s->SimServiceFlag = 1;
      other_sim_apn_cfg(task);
      // Read again because other_sim_apn_cfg may have replaced the APN; the branches below must
      // see the new one. In contrast to the EG91 dialogue, the SIM file is consulted only for
      // these three APNs.
      apn = std::string(field(s->ApnGPRS));
    } else {
      s->SimServiceFlag = 0;
    }
    // Has to follow the last change of apn and come before cgdcont puts it into a command.
    if (!apn_usable(apn)) {
      RK_LOGE("APN refused: not printable\n");
      return finish(kRk4gNoApn);
    }
    if (apn == "vzwinternet") return enter_with(20, "AT+QICSGP=1\r");
    if (apn == "nxtgenphone") return enter_with(30, "AT+QICSGP=1\r");
    return enter_with(10, cgdcont(apn));
  };

  // Steps with an empty command receive theirs from enter_with. That lets step 10 send the
  // ordinary context or the empty vzwinternet one, and go on to registration after OK and ERROR
  // alike.
  std::vector<StepDef> steps = {
      {1, "AT+CIMI\r", {{{"OK"}, choose_apn}}},
      {10, "", {{{"OK", "ERROR"}, [](StepRun&, std::string_view) { return enter(40); }}}},
      // vzwinternet: the IMS context must be in place; a module that lost it gets its
      // defaults back (three times at most), then the empty default context.
      {20, "",
       {{{"+QICSGP:"}, [&](StepRun&, std::string_view a) {
           // Three answers without "ims" cause three resets, each returning to this step through
           // 21; a fourth goes on to step 10. The dialogue does not start over at CIMI, as the
           // EG91 one starts over at its step 1.
           if (a.find("\"ims\"") == std::string_view::npos && restarts < 3) {
             ++restarts;
             return enter_with(21, "AT+QPRTPARA=3\r");
           }
           return enter_with(10, "AT+CGDCONT=1,\"IPV4V6\",\"\"\r");
         }},
        {{"ERROR"}, [](StepRun&, std::string_view) { return enter_with(10, "AT+CGDCONT=1,\"IPV4V6\",\"\"\r"); }}}},
      {21, "", {{{"OK", "ERROR"}, [](StepRun&, std::string_view) { return enter_with(20, "AT+QICSGP=1\r"); }}}},
      {30, "",
       {{{"+QICSGP:"}, [](StepRun&, std::string_view a) {
           // The field is compared with its quotes, and a missing one counts as different.
           if (rk::modem::parse::qicsgp_apn_field(a).value_or(std::string()) != "\"nxtgenphone\"") {
             // The new context is followed by CFUN=4 and CFUN=1, so the radio restarts with it
             // before registration is queried.
             return enter_with(31, "AT+CGDCONT=1,\"IPV4V6\",\"nxtgenphone\"\r");
           }
           return enter(40);
         }},
        {{"ERROR"}, [](StepRun&, std::string_view) { return enter(40); }}}},
      {31, "", {{{"OK", "ERROR"}, [](StepRun&, std::string_view) { return enter_with(32, "AT+CFUN=4\r"); }}}},
      {32, "", {{{"OK", "ERROR"}, [](StepRun&, std::string_view) { return enter_with(40, "AT+CFUN=1\r"); }}}},
      {40, "AT+CGREG?\r",
       {{{"+CGREG: 0,1", "+CGREG: 0,5", "+CGREG: 2,1", "+CGREG: 2,5"},
         [](StepRun&, std::string_view) {
           // The first number is the CGREG reporting mode, which may be 0 or 2 here; the second is
           // 1 for home and 5 for roaming.
           RK_LOGI("register net sucess.\n");
           return enter(50);
         }},
        {{}, [&](StepRun& run, std::string_view) {
           // The same limit and results as on the EG91 side: SimServiceFlag 2 without DebugMode
           // gives kRk4gNoService, otherwise it is a step timeout.
           if (run.sends() >= kRegisterQueries) {
             if (other_sim) RK_LOGE("Other sim reg net timeout!");
             const bool no_service = s->SimServiceFlag == 2 && !task->customerParam->DebugMode;
             return finish(no_service ? kRk4gNoService : kRk4gStepTimeout);
           }
           return ask_again(200, false);
         }}}},
      {50, "AT+QCFG=\"tcp/windowsize\",0,1\r", {{{"OK", "ERROR"}, [](StepRun&, std::string_view) { return enter(51); }}}},
      {51, "AT+QCFG=\"tcp/windowsize\",1,1\r", {{{"OK", "ERROR"}, [](StepRun&, std::string_view) { return enter(52); }}}},
      {52, "AT+COPS?\r",
       {{{"+COPS:"}, [s](StepRun&, std::string_view a) {
           const std::string name = rk::modem::parse::first_quoted(a).value_or(std::string());
           set_field(s->ServiceProvider, name);
           RK_LOGI("pStr:%s,ServiceProvider:%s\n", name.c_str(), std::string(field(s->ServiceProvider)).c_str());
           return finish(0);
         }},
        {{"ERROR"}, [](StepRun&, std::string_view) { return finish(0); }}}},
  };
  StepRun run(port, dialogue_spec("rk_eg915g_sim_register_net", 200, port), std::move(steps));
  int rc = run.run(1);
  if (rc != kRk4gOk) return rc;
  // Measured only once registered. A result other than kRk4gOk returns before AT&W, so the
  // settings are saved only after a usable signal.
  rc = measure_signal(port);
  RK_LOGI("SINT32:%d netGeneration:%d\n", rk_4G_signal_get(), rk_4G_net_generation_get());
  if (rc != kRk4gOk) return rc;
  ask(port, "AT&W\r", "OK");
  return kRk4gOk;
}

int rk_eg915g_usb_net_cfg(RkNetTask* task) {
  if (!task_complete(task)) return kRk4gStopped;
  // The rule for value 0 must precede the general +QNETDEVCTL: rule, which would match it too.
  // Another value counts as already connected and finishes with 0 without sending the connect
  // command.
  return run_table(task, "rk_eg915g_usb_net_cfg",
                   {{1, "AT+QNETDEVCTL?\r",
                     {{{"+QNETDEVCTL: 0"}, [](StepRun&, std::string_view) { return enter(2); }},
                      {{"+QNETDEVCTL:"}, [](StepRun&, std::string_view) { return finish(0); }},
                      {{"ERROR"}, [](StepRun&, std::string_view) { return finish(-1); }}}},
                    {2, "AT+QNETDEVCTL=3,1,1\r",
                     {{{"OK"}, [](StepRun&, std::string_view) { return finish(0); }},
                      {{"ERROR"}, [](StepRun&, std::string_view) { return finish(-1); }}}}});
}

// The sleep commands are the same for both families, so they are kept in one place.
int rk_eg915g_qsclk_set(RkNetTask* task) { return eg91_qsclk_set(task); }

}  // namespace rk::http_modem
