// The four GNSS dialogues with the module, each a step table run by the shared engine: one
// command, then reads of 200 ms until the awaited text; all reads of one operation share a
// budget of 200, and disconnectCheck is asked before every read.
#include <cstdio>
#include <string>
#include <vector>

#include "rk_4g_internal.h"
#include "rk_at_steps.h"
#include "rk_gps.h"
#include "rk_gps_parse.h"
#include "rk_log.h"
#include "rk_settings.h"

using namespace rk::http_modem;
using rk::at::ask_again;
using rk::at::enter;
using rk::at::enter_with;
using rk::at::finish;
using rk::at::read_again;
using rk::at::StepAction;
using rk::at::StepDef;
using rk::at::StepRun;
using rk::at::StepSpec;

namespace {

// Step numbers of the logs.
enum Step : int {
  // These numbers are both the keys by which one step enters another and what the logs print. They
  // do not give the running order: search starts at 6 and, for context 3, goes from 9 back to 5
  // and then on to 10.
  kXtraState = 2, kXtraEnable = 3, kXtraDataQuery = 4, kContextQuery = 5, kRamDelete = 6, kContextId = 7,
  kRequestHeader = 8, kResponseHeader = 9, kContextSet = 10, kContextActivate = 11, kUrlLength = 12, kUrlText = 13,
  kHttpGet = 14, kFileRead = 15, kContextDeactivate = 17, kTimeInject = 19, kOutport = 22, kPositionQuery = 24,
  kFinal = 26,
};

constexpr int kReadWaitMs = 200;
// Shared by all steps of one operation: 200 reads of 200 ms come to about 40 s of waiting.
constexpr int kReadBudget = 200;
constexpr int kEnableReads = 10;     // further reads for "OK" after enabling or querying the data
// About 10 s at 200 ms a read. Reaching this limit is a soft failure, while using up the shared
// budget is an error for the caller.
constexpr int kHttpGetReads = 50;    // further reads for the GET's result
constexpr int kActivateAttempts = 6;
constexpr int kNoFixAnswers = 11;

// The task's port with the logs of this component; commands and answers go to the AT log
// with the APN password masked.
class GpsPort final : public rk::at::StepPort {
 public:
  // Sending, reading and the stop request pass straight through to the TaskPort; only trace adds
  // behaviour of its own.
  explicit GpsPort(RkNetTask* task) : port_(task) {}
  int send(std::string_view command) override { return port_.send(command); }
  std::string read(int wait_ms) override { return port_.read(wait_ms); }
  bool stop_requested() override { return port_.stop_requested(); }
  void trace(std::string_view what, std::string_view text) override {
    // Masking comes before either log call because the context command carries the APN password in
    // clear text.
    const std::string shown = port_.masked(text);
    rk_log_module(what == "send" ? "send" : "read", 0, "%s\n", shown.c_str());
    if (what == "send") {
      RK_LOGD("sendBuf******\n %s \n*********************\n\n", shown.c_str());
    } else {
      RK_LOGD("revBuf******\n %s \n*********************\n\n", shown.c_str());
    }
  }

