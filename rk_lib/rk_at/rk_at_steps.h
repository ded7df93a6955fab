// A modem dialogue as data: a table of steps, each with the command it sends on entry and
// rules that say what an answer leads to (read again, ask again, another step, the end).
// The engine reads once per pass, asks the port whether work must stop before every read,
// and bounds the dialogue with a global pass budget, so no answer (or silence) can keep it
// going for ever.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace rk::at {

// What a dialogue needs from the AT port.
class StepPort {
 public:
  virtual ~StepPort() = default;
  // 0 when the command went out, else the port's error.
  virtual int send(std::string_view command) = 0;
  // One read after waiting `wait_ms`; "" when nothing came.
  virtual std::string read(int wait_ms) = 0;
  // True when the work must end at once (cable present, power-off requested).
  virtual bool stop_requested() = 0;
  // Sees every command sent and every answer read (the AT log), nothing else.
  virtual void trace(std::string_view /*what*/, std::string_view /*text*/) {}
};

struct StepAction {
  enum class Kind { read_again, ask_again, enter, finish };
  Kind kind = Kind::read_again;
  int next = 0;          // enter
  int result = 0;        // finish
  int pause_ms = 0;      // before asking again or entering
  std::string command;   // ask_again / enter: replaces the step's own command when not empty
  bool counted = true;   // false: this pass does not use up the pass budget
};

StepAction read_again();
StepAction ask_again(int pause_ms = 0, bool counted = true);
StepAction enter(int step, int pause_ms = 0);
StepAction enter_with(int step, std::string command);
StepAction finish(int result);

class StepRun;
using StepAct = std::function<StepAction(StepRun&, std::string_view answer)>;

struct StepRule {
  std::vector<std::string_view> any_of;  // empty: every answer, silence included
  StepAct then;
};

struct StepDef {
  int id = 0;
  std::string command;            // sent on entry; "" sends nothing
  std::vector<StepRule> rules;    // first rule with a text in the answer wins; none: read again
};

struct StepSpec {
  const char* name = "";
  int wait_ms = 200;              // the read after every command
  int max_passes = 300;
  int timeout_result = 0x101;
  int stopped_result = -1;
  std::function<void(int step)> on_timeout;                       // logs the step number
  std::function<void(int step, int in_step, std::string_view)> on_answer;  // step log
};

class StepRun {
 public:
  StepRun(StepPort& port, StepSpec spec, std::vector<StepDef> steps);

  // Runs from `first_step` (sending its command) to a finish, the pass budget, or a stop.
  int run(int first_step);

  int step() const { return step_; }
  int passes() const { return passes_; }
  // Answers read in the current step (this one included) and commands sent in it.
  int in_step() const { return in_step_; }
  int sends() const { return sends_; }
  StepPort& port() { return port_; }

 private:
  const StepDef* find(int id) const;
  int send(const std::string& command);

  StepPort& port_;
  StepSpec spec_;
  std::vector<StepDef> steps_;
  int step_ = 0;
  int passes_ = 0;
  int in_step_ = 0;
  int sends_ = 0;
};

// Bounded text helpers for answers.
inline bool has(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }
// The rest of the line that starts at `marker` (marker excluded), cut at CR or LF.
std::string_view after(std::string_view text, std::string_view marker);

}  // namespace rk::at
