// Turns the AT traffic a camera wrote into its logs back into a script for the LTE module
// simulator, so that a wake-up from the field can be run again on a host.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rk::logreplay {

struct Exchange {
  std::string command;          // without the final CR
  std::string answer;           // what came back, the echo and the framing CR LF removed
  std::vector<std::string> later;  // bursts that came after it without an echo (URCs)
  std::string time;             // the log's time stamp of the answer (or of the command)
};

// Reads the decoded text of a trailcam-mqtt full log ("[time][RK_LOGx][func:line]message"
// records, answers after "GprslnIdx:%d") or of a trailcam-http module log ("YYYY/MM/DD
// hh:mm:ss message" records with the commands sent and the answers read). Commands are known
// by their echo or by the record that sent them; a command the module never answered leaves
// no trace in the log.
std::vector<Exchange> exchanges_from_log(std::string_view text);

// The module simulator's scenario: the family and identity read from the answers, and the
// answers in order per command ("replay").
std::string scenario_json(const std::vector<Exchange>& exchanges, std::string_view source_name);

}  // namespace rk::logreplay
