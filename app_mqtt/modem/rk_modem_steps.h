// Pieces several step machines share: the IMEI rule, storing the identifiers, the update
// report file of some firmware, the SIM presence answers and the checked AT arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "rk_at_machine.h"

namespace rk::modem {

inline constexpr std::string_view kCmdQgmr = "AT+QGMR\r";
inline constexpr std::string_view kCmdSimStat = "AT+QSIMSTAT?\r";
inline constexpr std::string_view kCmdNvRead = "at+qnvfr=\"/nv/item_files/modem/uim/gstk/feature_bmsk\"\r";
inline constexpr std::string_view kCmdNvWrite = "at+qnvfw=\"/nv/item_files/modem/uim/gstk/feature_bmsk\",01000000\r";

enum class ImeiRead { none, first_or_mismatch, accepted };
// Two equal 15-digit reads in a row are needed; `pending` holds the previous read.
ImeiRead take_imei(Session& s, std::string& pending, std::string_view answer);

// Stores the model revision of an "ATI" answer when it changed.
void store_revision(Session& s, std::string_view answer);
// Stores the compact version of an "AT+QGMR" answer when it changed; false without a version.
bool store_subversion(Session& s, std::string_view answer);

// Listing command of the firmware's update report file ("AFAR05" /usr, "AFAR07" /data),
// nullopt for other firmware; `usr` tells which location it is.
std::optional<std::string> update_report_list_command(std::string_view ati_answer, bool& usr);
std::string update_report_create_command(bool usr);

// SIM presence answers ("+QSIMSTAT: 0,1", "+QSIMSTAT: 0,0", "+CPIN: NOT INSERTED"). EG915
// modules are asked up to 20 more times before an absence is believed. `on_present` runs
// when the SIM is there and says what happens next.
std::vector<Rule> sim_presence_rules(Session& s, int& requeries, Act on_present);

// Builds the context set-up command; nullopt (and a log line) when the APN, user name or
// password could break out of its quotes. The password is registered as a secret.
std::optional<std::string> qicsgp_command(Session& s, int context_id);

// Logs the result of a step machine.
int log_result(int ret);

}  // namespace rk::modem
