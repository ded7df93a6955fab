/*
 * Turns module answers and date fields into plain values without touching shared state, so the
 * functions can be called in any order. Text goes through length and digit checks before number_of
 * sees it, and input that fails them comes back as nullopt or empty strings rather than as a
 * partly filled result. The age check chains three of the functions: injection_time_of yields a
 * time, seconds_of turns it into seconds, and outdated_flag judges a difference of two such
 * values.
 */
#include "rk_gps_parse.h"

#include <cstdio>

namespace rk::gps {
namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Digits already checked; at most 4 of them, so no overflow.
int number_of(std::string_view digits) {
  int n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

}  // namespace

// The year is counted from March, so a leap day falls at its end. For 1970-01-01 the month becomes
// 11 and the year 1969: 718685 + 492 - 19 + 4 + 336 + 1 - 719499 = 0 days.
int64_t seconds_of(const RkHttpTime& t) {
  int64_t y = t.Year;
  int64_t m = static_cast<int64_t>(t.Month) - 2;
  if (m <= 0) {
    m += 12;
    y -= 1;
  }
  const int64_t days = 365 * y + y / 4 - y / 100 + y / 400 + (367 * m) / 12 + t.Day - 719499;
  return ((days * 24 + t.Hour) * 60 + t.Min) * 60 + t.Sec;
}

std::optional<RkHttpTime> injection_time_of(std::string_view answer) {
  const size_t comma = answer.find(",\"");
  // 21 is the comma, the quote and the 19 characters of the time; with that many present, the
  // offsets in kParts stay in range. The separators between the digits are not compared.
  if (comma == std::string_view::npos || answer.size() - comma < 21) return std::nullopt;
  const std::string_view t = answer.substr(comma, 21);
  // Offsets after the comma: "YYYY/MM/DD,hh:mm:ss" starts behind the quote.
  struct Part {
    size_t at, len;
    uint16_t RkHttpTime::*field;
  };
  static constexpr Part kParts[] = {{2, 4, &RkHttpTime::Year}, {7, 2, &RkHttpTime::Month}, {10, 2, &RkHttpTime::Day},
                                    {13, 2, &RkHttpTime::Hour}, {16, 2, &RkHttpTime::Min},  {19, 2, &RkHttpTime::Sec}};
  RkHttpTime out{};
  for (const Part& p : kParts) {
    const std::string_view digits = t.substr(p.at, p.len);
    if (!all_digits(digits)) return std::nullopt;
    out.*p.field = static_cast<uint16_t>(number_of(digits));
  }
  return out;
}

RkHttpTime day_after_injection(const RkHttpTime& injected) {
  RkHttpTime t = injected;
  t.Day = t.Day == 28 ? 1 : static_cast<uint16_t>(t.Day + 1);
  return t;
}

uint8_t outdated_flag(int64_t age_seconds, int days) {
  // The limit itself still counts as current: with 7 days, 604800 gives 0 and 604801 gives 1.
  return (age_seconds < 0 || age_seconds > static_cast<int64_t>(days) * 86400) ? 1 : 0;
}

FixAnswer classify_fix(std::string_view answer) {
  // Tested before the tag, because an answer holding an all-zero position may carry "+QGPSLOC:" as
  // well.
  if (answer.find("ERROR") != std::string_view::npos || answer.find("000000.0,0.00000,0.00000,") != std::string_view::npos) {
    return FixAnswer::no_fix;
  }
  return answer.find("+QGPSLOC:") != std::string_view::npos ? FixAnswer::fix : FixAnswer::none;
}

FixFields fix_fields(std::string_view answer) {
  FixFields out;
  const size_t at = answer.find("+QGPSLOC:");
  if (at == std::string_view::npos) return out;
  std::string_view line = answer.substr(at);
  line = line.substr(0, line.find_first_of("\r\n"));
  for (int index = 0; index < 3; ++index) {
    const size_t comma = line.find(',');
    const std::string_view field = line.substr(0, comma);
    if (index == 1) out.latitude = std::string(field);
    if (index == 2) out.longitude = std::string(field);
    // Needed at the last field: npos + 1 wraps to 0, so nothing would be removed and the latitude
    // would be read again as the longitude.
    if (comma == std::string_view::npos) break;
    line.remove_prefix(comma + 1);
  }
  return out;
}

std::optional<std::string> converted_position(std::string_view text, int degree_digits) {
  const size_t d = static_cast<size_t>(degree_digits);
  // dd(d)mm.ffffH
  if ((d != 2 && d != 3) || text.size() != d + 8) return std::nullopt;
  const std::string_view degrees = text.substr(0, d), minutes = text.substr(d, 2), fraction = text.substr(d + 3, 4);
  if (!all_digits(degrees) || !all_digits(minutes) || text[d + 2] != '.' || !all_digits(fraction)) return std::nullopt;
  const char hemisphere = text.back();
  const bool hemisphere_ok = d == 2 ? (hemisphere == 'N' || hemisphere == 'S') : (hemisphere == 'E' || hemisphere == 'W');
  if (!hemisphere_ok) return std::nullopt;
  const int64_t limit = d == 2 ? 90 : 180;
  const int64_t deg = number_of(degrees), min = number_of(minutes), frac = number_of(fraction);
  // Compared in ten-thousandths of a minute, 600000 to a degree, so 9000.0000N passes and
  // 9000.0001N does not.
  if (min >= 60 || deg * 600000 + min * 10000 + frac > limit * 600000) return std::nullopt;
  char seconds[16];
  // 3723.5000N becomes 3723.3000N, half a minute being 30.00 seconds. The largest result, 5999,
  // still fits four digits, so the length stays the same.
  std::snprintf(seconds, sizeof seconds, "%04d", static_cast<int>(frac * 60 / 100));
  std::string out(text);
  out.replace(d + 3, 4, seconds);
  if (out.size() + 1 > sizeof(RkHttpCustomerParam::Latitude)) return std::nullopt;
  return out;
}

int data_context_for(std::string_view apn) { return apn.find("vzwinternet") != std::string_view::npos ? 3 : 1; }

bool usable_xtra_url(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (url.size() <= kScheme.size() || url.size() > 700 || url.substr(0, kScheme.size()) != kScheme) return false;
  for (char c : url) {
    // Bytes above 0x7f are refused whether char is signed (negative, so below 0x20) or unsigned.
    if (c <= 0x20 || c >= 0x7f || c == '"') return false;
  }
  return true;
}

}  // namespace rk::gps