 private:
  TaskPort port_;
};

StepSpec gps_spec(const char* name) {
  // Gives the four dialogues the same limits and result codes: 0x201 when the reads run out, 0x20C
  // when a stop is requested. Only the name in the log differs.
  StepSpec spec;
  spec.name = name;
  spec.wait_ms = kReadWaitMs;
  spec.max_passes = kReadBudget;
  spec.timeout_result = kRkGpsReadBudget;
  spec.stopped_result = kRkGpsStopped;
  spec.on_timeout = [](int step) { RK_ERROR("[ERROR]Init timeout, enATcmdType=%d\n", step); };
  spec.on_answer = [](int step, int count, std::string_view) { RK_LOGD("timeout_count:%d, location:%d\n", count, step); };
  return spec;
}

// The last step of every dialogue: one command, one read, then `result` whatever came.
StepDef final_step(const int& result) {
  // result is captured by reference because to_final sets it after the table has been built; a
  // copy would still hold the starting 0. The step has no command of its own, since enter_with
  // supplies one.
  return {kFinal, "", {{{}, [&result](StepRun&, std::string_view) { return finish(result); }}}};
}

StepAction to_final(int& result, int value, std::string command) {
  // The result is settled before the last command goes out, so the answer to that command cannot
  // change it.
  result = value;
  return enter_with(kFinal, std::move(command));
}

// An answer rule for the steps with a read limit of their own: reads after the first.
bool further_reads_used(const StepRun& run, int further) { return run.in_step() > further; }

void log_time(const char* label, const RkHttpTime& t) {
  RK_LOGI("-[%s]-----%d/%d/%d %d:%d:%d\n", label, t.Year, t.Month, t.Day, t.Hour, t.Min, t.Sec);
}

// The outdated flag of data injected at `injected` against the reference `now`; a SIM
// without data service (marker 2) has no usable reference, so the injection time a day
// later stands in for it (and is written back).
uint8_t judge_age(const RkHttpTime& injected, uint8_t sim_marker, RkHttpTime& now, int days) {
  // now is the caller's object, and app_gps_map_update passes the stored service date. For marker
  // 2 that date is therefore replaced, and a download that follows injects the replaced time. The
  // age then comes out as one day, under the five days that function allows.
  if (sim_marker == 2) now = rk::gps::day_after_injection(injected);
  log_time("last update time:", injected);
  log_time("now  update time:", now);
  const int64_t age = rk::gps::seconds_of(now) - rk::gps::seconds_of(injected);
  RK_LOGI("------diffSec:%lld--------------------------\n", static_cast<long long>(age));
  return rk::gps::outdated_flag(age, days);
}

bool pointers_present(RkNetTask* task, const void* now) {
  if (!task_complete(task)) return false;
  if (now == nullptr) {
    RK_LOGE("pointer[%s] is NULL\n", "pNowTime");
    return false;
  }
  return true;
}

std::string xtra_url() {
  return rk::settings::Settings::load_board().get_or(kRkGpsXtraUrlKey, kRkGpsXtraUrlDefault);
}

// "AT+QICSGP=<cid>,1,"apn","user","password",1", or nullopt when a field could end its quote.
std::optional<std::string> context_config(int cid, const RkHttpStatistics& s) {
  const std::string_view apn = field(s.ApnGPRS), user = field(s.ApnUsername), password = field(s.ApnPassword);
  // One unusable field refuses the whole command. A quote inside the APN would end its argument
  // early and shift the ones after it.
  if (!apn_usable(apn) || !apn_usable(user) || !apn_usable(password)) return std::nullopt;
  // For context 3 with APN internet, user u and password p this gives
  // AT+QICSGP=3,1,"internet","u","p",1 and a carriage return.
  return "AT+QICSGP=" + std::to_string(cid) + ",1,\"" + std::string(apn) + "\",\"" + std::string(user) + "\",\"" +
         std::string(password) + "\",1\r";
}

std::string context_config_or_at(int cid, const RkHttpStatistics& s) {
  // The fallback is a plain AT because the step that sends it waits for "OK": the dialogue then
  // goes on with whatever context the module already has.
  if (auto cmd = context_config(cid, s)) return *cmd;
  RK_LOGE("APN fields not usable in an AT argument: context %d left as it is\n", cid);
  return "AT\r";
}

int isupdate(const char* name, RkNetTask* task, uint8_t* flag, RkHttpTime* now, int days) {
  // *flag is written only when an injection time was found. On the other ways out it keeps the
  // caller's value, so the caller has to initialise it.
  if (!pointers_present(task, now)) return kRkGpsMissing;
  if (flag == nullptr) {
    RK_LOGE("pointer[%s] is NULL\n", "pu8Flag");
    return kRkGpsMissing;
  }
  GpsPort port(task);
  RkHttpStatistics& stats = *task->statisticsParam;
  int final_result = 0;
  std::string data_answer;
  auto data_rule = [&](StepRun& run, std::string_view answer) -> StepAction {
    // An answer can arrive in pieces over several reads, so they are collected until "OK" is among
    // them. The limit is tested before appending and stops the text from growing without end.
    if (data_answer.size() < 4096) data_answer.append(answer);
    if (!rk::at::has(data_answer, "OK")) return further_reads_used(run, kEnableReads) ? finish(kRkGpsReadBudget) : read_again();
    const std::optional<RkHttpTime> injected = rk::gps::injection_time_of(data_answer);
    // Without an injection time there is no age to judge. The dialogue closes with a plain AT and
    // returns 0x20D, which makes the map update fail before any download.
    if (!injected) return to_final(final_result, kRkGpsNoInjectionTime, "AT\r");
    *flag = judge_age(*injected, stats.SimServiceFlag, *now, days);
    return finish(0);
  };
  // Steps are entered by number, not by their place in this list. A module that reports state 1
  // goes straight to the data query, and one that reports 0 is enabled first. The actions refer to
  // locals of this function, so the table must be run before it returns.
  std::vector<StepDef> steps = {
      {kXtraState, "AT+QGPSXTRA?\r",
       {{{"+QGPSXTRA: 1"}, [](StepRun&, std::string_view) { return enter(kXtraDataQuery); }},
        {{"+QGPSXTRA: 0"}, [](StepRun&, std::string_view) { return enter(kXtraEnable); }}}},
      {kXtraEnable, "AT+QGPSXTRA=1\r",
       {{{"OK"}, [](StepRun&, std::string_view) { return enter(kXtraDataQuery); }},
        {{}, [](StepRun& run, std::string_view) {
           return further_reads_used(run, kEnableReads) ? finish(kRkGpsReadBudget) : read_again();
         }}}},
      {kXtraDataQuery, "AT+QGPSXTRADATA?\r", {{{}, data_rule}}},
      final_step(final_result),
  };
  StepRun run(port, gps_spec(name), std::move(steps));
  return run.run(kXtraState);
}

int search(const char* name, RkNetTask* task, RkHttpTime* now) {
  if (!pointers_present(task, now)) return kRkGpsMissing;
  const std::string url = xtra_url();
  // Tested before the first command, because the address is sent to the module as it stands and
  // its length is announced in the step before.
  if (!rk::gps::usable_xtra_url(url)) {
    RK_ERROR("assistance-data address not usable (%zu characters)\n", url.size());
    return kRkGpsMissing;
  }
  GpsPort port(task);
  const RkHttpStatistics& stats = *task->statisticsParam;
  // The number must be the same in the HTTP context, activation and deactivation commands. The
  // configuration step knows only two cases, 3 and otherwise a fixed 1, so data_context_for must
  // return one of these.
  const int cid = rk::gps::data_context_for(field(stats.ApnGPRS));
  const std::string deactivate = "AT+QIDEACT=" + std::to_string(cid) + "\r";
  int final_result = 0;
  int activate_failures = 0;
  bool context3_unset = false;
  char inject[96];
  // The remainders keep each field within its printed width, so the command fits the buffer
  // whatever the date holds. 5 March 2024, 08:07:09 becomes "2024/03/05,08:07:09". The text is
  // built before the dialogue starts, so it carries the time given at the call, not the time of
  // injection.
  std::snprintf(inject, sizeof inject, "AT+QGPSXTRATIME=0,\"%04d/%02d/%02d,%02d:%02d:%02d\",1,1,5\r", now->Year % 10000,
                now->Month % 100, now->Day % 100, now->Hour % 100, now->Min % 100, now->Sec % 100);
  // Ends the search with 0 and uses the deactivation as its last command, so the data context does
  // not stay open. app_gps_map_update then still starts the receiver, only without new assistance
  // data.
  auto soft_failure = [&](const char* why) {
    RK_ERROR("%s", why);
    return to_final(final_result, 0, deactivate);
  };
  // Makes the action that just moves on to a given step, for rules where the awaited text alone
  // decides.
  auto next = [](int step) { return [step](StepRun&, std::string_view) { return enter(step); }; };
  // The delete step accepts ERROR as well as OK, so a module that refuses the deletion does not
  // hold up the search. Where several rules look for the same prefix, the exact one stands before
  // the general one: "+QHTTPGET: 0,200" has to be tried before "+QHTTPGET:", which would match
  // success too.
  std::vector<StepDef> steps = {
      {kRamDelete, "AT+QFDEL=\"RAM:*\"\r", {{{"OK", "ERROR"}, next(kContextId)}}},
      {kContextId, "AT+QHTTPCFG=\"contextid\"," + std::to_string(cid) + "\r", {{{}, next(kRequestHeader)}}},
      {kRequestHeader, "AT+QHTTPCFG=\"requestheader\",0\r", {{{}, next(kResponseHeader)}}},
      {kResponseHeader, "AT+QHTTPCFG=\"responseheader\",0\r",
       {{{}, [&](StepRun&, std::string_view) {
           RK_LOGI("APN:%s \n", std::string(field(stats.ApnGPRS)).c_str());
           // Context 3 is queried first so that an existing configuration is kept; context 1 is
           // configured anew on each search.
           if (cid == 3) return enter(kContextQuery);
           return enter_with(kContextSet, context_config_or_at(1, stats));
         }}}},
      {kContextQuery, "AT+QICSGP=3\r",
       {{{}, [&](StepRun&, std::string_view answer) {
           // Context 3 is configured only when the module has nothing for it yet.
           if (rk::at::has(answer, "+QICSGP: 0") || rk::at::has(answer, "+QICSGP: 1,\"\"")) context3_unset = true;
           // The configuration line and "OK" may come in different reads. context3_unset therefore
           // lives outside this action and keeps what an earlier read showed.
           if (!rk::at::has(answer, "OK")) return read_again();
           // With a configuration already present, a plain AT gives the next step the "OK" it
           // waits for and changes nothing.
           return enter_with(kContextSet, context3_unset ? context_config_or_at(3, stats) : std::string("AT\r"));
         }}}},
      {kContextSet, "AT\r", {{{"OK"}, next(kContextActivate)}}},
      {kContextActivate, "AT+QIACT=" + std::to_string(cid) + "\r",
       {{{"OK"}, next(kUrlLength)},
        {{"ERROR"}, [&](StepRun&, std::string_view) {
           ++activate_failures;
           RK_LOGW("calltime++=%d\n", activate_failures);
           // The first five errors send the activation again and the sixth ends the search. It
           // finishes without the deactivation command, since no activation has succeeded.
           if (activate_failures >= kActivateAttempts) {
             RK_ERROR("[ERROR]GPS AT+QIACT over try 6 times\n");
             return finish(kRkGpsContextFailed);
           }
           return ask_again();
         }}}},
      {kUrlLength, "AT+QHTTPURL=" + std::to_string(url.size()) + ",80\r", {{{"CONNECT"}, next(kUrlText)}}},
      {kUrlText, url + "\r", {{{"OK"}, next(kHttpGet)}}},
      {kHttpGet, "AT+QHTTPGET=80\r",
       {{{"+QHTTPGET: 0,200"}, next(kFileRead)},
        // Any other GET result is final: waiting out the reads would only cost battery.
        {{"+QHTTPGET:"}, [&](StepRun&, std::string_view) { return soft_failure("[ERROR]GPS QHTTPGET failed\n"); }},
        {{}, [&](StepRun& run, std::string_view) {
           // Reached when the read held no GET result. Giving up here returns 0 through
           // soft_failure, whereas waiting until the shared budget is gone would return 0x201 and
           // fail the whole map update.
           RK_LOGD("calltime=%d\n", run.in_step());
           return further_reads_used(run, kHttpGetReads) ? soft_failure("[ERROR]GPS QHTTPGET time out\n") : read_again();
         }}}},
      {kFileRead, "AT+QHTTPREADFILE=\"RAM:xtra2.bin\",80\r",
       {{{"+QHTTPREADFILE: 0"}, next(kContextDeactivate)},
        {{"+QHTTPREADFILE: 702"}, [&](StepRun&, std::string_view) { return soft_failure("[ERROR]GPS +QHTTPREADFILE: 702\n"); }},
        {{"+QHTTPREADFILE:"}, [&](StepRun&, std::string_view) { return soft_failure("[ERROR]GPS +QHTTPREADFILE failed\n"); }}}},
      {kContextDeactivate, deactivate, {{{"OK"}, next(kTimeInject)}}},
      {kTimeInject, inject,
       {{{"OK"}, [&](StepRun&, std::string_view) {
           // Names the same RAM file that the file read step filled. The time has been injected
           // just before, and the final step returns 0 whatever the module answers to the data.
           return to_final(final_result, 0, "AT+QGPSXTRADATA=\"RAM:xtra2.bin\"\r");
         }}}},
      final_step(final_result),
  };
  StepRun run(port, gps_spec(name), std::move(steps));
  return run.run(kRamDelete);
}

// Sends the output port setting and then the receiver start. Neither answer is examined, so a
// non-zero result comes from a missing task field or from the engine's read budget or stop
// request.
int preconfig(const char* name, RkNetTask* task) {
  if (!task_complete(task)) return kRkGpsMissing;
  GpsPort port(task);
  int final_result = 0;
  std::vector<StepDef> steps = {
      {kOutport, "AT+QGPSCFG=\"outport\",\"uartdebug\"\r",
       {{{}, [&](StepRun&, std::string_view) { return to_final(final_result, 0, "AT+QGPS=1\r"); }}}},
      final_step(final_result),
  };
  StepRun run(port, gps_spec(name), std::move(steps));
  return run.run(kOutport);
}

// Stores one converted position text into both blocks; a text that is not a position of
// the expected form is refused whole.
template <size_t N>
void store_text(char (&stat)[N], char (&customer)[N], const std::string& text) {
  // Both arrays share the size N, so the build fails if the fields in the two blocks ever differ
  // in length.
  set_field(stat, text);
  set_field(customer, text);
}

void store_fix(RkNetTask* task, std::string_view answer) {
  const rk::gps::FixFields f = rk::gps::fix_fields(answer);
  // Both halves are converted before either is stored, which lets a garbled longitude still hold
  // back a good latitude. An empty field counts as absent, not as garbled, and is simply not
  // stored.
  const std::optional<std::string> lat = f.latitude.empty() ? std::nullopt : rk::gps::converted_position(f.latitude, 2);
  const std::optional<std::string> lon = f.longitude.empty() ? std::nullopt : rk::gps::converted_position(f.longitude, 3);
  // Half of a garbled fix must not pair with the other half of an old one.
  if ((!f.latitude.empty() && !lat) || (!f.longitude.empty() && !lon)) {
    RK_ERROR("position refused: latitude [%.20s] longitude [%.20s]\n", f.latitude.c_str(), f.longitude.c_str());
    return;
  }
  if (lat) store_text(task->statisticsParam->Latitude, task->customerParam->Latitude, *lat);
  if (lon) store_text(task->statisticsParam->Longitude, task->customerParam->Longitude, *lon);
  RK_LOGI("Latitude:%s Longitude:%s\n", task->customerParam->Latitude, task->customerParam->Longitude);
}

int search_result(const char* name, RkNetTask* task) {
  if (!task_complete(task)) return kRkGpsMissing;
  GpsPort port(task);
  // Stays 0 for a fix and for a search that gives up without one. GpsTimeoutCnt, raised only in
  // the second case, tells the two apart.
  int final_result = 0;
  int no_fix = 0;
  std::vector<StepDef> steps = {
      {kPositionQuery, "AT+QGPSLOC?\r",
       {{{}, [&](StepRun&, std::string_view answer) -> StepAction {
           switch (rk::gps::classify_fix(answer)) {
             case rk::gps::FixAnswer::no_fix:
               // Ten no-fix answers each lead to a new query; the eleventh raises the time-out
               // counter and switches the receiver off.
               if (++no_fix < kNoFixAnswers) return ask_again();
               ++task->statisticsParam->GpsTimeoutCnt;
               RK_ERROR("[ERROR] GPS timeout\n");
               return to_final(final_result, 0, "AT+QGPSEND\r");
             case rk::gps::FixAnswer::fix:
               store_fix(task, answer);
               return to_final(final_result, 0, "AT+QGPSEND\r");
             case rk::gps::FixAnswer::none:
               break;
           }
           // The text so far is neither a fix nor a no-fix answer, so reading goes on without a
           // new query, bounded by the shared budget.
           return read_again();
         }}}},
      final_step(final_result),
  };
  StepRun run(port, gps_spec(name), std::move(steps));
  return run.run(kPositionQuery);
}

// Both families speak the same dialogue; only the name in the log differs.
template <typename Fn>
int by_family(RkNetTask* task, Fn&& run_as) {
  if (!task_complete(task)) return kRkGpsMissing;
  switch (family_of(field(task->statisticsParam->ModuleVersion))) {
    case Family::eg915g: return run_as(true);
    case Family::eg91: return run_as(false);
    case Family::unknown: break;
  }
  // An unknown module counts as success with nothing done: the age check leaves the caller's flag
  // alone, so app_gps_map_update, which starts it at 0, downloads nothing and returns 0.
  return 0;
}

}  // namespace

