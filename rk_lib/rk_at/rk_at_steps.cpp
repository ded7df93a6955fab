/*
 * Plays a modem dialogue from a step table: sends a step's command, reads answers and lets the
 * first matching rule choose the next move. The free functions build the StepAction values that
 * rules return, and StepRun::run carries them out. find resolves step ids, while send passes
 * commands to the port and counts them. A non-zero result from the port ends the run and becomes
 * its result.
 */
#include "rk_at_steps.h"

#include <algorithm>

#include "rk_clock.h"
#include "rk_log.h"

namespace rk::at {

StepAction read_again() { return {}; }

StepAction ask_again(int pause_ms, bool counted) {
  StepAction a;
  a.kind = StepAction::Kind::ask_again;
  a.pause_ms = pause_ms;
  a.counted = counted;
  return a;
}

StepAction enter(int step, int pause_ms) {
  StepAction a;
  a.kind = StepAction::Kind::enter;
  a.next = step;
  a.pause_ms = pause_ms;
  return a;
}

StepAction enter_with(int step, std::string command) {
  StepAction a = enter(step);
  a.command = std::move(command);
  return a;
}

StepAction finish(int result) {
  StepAction a;
  a.kind = StepAction::Kind::finish;
  a.result = result;
  return a;
}

// Returns a view into text, so it must not outlive the answer. With marker "+CSQ: ", the text
// "+CSQ: 20,99\r\nOK" gives "20,99"; a missing marker and an empty rest of line both give an empty
// view.
std::string_view after(std::string_view text, std::string_view marker) {
  const size_t at = text.find(marker);
  if (at == std::string_view::npos) return {};
  std::string_view rest = text.substr(at + marker.size());
  return rest.substr(0, rest.find_first_of("\r\n"));
}

StepRun::StepRun(StepPort& port, StepSpec spec, std::vector<StepDef> steps)
    : port_(port), spec_(std::move(spec)), steps_(std::move(steps)) {}

const StepDef* StepRun::find(int id) const {
  const auto it = std::find_if(steps_.begin(), steps_.end(), [id](const StepDef& s) { return s.id == id; });
  return it == steps_.end() ? nullptr : &*it;
}

// An empty command counts as success and leaves sends_ alone, so a step that only listens keeps
// sends() at 0.
int StepRun::send(const std::string& command) {
  if (command.empty()) return 0;
  ++sends_;
  port_.trace("send", command);
  return port_.send(command);
}

int StepRun::run(int first_step) {
  step_ = first_step;
  passes_ = 0;
  in_step_ = 0;
  sends_ = 0;
  const StepDef* def = find(step_);
  if (!def) return spec_.timeout_result;
  if (port_.stop_requested()) {
    RK_LOGW("4G module has already connected!!!\n");
    return spec_.stopped_result;
  }
  if (const int rc = send(def->command); rc != 0) return rc;
  for (;;) {
    if (port_.stop_requested()) {
      RK_LOGW("4G module has already connected!!!\n");
      return spec_.stopped_result;
    }
    // With max_passes 300, the 301st counted pass ends here before its read.
    if (++passes_ > spec_.max_passes) {
      if (spec_.on_timeout) {
        spec_.on_timeout(step_);
      } else {
        RK_LOGE("timeout, enMmcLocation=%d\n", step_);
      }
      return spec_.timeout_result;
    }
    const std::string answer = port_.read(spec_.wait_ms);
    ++in_step_;
    if (!answer.empty()) {
      port_.trace("read", answer);
      if (spec_.on_answer) spec_.on_answer(step_, in_step_, answer);
    }
    StepAction action = read_again();
    for (const StepRule& rule : def->rules) {
      // Silence contains no text, so only a rule with an empty any_of can match it; rules placed
      // after such a rule are never reached.
      const bool matches = rule.any_of.empty() ||
                           std::any_of(rule.any_of.begin(), rule.any_of.end(), [&](std::string_view t) { return has(answer, t); });
      if (matches) {
        action = rule.then(*this, answer);
        break;
      }
    }
    // Refunded after the rule ran, so passes() inside a rule still includes the current pass.
    if (!action.counted) --passes_;
    switch (action.kind) {
      case StepAction::Kind::read_again:
        break;
      case StepAction::Kind::finish:
        return action.result;
      case StepAction::Kind::ask_again:
        if (action.pause_ms > 0) rk::platform::clock().sleep_ms(action.pause_ms);
        if (const int rc = send(action.command.empty() ? def->command : action.command); rc != 0) return rc;
        break;
      case StepAction::Kind::enter: {
        const StepDef* next = find(action.next);
        if (!next) {
          RK_LOGE("%s: no step %d\n", spec_.name, action.next);
          return spec_.timeout_result;
        }
        if (action.pause_ms > 0) rk::platform::clock().sleep_ms(action.pause_ms);
        def = next;
        step_ = action.next;
        // Reset before the send, so the entry command makes sends() 1 and the first read makes
        // in_step() 1.
        in_step_ = 0;
        sends_ = 0;
        if (const int rc = send(action.command.empty() ? def->command : action.command); rc != 0) return rc;
        break;
      }
    }
  }
}

}  // namespace rk::at
