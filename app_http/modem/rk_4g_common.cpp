// Pieces every dialogue of this modem layer uses.
#include <cstring>

#include "rk_4g_internal.h"
#include "rk_at_parse.h"
#include "rk_clock.h"
#include "rk_log.h"

namespace rk::http_modem {

// Runs single AT exchanges for a task, classifies the answers and keeps the results that outlive a
// dialogue. TaskPort joins the shared AT channel to the task's stop callback and password masking;
// ask sends and reads through it, and the parsers turn answers into a family, generation or signal
// value. Lasting results go into one process-wide ModemState, guarded by its mu. The mutex from
// port_exclusion is recursive, so a thread holding it may lock it again.
std::recursive_mutex& port_exclusion() {
  static std::recursive_mutex m;
  return m;
}

int TaskPort::send(std::string_view command) { return at_io().write(command); }

std::string TaskPort::read(int wait_ms) { return at_io().read(wait_ms); }

// Only a return of exactly 1 means stop; without a task or callback the dialogue runs on.
bool TaskPort::stop_requested() { return task_ && task_->disconnectCheck && task_->disconnectCheck() == 1; }

std::string TaskPort::masked(std::string_view text) const {
  std::string out(text);
  if (!task_ || !task_->statisticsParam) return out;
  const std::string_view secret = field(task_->statisticsParam->ApnPassword);
  if (secret.empty()) return out;
  // The search resumes three characters on, past the stars just written. With a password of "*",
  // searching from the same position would find its own replacement forever.
  for (size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + 3)) out.replace(at, secret.size(), "***");
  return out;
}

void TaskPort::trace(std::string_view what, std::string_view text) {
  const std::string shown = masked(text);
  rk_log_module(what.data(), 0, "%s\n", shown.c_str());
  RK_LOGD("%.*s: %s\n", static_cast<int>(what.size()), what.data(), shown.c_str());
}

// Returns the first read that contains expect, or an empty string on stop, failed send, ERROR or
// silence. Each read uses up one of reads and is judged alone, so text split over two reads is not
// joined. expect is tested before ERROR and wins if both are present.
std::string ask(TaskPort& port, std::string_view command, std::string_view expect, int wait_ms, int reads) {
  if (port.stop_requested()) return {};
  port.trace("send", command);
  if (port.send(command) != 0) return {};
  for (int i = 0; i < reads; ++i) {
    if (port.stop_requested()) return {};
    std::string answer = port.read(wait_ms);
    if (answer.empty()) continue;
    port.trace("read", answer);
    if (rk::at::has(answer, expect)) return answer;
    if (rk::at::has(answer, "ERROR")) return {};
  }
  return {};
}

// The null test on task comes first because the others read through it. After a true result
// callers use customerParam and statisticsParam without testing them again.
bool task_complete(const RkNetTask* task) {
  const char* missing = nullptr;
  if (!task) {
    missing = "pfnParam";
  } else if (!task->customerParam) {
    missing = "pfnParam->pstParam";
  } else if (!task->statisticsParam) {
    missing = "pfnParam->pstaticParam";
  } else if (!task->disconnectCheck) {
    missing = "pfnParam->pfn_AT_instruction_exit";
  }
  if (missing) RK_LOGE("pointer[%s] is NULL\n", missing);
  return missing == nullptr;
}

// Codes are cut to five characters, so 310410 and 310411 count as one entry. A code already listed
// gives -1; with five entries stored, a new code gives 0 but is not kept.
int OperatorList::add(std::string_view code) {
  code = code.substr(0, 5);
  RK_LOGI("CIMIcount = %d,operatorName = [%.*s]\n", count_, static_cast<int>(code.size()), code.data());
  for (int i = 0; i < count_ && i < 5; ++i) RK_LOGI("strCIMI[%d]: [%s]\n", i, codes_[static_cast<size_t>(i)].data());
  if (count_ > 5) return -1;
  if (contains(code)) return -1;
  if (count_ == 5) return 0;
  auto& slot = codes_[static_cast<size_t>(count_)];
  slot.fill('\0');
  code.copy(slot.data(), std::min(code.size(), slot.size() - 1));
  ++count_;
  return 0;
}

bool OperatorList::contains(std::string_view code) const {
  code = code.substr(0, 5);
  for (int i = 0; i < count_ && i < 5; ++i) {
    if (std::string_view(codes_[static_cast<size_t>(i)].data()).substr(0, 5) == code) return true;
  }
  return false;
}

