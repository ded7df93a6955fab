/*
 * Plays the module's end of the AT port from a script. A write is either a command line, which is
 * recorded and turned into queued reads by the hook, the rules or a default OK, or raw bytes for
 * an open intake. Reads take that queue from the front, one entry a call, so answers left unread
 * come before those of the next command.
 */
#include "rk_test_at_module.h"

#include <algorithm>

#include "rk_clock.h"

namespace rk::test {

void ScriptedAtModule::add(std::string match, bool whole, std::vector<Reads> turns) {
  if (turns.empty()) turns.emplace_back();
  rules_.push_back(Rule{std::move(match), whole, std::move(turns)});
}

ScriptedAtModule::Reads ScriptedAtModule::answer_for(const std::string& command) {
  if (hook) {
    if (auto reads = hook(command, count_exact(command))) return *reads;
  }
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    const bool match = it->whole ? command == it->match : command.rfind(it->match, 0) == 0;
    if (!match) continue;
    const size_t nth = static_cast<size_t>(it->seen++);
    // With two turns, sends 1, 2 and 3 get turns 0, 1 and 1. add() puts an empty turn in an empty
    // list, so size() - 1 cannot wrap.
    return it->turns[std::min(nth, it->turns.size() - 1)];
  }
  return {"OK"};
}

int ScriptedAtModule::write(std::string_view bytes) {
  if (intake_) {
    // With length 10 and 6 bytes already taken, a write of 8 adds only 4.
    const size_t want = intake_->length == 0 ? bytes.size() : intake_->length - taken_.size();
    taken_.append(bytes.substr(0, std::min(want, bytes.size())));
    if (intake_->length == 0 || taken_.size() >= intake_->length) {
      // Copied out first, since reset() destroys the callbacks that still have to run.
      const RawIntake done = *intake_;
      intake_.reset();
      if (done.into) done.into(taken_);
      if (done.then) pending_.push_back(done.then(taken_));
      taken_.clear();
    }
    return 0;
  }
  std::string command(bytes);
  if (!command.empty() && command.back() == '\r') command.pop_back();
  // Recorded before the answer is chosen, so the count the hook gets includes this send.
  written.push_back(command);
  const Reads reads = answer_for(command);
  for (size_t i = 0; i < reads.size(); ++i) {
    // Only the first read carries the echo: AT answered by OK reads as "AT\r\r\nOK\r\n".
    pending_.push_back((i == 0 ? command + "\r\r\n" : std::string("\r\n")) + reads[i] + "\r\n");
  }
  if (raw_after) intake_ = raw_after(command, reads);
  return 0;
}

std::string ScriptedAtModule::read(int wait_ms) {
  rk::platform::clock().sleep_ms(wait_ms);
  if (pending_.empty()) return {};
  std::string answer = std::move(pending_.front());
  pending_.pop_front();
  return answer;
}

int ScriptedAtModule::count(std::string_view prefix) const {
  return static_cast<int>(std::count_if(written.begin(), written.end(),
                                        [&](const std::string& w) { return w.rfind(prefix, 0) == 0; }));
}

int ScriptedAtModule::count_exact(std::string_view command) const {
  return static_cast<int>(std::count(written.begin(), written.end(), command));
}

int ScriptedAtModule::index_of(std::string_view prefix) const {
  for (size_t i = 0; i < written.size(); ++i) {
    if (written[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace rk::test
