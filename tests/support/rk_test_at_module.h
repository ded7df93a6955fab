// Test support: a scripted LTE module on trailcam-http's AT port. Every command line is
// recorded; its answer is the command's echo and the reads its rule gives (one entry per
// read of the port, an empty list is silence); a command answered with a prompt may take
// raw bytes (a send's payload, an uploaded file) before the module speaks again. Reads
// sleep their wait on the clock seam, so a test on the virtual clock runs every time-out
// in no time.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rk_4g_internal.h"

namespace rk::test {

class ScriptedAtModule : public rk::http_modem::AtIo {
 public:
  using Reads = std::vector<std::string>;

  // Raw bytes a command takes after its prompt, and what the module says once they are in.
  struct RawIntake {
    size_t length = 0;  // 0: the next write, whatever its size
    std::function<void(const std::string& bytes)> into;
    std::function<std::string(const std::string& bytes)> then;  // one read, as the port gives it
  };

  // Rules: the last one added that matches a command answers it. `on` matches a prefix,
  // `exact` the whole line; the *_turns forms give the reads of the 1st, 2nd, ... matching
  // send (the last one repeats). Commands no rule matches get "OK".
  void on(std::string prefix, Reads reads) { add(std::move(prefix), false, {std::move(reads)}); }
  void on_turns(std::string prefix, std::vector<Reads> turns) { add(std::move(prefix), false, std::move(turns)); }
  void exact(std::string command, Reads reads) { add(std::move(command), true, {std::move(reads)}); }
  void exact_turns(std::string command, std::vector<Reads> turns) { add(std::move(command), true, std::move(turns)); }

  // Asked before the rules with the command and how often exactly this line was sent
  // (1 for the first); nullopt leaves the answer to the rules.
  std::function<std::optional<Reads>(const std::string& command, int nth)> hook;
  // Asked after every answer: a command that lets raw bytes through.
  std::function<std::optional<RawIntake>(const std::string& command, const Reads& answer)> raw_after;

  // Command lines as sent, without the final CR.
  std::vector<std::string> written;
  int count(std::string_view prefix) const;       // lines starting with prefix
  int count_exact(std::string_view command) const;  // lines equal to command
  bool sent(std::string_view command) const { return count_exact(command) > 0; }
  int index_of(std::string_view prefix) const;    // first line starting with prefix, -1 when none

  int write(std::string_view bytes) override;
  std::string read(int wait_ms) override;

 private:
  struct Rule {
    std::string match;
    bool whole;
    std::vector<Reads> turns;
    int seen = 0;
  };
  void add(std::string match, bool whole, std::vector<Reads> turns);
  Reads answer_for(const std::string& command);

  std::vector<Rule> rules_;
  std::deque<std::string> pending_;
  std::optional<RawIntake> intake_;
  std::string taken_;
};

}  // namespace rk::test
