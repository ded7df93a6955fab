// Step-table building blocks shared by the EG91 and EG915G dialogues.
#pragma once

#include <string>
#include <string_view>

#include "rk_4g_internal.h"
#include "rk_at_parse.h"
#include "rk_log.h"

namespace rk::http_modem {

using rk::at::ask_again;
using rk::at::enter;
using rk::at::enter_with;
using rk::at::finish;
using rk::at::read_again;
using rk::at::StepAction;
using rk::at::StepDef;
using rk::at::StepRule;
using rk::at::StepRun;
using rk::at::StepSpec;

// The usual spec: a read of `wait_ms` after every command, 300 passes, 0x101 with the step.
enum class StepLog { net_reg, at_cmd };

inline StepSpec dialogue_spec(const char* name, int wait_ms, TaskPort& port, StepLog kind = StepLog::net_reg) {
  StepSpec spec;
  spec.name = name;
  spec.wait_ms = wait_ms;
  spec.on_timeout = [](int step) { RK_ERROR("[ERROR]Init timeout, enMmcLocation=%d\n", step); };
  spec.on_answer = [&port, kind](int step, int count, std::string_view answer) {
    const std::string shown = port.masked(answer);
    if (kind == StepLog::at_cmd) {
      RK_LOGD("enATcmdType=%d,count=%d,ttyData:\n%s", step, count, shown.c_str());
    } else {
      RK_LOGD("eNetRegLocation=%d,count=%d,ttyData:\n%s", step, count, shown.c_str());
    }
  };
  return spec;
}

// A step that sends `command` and moves on to `next` on "OK".
inline StepDef ok_step(int id, std::string command, int next) {
  return {id, std::move(command), {{{"OK"}, [next](StepRun&, std::string_view) { return enter(next); }}}};
}

// The step that sends `command` and finishes with `result` on "OK".
inline StepDef ok_final(int id, std::string command, int result = 0) {
  return {id, std::move(command), {{{"OK"}, [result](StepRun&, std::string_view) { return finish(result); }}}};
}

// "AT+CGDCONT=1,"IPV4V6","<apn>"" for an APN that can go into the quoted argument.
inline std::string cgdcont(std::string_view apn) { return "AT+CGDCONT=1,\"IPV4V6\",\"" + std::string(apn) + "\"\r"; }

// The SIM fields of a camera without a SIM: ICCID and operator data cleared.
inline void clear_sim_fields(RkHttpStatistics* s) {
  set_field(s->SimID, "");
  set_field(s->ApnGPRS, "");
  set_field(s->ApnUsername, "");
  set_field(s->ApnPassword, "");
  set_field(s->ServiceProvider, "");
  std::lock_guard<std::mutex> lock(state().mu);
  state().operator_code.clear();
}

inline void store_operator_code(std::string_view code) {
  std::lock_guard<std::mutex> lock(state().mu);
  state().operator_code = std::string(code);
}

// The update-report file of the AFAR05 and AFAR07 firmware, "" for others.
inline std::string update_report_path(std::string_view version) {
  if (rk::at::has(version, "AFAR05")) return "../../usr/fota_ip_a/update_report.ur";
  if (rk::at::has(version, "AFAR07")) return "../../data/fota_ip_a/update_report.ur";
  return {};
}

inline bool verizon_variant(std::string_view v) { return rk::at::has(v, "EG91VX") || rk::at::has(v, "EG95VX"); }

inline constexpr const char* kFeatureMaskRead = "at+qnvfr=\"/nv/item_files/modem/uim/gstk/feature_bmsk\"\r";
inline constexpr const char* kFeatureMaskWrite = "at+qnvfw=\"/nv/item_files/modem/uim/gstk/feature_bmsk\",01000000\r";

// The first run of 15 digits in an "AT+GSN" answer ("" when none).
inline std::string imei_of(std::string_view answer) {
  size_t run = 0;
  for (size_t i = 0; i < answer.size(); ++i) {
    run = (answer[i] >= '0' && answer[i] <= '9') ? run + 1 : 0;
    if (run == 15) return std::string(answer.substr(i - 14, 15));
  }
  return {};
}

// The ICCID of a "+QCCID:" answer ("" when none).
inline std::string iccid_of(std::string_view answer) {
  return rk::modem::parse::iccid(answer).value_or(std::string());
}

// The module revision of an "ATI" answer: after "Revision:" up to the line end.
inline std::string revision_of(std::string_view answer) {
  std::string_view rev = rk::at::after(answer, "Revision:");
  while (!rev.empty() && rev.front() == ' ') rev.remove_prefix(1);
  return std::string(rev);
}

// The first version line of an "AT+QGMR" answer, from the family name on.
inline std::string subversion_of(std::string_view answer) {
  for (std::string_view family : {"EG915", "EG91", "EG95"}) {
    const size_t at = answer.find(family);
    if (at == std::string_view::npos) continue;
    const std::string_view rest = answer.substr(at);
    return std::string(rest.substr(0, rest.find_first_of("\r\n")));
  }
  return {};
}

}  // namespace rk::http_modem
