/*
 * Carries out modem dialogues over an AtTransport, either as one command with a limited number of
 * reads or as a loop through steps and their rules. Both forms send through the session, which
 * re-opens the port and writes again when a write fails, and both hold the transport's exchange
 * mutex until they return. In the loop each answer is matched against the current step's rules,
 * and the Go that comes back decides on pauses, the next command and the next step or the end. The
 * host is asked again on every round, so stopped work or an abandoned modem ends a dialogue early.
 */
#include "rk_at_machine.h"

#include <algorithm>

#include "rk_clock.h"
#include "rk_log.h"

namespace rk::modem {
namespace {

bool any_occurs(std::string_view answer, const std::vector<std::string_view>& texts) {
  return std::any_of(texts.begin(), texts.end(), [&](std::string_view t) { return parse::has(answer, t); });
}

}  // namespace

Go stay() { return {}; }

Go resend(std::string command, int pause_before_ms) {
  Go go;
  go.send = std::move(command);
  go.pause_before_ms = pause_before_ms;
  return go;
}

Go to(int step, std::string command, int pause_after_ms) {
  Go go;
  go.kind = Go::Kind::move;
  go.next = step;
  go.send = std::move(command);
  go.pause_after_ms = pause_after_ms;
  return go;
}

Go finish(int result) {
  Go go;
  go.kind = Go::Kind::finish;
  go.result = result;
  return go;
}

// ---- Session ----

bool Session::ensure_port() {
  if (port_.descriptor() >= 1) return true;
  RK_LOGI("ttyUSB has not been init, will init ttyUSB!\n");
  if (port_.ensure_open() < 1) {
    RK_ERROR("ttyUSB init fail!\n");
    return false;
  }
  return true;
}

int Session::send(std::string_view command, int resend_pause_ms) {
  if (port_.write_command(command) != -1) return 0;
  if (!host_.work_allowed()) return 0;  // power-off under way: the reads end the dialogue
  RK_LOGW("4G USB has disconnet.\n");
  port_.close();
  if (port_.ensure_open() < 0) return kAtPortUnusable;
  if (resend_pause_ms > 0) rk::platform::clock().sleep_ms(resend_pause_ms);
  port_.write_command(command);
  return 0;
}

void Session::log_answer(const char* what, std::string_view answer) {
  const std::string shown = port_.masked(answer);
  RK_LOGD("%s%s\n", what, shown.c_str());
}

ExchangeResult Session::exchange(const Exchange& ex) {
  std::lock_guard<std::recursive_mutex> lock(port_.exchange_mutex());
  ExchangeResult out;
  if (!ensure_port()) {
    out.code = kAtPortUnusable;
    return out;
  }
  if (send(ex.command) == kAtPortUnusable) {
    out.code = kAtPortUnusable;
    return out;
  }
  // Silence uses up a read like any answer does, so reads times wait_ms roughly bounds the
  // waiting: 3 reads of 200 ms take about 600 ms.
  for (int i = 0; i < ex.reads && host_.work_allowed(); ++i) {
    out.answer = port_.read_answer(ex.wait_ms);
    if (host_.abandon_modem()) {
      RK_LOGE("%s", ex.fail_log);
      out.code = kAtAbandoned;
      return out;
    }
    if (out.answer.empty()) continue;
    log_answer("ttyData=", out.answer);
    // Success is tested first, so an answer holding both a success and a failure text counts as
    // success.
    if (any_occurs(out.answer, ex.success)) {
      out.code = 0;
      return out;
    }
    if (any_occurs(out.answer, ex.failure)) {
      out.code = 1;
      return out;
    }
  }
  RK_LOGW("%s", ex.fail_log);
  out.code = kAtAbandoned;
  return out;
}

// ---- Machine ----

Machine::Machine(Session& session, const MachineSpec& spec, std::vector<Step> steps)
    : session_(session), spec_(spec), steps_(std::move(steps)) {}

Go Machine::act(std::string_view answer) {
  const auto step = std::find_if(steps_.begin(), steps_.end(), [&](const Step& s) { return s.id == step_; });
  if (step == steps_.end()) {
    RK_LOGE("%s: no step %d\n", spec_.name, step_);
    return finish(kAtStepBudget);
  }
  for (const Rule& rule : step->rules) {
    // Silence can only match a rule with an empty text list. Such a rule matches everything, so
    // rules listed after it in the same step are never reached.
    const bool matches = rule.any_of.empty() || (!answer.empty() && any_occurs(answer, rule.any_of));
    if (matches) return rule.then(*this, answer);
  }
  return stay();
}

int Machine::run(std::string_view first_command, int first_step) {
  std::lock_guard<std::recursive_mutex> lock(session_.port().exchange_mutex());
  ModemHost& host = session_.host();
  step_ = first_step;
  passes_ = 0;
  in_step_ = 0;
  if (!first_command.empty() && session_.send(first_command, spec_.resend_pause_ms) == kAtPortUnusable) {
    return kAtPortUnusable;
  }
  for (;;) {
    // This is the value a rule stored with set_result, or 0 when none did.
    if (!host.work_allowed()) return result_;
    if (host.abandon_modem()) {
      RK_LOGE("4G module has already connected!!!\n");
      return kAtAbandoned;
    }
    // The count goes up before the test: with max_passes 300 there are 300 counted reads, and the
    // 301st round ends here without reading.
    if (++passes_ > spec_.max_passes) {
      if (spec_.on_timeout) {
        spec_.on_timeout(step_);
      } else {
        RK_ERROR("[ERROR]Init timeout, enMmcLocation=%d\n", step_);
      }
      return spec_.timeout_result;
    }
    if (spec_.on_pass) spec_.on_pass(passes_, step_);
    const std::string answer = session_.port().read_answer(spec_.wait_ms);
    if (!answer.empty()) session_.log_answer("ttyData=", answer);
    ++in_step_;
    const Go go = act(answer);
    // Gives the pass back, so a rule that keeps returning uncounted can wait beyond max_passes.
    if (go.uncounted) --passes_;
    if (go.pause_before_ms > 0) rk::platform::clock().sleep_ms(go.pause_before_ms);
    // The command goes out before the kind is looked at, so a finishing Go can still send a last
    // one. If the port is lost here, step_ still names the step that sent it.
    if (!go.send.empty() && session_.send(go.send, spec_.resend_pause_ms) == kAtPortUnusable) return kAtPortUnusable;
    if (go.pause_after_ms > 0) rk::platform::clock().sleep_ms(go.pause_after_ms);
    if (go.kind == Go::Kind::finish) return go.result;
    if (go.kind == Go::Kind::move) {
      step_ = go.next;
      // A move to the same step also restarts this count, while stay lets it grow.
      in_step_ = 0;
    }
  }
}

}  // namespace rk::modem
