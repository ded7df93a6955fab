// The one engine behind every modem dialogue.
//
// A single exchange is data: command, wait per read, number of reads, success and failure
// texts. A longer dialogue is a step machine whose steps are data too: each step lists
// rules (the texts to look for in the answer just read and what that answer does next:
// the next step, the command to send, a pause, or the end with a result). One read per
// pass, a per-step pass count and a global pass budget bound every wait.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "rk_at_transport.h"
#include "rk_modem_context.h"

namespace rk::modem {

// Result codes shared by the modem operations.
enum : int {
  kAtOk = 0,
  kAtAbandoned = -1,
  kAtRegisteredNoSignal = 0x101,
  kAtNoSim = 0x102,
  kAtStepBudget = 0x103,
  kAtNoNetworkTime = 0x104,
  kAtRegisterTimeout = 0x105,
  kAtUnknownOperator = 0x106,
  kAtNoImei = 0x107,
  kAtNtpFailed = 0x10A,
  kAtPortUnusable = 0x501,
};

struct Exchange {
  std::string command;  // ends with "\r"
  int wait_ms = 200;
  int reads = 1;
  std::vector<std::string_view> success{"OK"};
  std::vector<std::string_view> failure{};
  const char* fail_log = "set failed\n";
};

struct ExchangeResult {
  int code = kAtAbandoned;  // 0 success text, 1 failure text, -1 none or abandoned, 0x501 port
  std::string answer;       // the last answer read
};

// What an answer does next.
struct Go {
  enum class Kind { stay, move, finish };
  Kind kind = Kind::stay;
  int next = 0;
  std::string send;
  int pause_before_ms = 0;
  int pause_after_ms = 0;
  int result = 0;
  bool uncounted = false;  // this pass does not use up the pass budget
};

Go stay();
Go resend(std::string command, int pause_before_ms = 0);
Go to(int step, std::string command = {}, int pause_after_ms = 0);
Go finish(int result);

class Machine;
using Act = std::function<Go(Machine&, std::string_view answer)>;

struct Rule {
  std::vector<std::string_view> any_of;  // empty: every answer, silence included
  Act then;
};

struct Step {
  int id;
  std::vector<Rule> rules;  // the first rule whose text occurs wins; none: read again
};

struct MachineSpec {
  const char* name = "";
  int wait_ms = 300;
  int max_passes = 300;
  int timeout_result = kAtStepBudget;
  int resend_pause_ms = 0;  // pause before writing again on a re-opened port
  std::function<void(int pass, int step)> on_pass;
  std::function<void(int step)> on_timeout;
};

class Session;

class Machine {
 public:
  Machine(Session& session, const MachineSpec& spec, std::vector<Step> steps);

  // Sends `first_command` (when not empty) and runs from `first_step` until a rule finishes,
  // the pass budget runs out, the host abandons the modem (-1) or stops modem work (the
  // current result).
  int run(std::string_view first_command, int first_step);

  int step() const { return step_; }
  int passes() const { return passes_; }
  int in_step() const { return in_step_; }  // answers handled in the current step, this one included
  void reset_passes() { passes_ = 0; }
  void set_result(int r) { result_ = r; }
  int result() const { return result_; }
  Session& session() { return session_; }

 private:
  Go act(std::string_view answer);

  Session& session_;
  MachineSpec spec_;
  std::vector<Step> steps_;
  int step_ = 0;
  int passes_ = 0;
  int in_step_ = 0;
  int result_ = 0;
};

// The modem dialogue context: the port, the host and the parameters, with the exchange
// procedure every operation follows.
class Session {
 public:
  Session(AtTransport& port, ModemHost& host, ModemParams& params, ModemState& state)
      : port_(port), host_(host), params_(params), state_(state) {}

  AtTransport& port() { return port_; }
  ModemHost& host() { return host_; }
  ModemParams& params() { return params_; }
  ModemState& state() { return state_; }

  // Opens the port when its descriptor is below 1; false (after "ttyUSB init fail!") when
  // it cannot be had.
  bool ensure_port();
  // Writes a command; a failed write while work goes on closes, re-opens and writes again.
  // 0, or kAtPortUnusable when the port cannot be re-opened.
  int send(std::string_view command, int resend_pause_ms = 0);
  // The exchange procedure: one command, up to `reads` timed reads.
  ExchangeResult exchange(const Exchange& ex);
  // Logs a delivered answer with secrets masked.
  void log_answer(const char* what, std::string_view answer);

 private:
  AtTransport& port_;
  ModemHost& host_;
  ModemParams& params_;
  ModemState& state_;
};

}  // namespace rk::modem
