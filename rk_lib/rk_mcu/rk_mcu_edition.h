// The two programs speak the same MCU protocol with a few differences of behaviour. They are
// kept here as one policy record per edition, so the link and the operations stay one code.
#pragma once

#include <cstdint>

#include "rk_edition.h"

namespace rk::mcu {

using rk::Edition;

struct EditionPolicy {
  Edition edition = Edition::mqtt;
  // A mode report (register 4) equal to the power-on type is acknowledged only the first
  // time (except for type 1 and value 3); the MCU repeats it until it sees one ack.
  bool ack_repeated_mode_report_once = true;
  // Which reports reach the application: every report, or only those of register 4.
  bool notify_every_report = false;
  // Write-several frames; without them every register is written on its own.
  bool multi_register_write = true;
  // Link errors printed to the console (short fixed texts) instead of the log.
  bool console_messages = false;
  // Register 30 in the power-off set, a constant of each edition's MCU firmware.
  uint8_t poweroff_reg30 = 104;
};

inline constexpr EditionPolicy kMqttPolicy{Edition::mqtt, true, false, true, false, 104};
inline constexpr EditionPolicy kHttpPolicy{Edition::http, false, true, false, true, 72};

inline constexpr const EditionPolicy& policy_for(Edition e) { return e == Edition::http ? kHttpPolicy : kMqttPolicy; }

// The policy of this process's edition (rk_edition.h).
inline const EditionPolicy& current_policy() { return policy_for(rk::edition()); }

}  // namespace rk::mcu
