// Pure, bounded readers of LTE module answers. Every function takes the delivered burst
// (echo, information lines and final result together, at most 512 bytes) and never reads
// past it; none of them keeps state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace rk::modem {

// Module families, chosen by substring search in the model revision text ("ATI").
enum class ModuleFamily { unknown, eg91, eg915g, eg915q };

ModuleFamily family_of(std::string_view module_version);
bool is_eg915g(std::string_view module_version);   // "EG915GEU"
bool is_eg915q(std::string_view module_version);   // "EG915QNA"
bool is_eg915(std::string_view module_version);    // either of the two
bool is_verizon_variant(std::string_view module_version);   // "EG91VX" / "EG95VX"
bool has_rf_param_reset(std::string_view module_version);   // EG91/EG95 EX and NA variants

// Power-key time the MCU applies for this model.
int powerkey_time_for(std::string_view module_version);

// Context identifier of the module's data connection for this model and APN.
int data_context_id(std::string_view module_version, std::string_view apn);

struct DateTime {
  uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool operator==(const DateTime&) const = default;
};

namespace parse {

inline bool has(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

// The IMEI candidate of an "AT+GSN" answer: "86" and the digits after it, at most 15
// characters; the candidate is shorter when a non-digit ends it. nullopt without "86".
std::optional<std::string> imei_candidate(std::string_view answer);

// Longest identity text the parameter block keeps (its 50-byte fields, with the terminator).
inline constexpr size_t kIdentityTextMax = 49;
// A module identity text as it may be stored: printable characters only (a line-noise byte
// or a control character is dropped), at most `max` of them.
std::string identity_text(std::string_view text, size_t max = kIdentityTextMax);

// Model revision text of an "ATI" answer: after "Revision: ", cut at the first 'O' or 'K'
// and at the line end, then made an identity text. nullopt without "Revision:" or when
// nothing is left.
std::optional<std::string> revision(std::string_view answer);

// Compact firmware version built from a version text (from the model name on), e.g.
// "EG91EXGAR08A05M1G_01.001.01.001" -> "S91YEXY08Y05Y01.001.01.001S". `module_version`
// selects the parser. Empty when the model has no parser or the text has no marker. The
// result is an identity text: a long build suffix is cut so that the closing "S"/"OS" stays.
std::string compact_version(std::string_view module_version, std::string_view version_text);

// The version text of an "AT+QGMR" answer, starting at "EG91" or, failing that, "EG95".
std::optional<std::string_view> qgmr_text(std::string_view answer);

// ICCID of a "+QCCID: " answer: up to 20 letters or digits; a 20th character that is not a
// digit is dropped.
std::optional<std::string> iccid(std::string_view answer);

// Operator code (MCC and two MNC digits) of an "AT+CIMI" answer: the 5 characters 10
// positions after the echoed command. nullopt without the echo or without 5 digits there.
std::optional<std::string> operator_code_from_cimi(std::string_view answer);

// Packet-domain registration: home or roaming in either report form.
bool cgreg_registered(std::string_view answer);

// Band text of a "+QNWINFO:" answer: what follows the colon up to the blank line before
// "OK" (or the line end), trimmed; at most 255 characters.
std::optional<std::string> qnwinfo_band(std::string_view answer);
// Radio generation from the access-technology field (the first quoted one): 4, 3 or 2.
int qnwinfo_generation(std::string_view answer);
// Third quoted field of "+QNWINFO:" (the network operator), at most 10 characters.
std::optional<std::string> qnwinfo_operator(std::string_view answer);

struct Qcsq {
  bool has_service = false;  // false: the answer has no second field
  int rsrp = 0;
};
std::optional<Qcsq> qcsq(std::string_view answer);

// Value after "+CSQ: " up to the comma; nullopt when absent or not a number.
std::optional<int> csq(std::string_view answer);

// First field between double quotes of a "+COPS:" answer (any length; the caller bounds it).
std::optional<std::string> first_quoted(std::string_view answer);
// Second comma-separated field of the "+QICSGP:" line, quotes kept ("\"ims\"").
std::optional<std::string> qicsgp_apn_field(std::string_view answer);

struct NetworkTime {
  DateTime time;
  int zone_hours = 0;
};
// "+QLTS: \"2024/05/06,07:08:09+32,0\"". nullopt for an empty or malformed text.
std::optional<NetworkTime> qlts(std::string_view answer);
// "+CCLK: \"24/05/06,07:08:09+32\"".
std::optional<DateTime> cclk(std::string_view answer);
// Result code of "+QNTP: <err>,...".
std::optional<int> qntp_code(std::string_view answer);

// Context digit 15 characters after the start of "+QNETDEVCTL:".
std::optional<char> qnetdevctl_context(std::string_view answer);

// True when the "AT+CPOL?" answer lists exactly `table` as entries 1..n in numeric format.
bool cpol_lists(std::string_view answer, std::span<const std::string_view> table);

}  // namespace parse

// Text that goes into a quoted AT argument must not be able to end the quote or the command
// line: no double quote, no control character (CR, LF, ...), printable ASCII only.
bool safe_quoted_argument(std::string_view value);

// Signal mappings used by the indicators and the cloud messages.
int signal_status_4g(int sim_signal);
int signal_status_3g(int sim_signal);
int signal_level_4g(int sim_signal);
int signal_level_3g(int sim_signal);

}  // namespace rk::modem
