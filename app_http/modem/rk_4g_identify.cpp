// Module identification (both families): IMEI, revision, firmware version, and the fixes
// some firmware needs before it is used (update-report file, SIM toolkit mask).
#include <cctype>

#include "rk_4g_steps_common.h"

namespace rk::http_modem {
// Runs the module's identification as a table of AT steps and fills IMEI, revision and firmware
// version into the task's statistics block; a second function fetches the SIM's ICCID. Each step's
// rule picks the next step or ends the run with a result code. The revision read in step 3 steers
// the rest: it decides whether steps 4 and 41 run and, after step 5, whether steps 6 and 7 do.
// Both functions hold the AT port through their TaskPort until they return.
int common_module_info_get(RkNetTask* task) {
  if (!task_complete(task)) return kRk4gStopped;
  RkHttpStatistics* s = task->statisticsParam;
  TaskPort port(task);
  std::string version;
  std::string report;
  // Fallback for steps 1, 2, 3 and 5: the command is repeated until it has been sent 100 times,
  // then the run ends with 0x101.
  const auto retry = [](StepRun& run, std::string_view) { return run.sends() < 100 ? ask_again() : finish(kRk4gStepTimeout); };
  std::vector<StepDef> steps = {
      {1, "ATE1\r", {{{"OK"}, [](StepRun&, std::string_view) { return enter(2); }}, {{}, retry}}},
      {2, "AT+GSN\r",
       {{{"OK"}, [s](StepRun& run, std::string_view a) {
           const std::string imei = imei_of(a);
           // An "OK" without 15 digits in a row counts as a failed try, so the IMEI field is
           // written only with a full number.
           if (imei.empty()) return run.sends() < 100 ? ask_again() : finish(kRk4gStepTimeout);
           set_field(s->IMEI, imei);
           RK_LOGI("pStaticParam->IMEI:%s\n", imei.c_str());
           return enter(3);
         }},
        {{}, retry}}},
      {3, "ATI\r",
       {{{"Revision:"}, [&](StepRun&, std::string_view a) {
           version = revision_of(a);
           set_field(s->ModuleVersion, version);
           // Kept outside the table because step 41 needs the same path again. A revision
           // containing "AFAR05" gives "../../usr/fota_ip_a/update_report.ur" and leads to step 4;
           // one with neither AFAR05 nor AFAR07 gives "" and goes straight to step 5.
           report = update_report_path(version);
           return report.empty() ? enter(5) : enter_with(4, "at+qflst=\"" + report + "\"\r");
         }},
        {{}, retry}}},
      {4, "",
       {{{"ERROR: 417"}, [&](StepRun&, std::string_view) { return enter_with(41, "at+qfopen=\"" + report + "\",1\r"); }},
        {{"OK", "ERROR"}, [](StepRun&, std::string_view) { return enter(5); }}}},
      {41, "", {{{"OK", "ERROR"}, [](StepRun&, std::string_view) { return enter(5); }}}},
      {5, "AT+QGMR\r",
       {{{"OK"}, [&](StepRun&, std::string_view a) {
           set_field(s->ModuleSubversion, subversion_of(a));
           // Only EG91VX and EG95VX revisions go on to the mask; step 7 writes it only if step 6
           // read 11000000, and an ERROR in either still ends with 0.
           return verizon_variant(version) ? enter(6) : finish(0);
         }},
        {{}, retry}}},
      {6, kFeatureMaskRead,
       {{{"+QNVFR: 11000000"}, [](StepRun&, std::string_view) { return enter(7); }},
        {{"OK", "ERROR"}, [](StepRun&, std::string_view) { return finish(0); }}}},
      {7, kFeatureMaskWrite, {{{"OK", "ERROR"}, [](StepRun&, std::string_view) { return finish(0); }}}},
  };
  StepSpec spec = dialogue_spec("rk_common_module_info_get", 1000, port);
  spec.max_passes = 700;
  spec.stopped_result = 0;  // a USB cable ends identification without an error
  spec.on_timeout = [](int step) { RK_ERROR("Init timeout,eNetRegLocation=%d\n", step); };
  // The rules hold references to version and report, so the run has to finish inside this
  // function.
  StepRun run(port, spec, std::move(steps));
  return run.run(1);
}

int iccid_get(RkNetTask* task) {
  if (!task_complete(task)) return kRk4gStopped;
  TaskPort port(task);
  const std::string answer = ask(port, "AT+QCCID\r", "+QCCID: ");
  if (answer.empty()) return kRk4gStepTimeout;
  set_field(task->statisticsParam->SimID, iccid_of(answer));
  return kRk4gOk;
}

}  // namespace rk::http_modem