// __func__ is evaluated in each wrapper, which is how the shared dialogue logs under the name of
// the function that was called.
int rk_eg915g_gps_Isupdate(RkNetTask* t, uint8_t* f, RkHttpTime* n, int d) { return isupdate(__func__, t, f, n, d); }
int eg91_gps_Isupdate(RkNetTask* t, uint8_t* f, RkHttpTime* n, int d) { return isupdate(__func__, t, f, n, d); }
int rk_eg915g_gps_search(RkNetTask* t, RkHttpTime* n) { return search(__func__, t, n); }
int eg91_gps_search(RkNetTask* t, RkHttpTime* n) { return search(__func__, t, n); }
int rk_eg915g_gps_preconfig(RkNetTask* t) { return preconfig(__func__, t); }
int eg91_gps_preconfig(RkNetTask* t) { return preconfig(__func__, t); }
int rk_eg915g_gps_search_result(RkNetTask* t) { return search_result(__func__, t); }
int eg91_gps_search_result(RkNetTask* t) { return search_result(__func__, t); }

int rk_4G_gps_Isupdate(RkNetTask* task, uint8_t* flag, RkHttpTime* now, int days) {
  // g is true for the EG915G family and false for EG91, as by_family passes it.
  return by_family(task, [&](bool g) { return g ? rk_eg915g_gps_Isupdate(task, flag, now, days) : eg91_gps_Isupdate(task, flag, now, days); });
}
int rk_4G_gps_search(RkNetTask* task, RkHttpTime* now) {
  return by_family(task, [&](bool g) { return g ? rk_eg915g_gps_search(task, now) : eg91_gps_search(task, now); });
}
int rk_4G_gps_preconfig(RkNetTask* task) {
  return by_family(task, [&](bool g) { return g ? rk_eg915g_gps_preconfig(task) : eg91_gps_preconfig(task); });
}
int rk_4G_gps_search_result(RkNetTask* task) {
  return by_family(task, [&](bool g) { return g ? rk_eg915g_gps_search_result(task) : eg91_gps_search_result(task); });
}
