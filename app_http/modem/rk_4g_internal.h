// Inside the modem layer of trailcam-http: the raw port seam, the dialogue port bound to a
// task, the process-wide modem state and the small bounded helpers the dialogues share.
#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "rk_4g_modem.h"
#include "rk_at_steps.h"

namespace rk::http_modem {

// The raw AT port: the real one goes through the port primitives; tests install a
// scripted module.
class AtIo {
 public:
  virtual ~AtIo() = default;
  virtual int write(std::string_view bytes) = 0;     // 0 or -1
  virtual std::string read(int wait_ms) = 0;         // "" when nothing came
};
AtIo& at_io();
void install_at_io(AtIo* io);  // nullptr: the real port

// Held by a dialogue for its whole life: the network task and the file-send thread (and the
// services on them) talk to the one AT port, and two dialogues at once would read each
// other's answers. Recursive: a dialogue may run a smaller one on the same thread.
std::recursive_mutex& port_exclusion();

// A dialogue port bound to one task: asks its disconnectCheck, writes every command and
// answer to the card's AT log with the APN password masked. The port is this dialogue's
// alone while the object lives.
class TaskPort final : public rk::at::StepPort {
 public:
  explicit TaskPort(RkNetTask* task) : exclusive_(port_exclusion()), task_(task) {}
  int send(std::string_view command) override;
  std::string read(int wait_ms) override;
  bool stop_requested() override;
  void trace(std::string_view what, std::string_view text) override;
  std::string masked(std::string_view text) const;

 private:
  std::unique_lock<std::recursive_mutex> exclusive_;
  RkNetTask* task_;
};

// One command and up to `reads` reads of `wait_ms` until one of the texts; the last answer,
// or "" when none had it (also when work must stop).
std::string ask(TaskPort& port, std::string_view command, std::string_view expect, int wait_ms = 200, int reads = 5);

// The task's fields are all there; logs the missing one ("pointer[%s] is NULL").
bool task_complete(const RkNetTask* task);

// Codes seen in this power cycle, per family: up to 5 entries of 8 bytes.
class OperatorList {
 public:
  // 0 stored (or the list full), -1 for a count above 5 or a code already listed.
  int add(std::string_view code);
  bool contains(std::string_view code) const;
  int count() const { return count_; }
  void clear() { *this = OperatorList{}; }

 private:
  std::array<std::array<char, 8>, 5> codes_{};
  int count_ = 0;
};

struct ModemState {
  std::mutex mu;
  int status = 0;
  int generation = 0;
  int signal = 0;
  std::string operator_code;     // first five digits of the IMSI
  std::string recorded_by_full_init;  // code the full initialisation listed this power cycle
  OperatorList eg91_codes;
  OperatorList eg915g_codes;
};
ModemState& state();
void reset_state_for_tests();

enum class Family { unknown, eg91, eg915g };
// "EG915GEU" first (it also contains "EG91"), then EG91 or EG95.
Family family_of(std::string_view module_version);

// Bounded copies into the fixed fields of the statistics block.
template <size_t N>
void set_field(char (&dst)[N], std::string_view value) {
  const size_t n = value.size() < N - 1 ? value.size() : N - 1;
  value.copy(dst, n);
  dst[n] = '\0';
  for (size_t i = n + 1; i < N; ++i) dst[i] = '\0';
}
template <size_t N>
std::string_view field(const char (&src)[N]) {
  size_t n = 0;
  while (n < N && src[n] != '\0') ++n;
  return {src, n};
}

// Network generation and signal from the answers of one registration; shared by both
// families. 0, or kRk4gNoSignal.
int measure_signal(TaskPort& port);
// "AT+QNWINFO" access technology to generation: 2 with "No Service".
int generation_of_qnwinfo(std::string_view answer);
// Third field of "+QCSQ:" as a positive magnitude, 105 when it is 0; nullopt without it.
int rsrp_magnitude(std::string_view answer);

// The operator code of an "AT+CIMI" answer ("" when it has none).
std::string cimi_operator(std::string_view answer);

// The APN repair of context 1 the APN asks for (vzwinternet, nxtgenphone, bics); "" none.
std::string context_repair_command(std::string_view apn);

// The APN goes into a quoted argument only when it cannot end the quote or the line.
bool apn_usable(std::string_view apn);

// The EG91 and EG915G dialogues.
int eg91_sim_init(RkNetTask* task);
int eg91_register_net_auto(RkNetTask* task);
int eg91_register_net_manual(RkNetTask* task);
int eg91_qsclk_set(RkNetTask* task);
int rk_eg915g_module_complete_init(RkNetTask* task);
int rk_eg915g_module_part_init(RkNetTask* task);
int rk_eg915g_sim_register_net(RkNetTask* task);
int rk_eg915g_usb_net_cfg(RkNetTask* task);
int rk_eg915g_qsclk_set(RkNetTask* task);
int iccid_get(RkNetTask* task);
int common_module_info_get(RkNetTask* task);
int other_sim_apn_cfg(RkNetTask* task);

// The APN file that overrides the table for another operator's SIM, parsed with bounds.
struct SimAutoMatch {
  bool enabled = false;
  std::string apn, user, password;
  std::string mmsc, mms_apn, proxy, port, mms_user, mms_password;
};
// nullopt when the text is not a usable file (no "Value:" line); values that could not go
// into a quoted AT argument are refused (left empty).
std::optional<SimAutoMatch> parse_sim_auto_match(std::string_view text);

}  // namespace rk::http_modem
