// Pure pieces of the GPS search: date arithmetic of the assistance-data age check, the
// module's answers (injection time, position) read with bounds, and the conversion of a
// position into the stored text. No I/O here, so every rule is tested on tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rk_param_layout.h"

namespace rk::gps {

// Seconds since 1970-01-01 00:00:00 by the Gregorian day count (January and February count
// as months 11 and 12 of the year before). Fields are not normalised: day 32 is the first
// of the next month.
int64_t seconds_of(const RkHttpTime& t);

// The injection time of an "AT+QGPSXTRADATA?" answer: after the first ',"' the text
// YYYY/MM/DD,hh:mm:ss. nullopt when there is no ',"' or the text is not all digits where
// digits belong (a short or garbled answer is not a time).
std::optional<RkHttpTime> injection_time_of(std::string_view answer);

// The reference of a SIM without data service: the injection time a day later, where day
// 28 becomes 1 and the month stays.
RkHttpTime day_after_injection(const RkHttpTime& injected);

// 1 when the data is outdated: negative age, or older than `days` whole days.
uint8_t outdated_flag(int64_t age_seconds, int days);

// The answer kinds of "AT+QGPSLOC?".
enum class FixAnswer { none, no_fix, fix };
FixAnswer classify_fix(std::string_view answer);

// Latitude (field 2) and longitude (field 3) of a "+QGPSLOC:" line, empty when missing.
struct FixFields {
  std::string latitude, longitude;
};
FixFields fix_fields(std::string_view answer);

// A position text as stored: the four decimal digits of the minutes turned into seconds
// and hundredths (x 60 / 100). `degree_digits` is 2 for latitude (ddmm.mmmmN|S) and 3 for
// longitude (dddmm.mmmmE|W). nullopt when the text is not exactly that form, the degrees
// or minutes are out of range, or it would not fit the 16-byte field.
std::optional<std::string> converted_position(std::string_view text, int degree_digits);

// The data context of the download: 3 for the vzwinternet APN, else 1.
int data_context_for(std::string_view apn);

// The assistance-data address may go to the module as it stands: plain "http://", printable,
// no quote, at most 700 characters (the module's URL limit).
bool usable_xtra_url(std::string_view url);

}  // namespace rk::gps