ModemState& state() {
  static ModemState s;
  return s;
}

void reset_state_for_tests() {
  ModemState& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.status = 0;
  s.generation = 0;
  s.signal = 0;
  s.operator_code.clear();
  s.recorded_by_full_init.clear();
  s.eg91_codes.clear();
  s.eg915g_codes.clear();
}

Family family_of(std::string_view v) {
  // EG915GEU also contains EG91, so testing it later would put it in the wrong family.
  if (rk::at::has(v, "EG915GEU")) return Family::eg915g;
  if (rk::at::has(v, "EG91") || rk::at::has(v, "EG95")) return Family::eg91;
  return Family::unknown;
}

// Works on the first quoted field: +QNWINFO: "FDD LTE",... yields FDD LTE, and its DD means 4. A
// missing or unclosed quote leaves the field empty, which ends as 2.
int generation_of_qnwinfo(std::string_view answer) {
  if (rk::at::has(answer, "No Service")) return 2;
  const std::string_view line = rk::at::after(answer, "+QNWINFO:");
  const size_t open = line.find('"');
  const size_t close = open == std::string_view::npos ? open : line.find('"', open + 1);
  const std::string_view act = close == std::string_view::npos ? std::string_view{} : line.substr(open + 1, close - open - 1);
  RK_LOGI("netStr:%s\n", std::string(act).c_str());
  if (rk::at::has(act, "DD")) return 4;
  for (std::string_view g3 : {"CDMA", "HDR", "HSUPA", "HSDPA", "HSPA+"}) {
    if (rk::at::has(act, g3)) return 3;
  }
  return 2;
}

int rsrp_magnitude(std::string_view answer) {
  const auto q = rk::modem::parse::qcsq(answer);
  if (!q) return -1;
  const int magnitude = q->rsrp < 0 ? -q->rsrp : q->rsrp;
  return magnitude == 0 ? 105 : magnitude;
}

// Stores the signal on one of two scales: RSRP magnitude on 4G (-97 becomes 97, an unreadable
// answer 105), the CSQ number otherwise.
int measure_signal(TaskPort& port) {
  const std::string info = ask(port, "AT+QNWINFO\r", "+QNWINFO:");
  const int generation = info.empty() ? 2 : generation_of_qnwinfo(info);
  int signal = 0;
  int rc = kRk4gOk;
  if (generation == 4) {
    const std::string answer = ask(port, "AT+QCSQ\r", "+QCSQ:");
    signal = answer.empty() ? 105 : rsrp_magnitude(answer);
    if (signal < 0) signal = 105;
    RK_LOGI("csq:%d\n", signal);
  } else {
    rc = kRk4gNoSignal;
    for (int attempt = 0; attempt < 10 && !port.stop_requested(); ++attempt) {
      if (attempt) rk::platform::clock().sleep_ms(300);
      const auto csq = rk::modem::parse::csq(ask(port, "AT+CSQ\r", "+CSQ:"));
      // 99, the CSQ code for unknown, and 0 are both passed over and cost one of the ten tries.
      if (csq && *csq >= 1 && *csq <= 31) {
        signal = *csq;
        rc = kRk4gOk;
        break;
      }
    }
    if (port.stop_requested()) rc = kRk4gStopped;
  }
  // Taken only after the exchanges, so readers of the state do not wait for the modem. A failed
  // CSQ measurement is stored as well, as signal 0.
  std::lock_guard<std::mutex> lock(state().mu);
  state().generation = generation;
  state().signal = signal;
  return rc;
}

std::string cimi_operator(std::string_view answer) {
  return rk::modem::parse::operator_code_from_cimi(answer).value_or(std::string());
}

bool apn_usable(std::string_view apn) { return rk::modem::safe_quoted_argument(apn); }

// An empty result means this APN needs no repair; eg91_register_net_auto then skips its repair
// step.
std::string context_repair_command(std::string_view apn) {
  if (apn == "vzwinternet") return "AT+CGDCONT=1,\"IPV4V6\",\"\"\r";
  if (apn == "nxtgenphone") return "AT+CGDCONT=1,\"IPV4V6\",\"nxtgenphone\"\r";
  if ((apn == "bicsapn" || apn == "America.bics")) return "AT+CGDCONT=1,\"IPV4V6\",\"" + std::string(apn) + "\"\r";
  return {};
}

}  // namespace rk::http_modem
