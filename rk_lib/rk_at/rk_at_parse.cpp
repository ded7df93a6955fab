/*
 * Turns the text answers of the cellular module into values, and picks settings that depend on its
 * model. The model questions look for name fragments in the version text; the parsers find a tag
 * anywhere in an answer, so an echo or blank lines before it do no harm, then cut a field by
 * separator or fixed offset. A missing or malformed field mostly comes back as nullopt or an empty
 * text. The last part maps signal readings to small display steps. No function keeps state, and
 * returned views point into the caller's buffer.
 */
#include "rk_at_parse.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace rk::modem {
namespace {

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

std::string_view first_line(std::string_view text) {
  const size_t end = text.find_first_of("\r\n");
  return end == std::string_view::npos ? text : text.substr(0, end);
}

// Fixed-width decimal field; nullopt when it runs past the text or holds a non-digit.
std::optional<int> digits_at(std::string_view text, size_t pos, size_t width) {
  // This check also covers a start beyond the end, so callers can pass fixed offsets into short
  // answers.
  if (pos + width > text.size()) return std::nullopt;
  int value = 0;
  for (size_t i = pos; i < pos + width; ++i) {
    if (!is_digit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

std::optional<int> to_int(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  // Nine characters at most keep the value inside an int. A minus sign is accepted and counts as
  // one of them; a plus sign is not accepted by from_chars.
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The pointer test refuses trailing text, so "12a" is no number rather than 12.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// Line of the answer that starts with `prefix` (from the prefix to the line end).
std::optional<std::string_view> line_from(std::string_view answer, std::string_view prefix) {
  const size_t pos = answer.find(prefix);
  if (pos == std::string_view::npos) return std::nullopt;
  return first_line(answer.substr(pos));
}

// How a family's version line is cut: prefix_len characters are skipped, the variant runs up to
// the first marker found, and family_code is what the compact form shows for the family.
struct VersionLayout {
  std::string_view family_code;
  size_t prefix_len;
  std::array<std::string_view, 2> markers;
};

}  // namespace

ModuleFamily family_of(std::string_view v) {
  // The two EG915 names must be tested before EG91, which they contain; otherwise both would be
  // taken for the eg91 family.
  if (parse::has(v, "EG915GEU")) return ModuleFamily::eg915g;
  if (parse::has(v, "EG915QNA")) return ModuleFamily::eg915q;
  if (parse::has(v, "EG91") || parse::has(v, "EG95")) return ModuleFamily::eg91;
  return ModuleFamily::unknown;
}

bool is_eg915g(std::string_view v) { return parse::has(v, "EG915GEU"); }
bool is_eg915q(std::string_view v) { return parse::has(v, "EG915QNA"); }
bool is_eg915(std::string_view v) { return is_eg915g(v) || is_eg915q(v); }
bool is_verizon_variant(std::string_view v) { return parse::has(v, "EG91VX") || parse::has(v, "EG95VX"); }

bool has_rf_param_reset(std::string_view v) {
  constexpr std::array<std::string_view, 4> kModels{"EG91EX", "EG91NA", "EG95EX", "EG95NA"};
  return std::any_of(kModels.begin(), kModels.end(), [&](std::string_view m) { return parse::has(v, m); });
}

int powerkey_time_for(std::string_view v) {
  // The EG915G name contains EG91 too, so it has to be handled first to get 0 instead of 5. A text
  // with none of these names, EG95 models included, gets 200.
  if (is_eg915g(v)) return 0;
  if (is_eg915q(v) || parse::has(v, "EG91")) return 5;
  return 200;
}

int data_context_id(std::string_view v, std::string_view apn) {
  // The order sets the priority: an EG915G uses context 1 whatever the APN, while on an EG915Q the
  // APN is looked at first. An EG915QNA with vzwinternet therefore gets 3, and with an unlisted
  // APN 1.
  if (is_eg915g(v)) return 1;
  if (parse::has(apn, "vzwinternet") || parse::has(apn, "hologram2")) return 3;
  if (parse::has(apn, "nxtgenphone") || is_eg915q(v)) return 1;
  return 7;
}

namespace parse {

// Collects digits from the first "86" in the answer and stops at 15 or at the first non-digit. The
// result can be shorter than an IMEI, so the caller has to check its length.
std::optional<std::string> imei_candidate(std::string_view answer) {
  const size_t pos = answer.find("86");
  if (pos == std::string_view::npos) return std::nullopt;
  std::string imei;
  for (size_t i = pos; i < answer.size() && imei.size() < 15 && is_digit(answer[i]); ++i) imei += answer[i];
  return imei;
}

// Dropped characters do not count towards max: "AB\r\nCD" with a limit of 3 gives "ABC". Bytes
// above 0x7E are dropped whether char is signed or not.
std::string identity_text(std::string_view text, size_t max) {
  std::string out;
  for (char ch : text) {
    if (out.size() >= max) break;
    if (ch >= 0x20 && ch <= 0x7E) out += ch;
  }
  return out;
}

std::optional<std::string> revision(std::string_view answer) {
  const size_t pos = answer.find("Revision:");
  // Ten is the nine characters of the tag plus the space after it; the size test keeps substr from
  // throwing on an answer that ends at the tag.
  if (pos == std::string_view::npos || pos + 10 > answer.size()) return std::nullopt;
  std::string_view text = answer.substr(pos + 10);
  text = text.substr(0, std::min(text.find_first_of("OK"), text.size()));
  const std::string kept = identity_text(first_line(text));
  if (kept.empty()) return std::nullopt;
  return kept;
}

// The view runs to the end of the answer, not of the line, so later lines are still there for the
// caller. EG95 is tried only when EG91 is absent.
std::optional<std::string_view> qgmr_text(std::string_view answer) {
  size_t pos = answer.find("EG91");
  if (pos == std::string_view::npos) pos = answer.find("EG95");
  if (pos == std::string_view::npos) return std::nullopt;
  return answer.substr(pos);
}

std::string compact_version(std::string_view module_version, std::string_view version_text) {
  VersionLayout layout;
  switch (family_of(module_version)) {
    case ModuleFamily::eg915g:
      layout = {has(module_version, "EG915G") ? "915G" : "", 6, {"FAR", "GDR"}};
      break;
    case ModuleFamily::eg915q:
      layout = {has(module_version, "EG915Q") ? "915Q" : "", 6, {"FAR", "LCR"}};
      break;
    case ModuleFamily::eg91:
      layout = {"91", 4, {"FAR", "GAR"}};
      break;
    case ModuleFamily::unknown:
      return {};
  }
  const std::string_view line = first_line(version_text);
  size_t marker = line.find(layout.markers[0]);
  // The second marker is used only when the first is nowhere in the line.
  if (marker == std::string_view::npos) marker = line.find(layout.markers[1]);
  // A marker inside the prefix would make the unsigned length below wrap around, and the + 8
  // guarantees that both two-character fields exist.
  if (marker == std::string_view::npos || marker < layout.prefix_len || marker + 8 > line.size()) return {};
  // For "EG91EXGAR05A07" the marker is at 6, so variant is "EX", release "05" and sub_release
  // "07"; the letter between the last two is skipped. The text then starts "S91YEXY05Y07".
  const std::string_view variant = line.substr(layout.prefix_len, marker - layout.prefix_len);
  const std::string_view release = line.substr(marker + 3, 2);
  const std::string_view sub_release = line.substr(marker + 6, 2);
  std::string_view build;
  if (const size_t underscore = line.find('_'); underscore != std::string_view::npos) build = line.substr(underscore + 1);

  std::string out = "S";
  out.append(layout.family_code).append("Y").append(identity_text(variant)).append("Y").append(identity_text(release));
  out.append("Y").append(identity_text(sub_release));
  // OCPU is looked for in the whole text, not just in the first line.
  const std::string_view end = has(version_text, "OCPU") ? "OS" : "S";
  // The build is shortened so that the ending still fits. In the second append out.size() already
  // counts the "Y", so the subtraction leaves one character spare; the strict comparison keeps it
  // from going below zero.
  if (!build.empty() && out.size() + 1 + end.size() < kIdentityTextMax) {
    out.append("Y").append(identity_text(build, kIdentityTextMax - out.size() - 1 - end.size()));
  }
  out.append(end);
  return identity_text(out);
}

std::optional<std::string> iccid(std::string_view answer) {
  const size_t pos = answer.find("+QCCID: ");
  if (pos == std::string_view::npos) return std::nullopt;
  std::string id;
  for (size_t i = pos + 8; i < answer.size() && id.size() < 20; ++i) {
    const char ch = answer[i];
    if (!std::isalnum(static_cast<unsigned char>(ch))) break;
    id += ch;
  }
  // A SIM number of 19 digits is padded to 20 characters with a letter, which is dropped here; a
  // full 20-digit number stays as it is.
  if (id.size() == 20 && !is_digit(id.back())) id.pop_back();
  if (id.empty()) return std::nullopt;
  return id;
}

std::optional<std::string> operator_code_from_cimi(std::string_view answer) {
  const size_t pos = answer.find("AT+CIMI");
  // The answer must contain the command's echo: the offset of 10 is its seven characters plus
  // three line-end characters. The five digits are the country code and the first two of the
  // network code.
  if (pos == std::string_view::npos || !digits_at(answer, pos + 10, 5)) return std::nullopt;
  return std::string(answer.substr(pos + 10, 5));
}

bool cgreg_registered(std::string_view answer) {
  // The first number is the reporting mode, the second the state: 1 is registered at home, 5 is
  // roaming. A reply in mode 1 is not recognised.
  constexpr std::array<std::string_view, 4> kRegistered{"+CGREG: 0,1", "+CGREG: 0,5", "+CGREG: 2,1", "+CGREG: 2,5"};
  return std::any_of(kRegistered.begin(), kRegistered.end(), [&](std::string_view r) { return has(answer, r); });
}

std::optional<std::string> qnwinfo_band(std::string_view answer) {
  const size_t pos = answer.find("+QNWINFO:");
  if (pos == std::string_view::npos) return std::nullopt;
  std::string_view text = answer.substr(pos + 9);
  // The end is sought from the most to the least specific: the blank line before OK, the OK line
  // itself, then any line end. With neither of the first two, only the first line is kept.
  size_t end = text.find("\r\n\r\n");
  if (end == std::string_view::npos) end = text.find("\r\nOK");
  if (end == std::string_view::npos) end = text.find_first_of("\r\n");
  if (end != std::string_view::npos) text = text.substr(0, end);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\r' || text.front() == '\n')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  return std::string(text.substr(0, 255));
}

namespace {
// The n-th (0-based) field between double quotes after `prefix`.
std::optional<std::string_view> quoted_field(std::string_view answer, std::string_view prefix, int n) {
  auto line = line_from(answer, prefix);
  if (!line) return std::nullopt;
  std::string_view rest = *line;
  // Both quotes are consumed in each round, so opening and closing quotes stay paired and commas
  // inside a field do no harm. With n = 1, the line +QNWINFO: "FDD LTE","46001" gives 46001; an
  // empty field is an empty view, a missing one nullopt.
  for (int i = 0;; ++i) {
    const size_t open = rest.find('"');
    if (open == std::string_view::npos) return std::nullopt;
    const size_t close = rest.find('"', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    if (i == n) return rest.substr(open + 1, close - open - 1);
    rest = rest.substr(close + 1);
  }
}
}  // namespace

int qnwinfo_generation(std::string_view answer) {
  const auto act = quoted_field(answer, "+QNWINFO:", 0);
  if (!act) return 2;
  // "DD" covers both FDD LTE and TDD LTE.
  if (has(*act, "DD")) return 4;
  // WCDMA and TDSCDMA need no entries of their own, since both contain CDMA. What matches nothing
  // counts as 2G, as does an answer without the tag.
  constexpr std::array<std::string_view, 5> k3g{"CDMA", "HDR", "HSUPA", "HSDPA", "HSPA+"};
  if (std::any_of(k3g.begin(), k3g.end(), [&](std::string_view t) { return has(*act, t); })) return 3;
  return 2;
}

std::optional<std::string> qnwinfo_operator(std::string_view answer) {
  const auto field = quoted_field(answer, "+QNWINFO:", 1);
  if (!field || field->empty()) return std::nullopt;
  return std::string(field->substr(0, 10));
}

// No tag gives nullopt, but a tag without a comma is a valid answer meaning no service. For +QCSQ:
// "LTE",-64,-90,120 the field between the second and third comma is taken, so rsrp is -90; an
// unreadable one becomes 0.
std::optional<Qcsq> qcsq(std::string_view answer) {
  auto line = line_from(answer, "+QCSQ:");
  if (!line) return std::nullopt;
  Qcsq out;
  const size_t c1 = line->find(',');
  if (c1 == std::string_view::npos) return out;  // no service
  out.has_service = true;
  const size_t c2 = line->find(',', c1 + 1);
  if (c2 == std::string_view::npos) return out;  // no RSRP field: treated as zero
  const size_t c3 = line->find(',', c2 + 1);
  const auto rsrp = to_int(line->substr(c2 + 1, c3 == std::string_view::npos ? std::string_view::npos : c3 - c2 - 1));
  out.rsrp = rsrp.value_or(0);
  return out;
}

std::optional<int> csq(std::string_view answer) {
  auto line = line_from(answer, "+CSQ: ");
  if (!line) return std::nullopt;
  std::string_view value = line->substr(6);
  // Only the part before the comma counts: "+CSQ: 24,99" gives 24. The value 99, meaning unknown,
  // is returned like any other number, and the 3G mappings below turn it into 0.
  value = value.substr(0, value.find(','));
  return to_int(value);
}

std::optional<std::string> first_quoted(std::string_view answer) {
  const size_t open = answer.find('"');
  if (open == std::string_view::npos) return std::nullopt;
  const size_t close = answer.find('"', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(answer.substr(open + 1, close - open - 1));
}

std::optional<std::string> qicsgp_apn_field(std::string_view answer) {
  auto line = line_from(answer, "+QICSGP:");
  if (!line) return std::nullopt;
  const size_t c1 = line->find(',');
  if (c1 == std::string_view::npos) return std::nullopt;
  std::string_view rest = line->substr(c1 + 1);
  // The second field is returned with its quotes: +QICSGP: 1,"internet","" gives "internet"
  // including both quote characters.
  return std::string(rest.substr(0, rest.find(',')));
}

std::optional<NetworkTime> qlts(std::string_view answer) {
  const size_t tag = answer.find("+QLTS:");
  if (tag == std::string_view::npos) return std::nullopt;
  const size_t quote = answer.find('"', tag);
  if (quote == std::string_view::npos) return std::nullopt;
  // The text starts at the opening quote, which is index 0, so the offsets below follow the layout
  // "YYYY/MM/DD,hh:mm:ss+ZZ.
  const std::string_view s = first_line(answer.substr(quote));
  const auto year = digits_at(s, 1, 4), month = digits_at(s, 6, 2), day = digits_at(s, 9, 2);
  const auto hour = digits_at(s, 12, 2), minute = digits_at(s, 15, 2), second = digits_at(s, 18, 2);
  const auto quarters = digits_at(s, 21, 2);
  if (!year || !month || !day || !hour || !minute || !second || !quarters) return std::nullopt;
  // These indexes are within the text only because the zone digits at 21 and 22 were found first;
  // keep this test after the one above.
  if (s[5] != '/' || s[8] != '/' || s[11] != ',' || (s[20] != '+' && s[20] != '-')) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  NetworkTime out;
  out.time = {static_cast<uint16_t>(*year), static_cast<uint16_t>(*month), static_cast<uint16_t>(*day),
              static_cast<uint16_t>(*hour), static_cast<uint16_t>(*minute), static_cast<uint16_t>(*second)};
  // The zone comes in quarter hours and is rounded towards zero: +32 gives 8, -20 gives -5, and
  // +22 gives 5.
  out.zone_hours = (*quarters / 4) * (s[20] == '-' ? -1 : 1);
  return out;
}

std::optional<DateTime> cclk(std::string_view answer) {
  const size_t tag = answer.find("+CCLK:");
  if (tag == std::string_view::npos) return std::nullopt;
  const std::string_view s = first_line(answer.substr(tag));
  // Offsets count from the plus sign of the tag; the tag, a space and the quote take up 0 to 7.
  // The year has two digits, and the zone that may follow the seconds is not read.
  const auto year = digits_at(s, 8, 2), month = digits_at(s, 11, 2), day = digits_at(s, 14, 2);
  const auto hour = digits_at(s, 17, 2), minute = digits_at(s, 20, 2), second = digits_at(s, 23, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  return DateTime{static_cast<uint16_t>(2000 + *year), static_cast<uint16_t>(*month), static_cast<uint16_t>(*day),
                  static_cast<uint16_t>(*hour), static_cast<uint16_t>(*minute), static_cast<uint16_t>(*second)};
}

std::optional<int> qntp_code(std::string_view answer) {
  auto line = line_from(answer, "+QNTP:");
  if (!line) return std::nullopt;
  std::string_view value = line->substr(6);
  return to_int(value.substr(0, value.find(',')));
}

std::optional<char> qnetdevctl_context(std::string_view answer) {
  const size_t pos = answer.find("+QNETDEVCTL:");
  // Index 15 is the second value, provided the first has one digit: in "+QNETDEVCTL: 1,3" it is
  // the 3. The result is the character '3', not the number.
  if (pos == std::string_view::npos || pos + 15 >= answer.size() || !is_digit(answer[pos + 15])) return std::nullopt;
  return answer[pos + 15];
}

bool cpol_lists(std::string_view answer, std::span<const std::string_view> table) {
  for (size_t i = 0; i < table.size(); ++i) {
    // Position matters: table entry 0 must be listed under index 1, as in +CPOL:
    // 1,2,"46001",1,1,1,1, where 2 means the numeric format. Further entries in the answer are
    // ignored, and an empty table is always matched.
    const std::string line = "+CPOL: " + std::to_string(i + 1) + ",2,\"" + std::string(table[i]) + "\",1,1,1,1";
    if (!has(answer, line)) return false;
  }
  return true;
}

}  // namespace parse

// A quote would end the argument early and a carriage return would end the command, so both are
// refused along with other control and non-ASCII characters. An empty value passes.
bool safe_quoted_argument(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    const auto u = static_cast<unsigned char>(ch);
    return u >= 0x20 && u < 0x7f && ch != '"';
  });
}

namespace {
// (upper bound inclusive, value) pairs checked in order; the first bound not below the input wins.
struct Band {
  int upto;
  int value;
};
template <size_t N>
int map_signal(int signal, const std::array<Band, N>& bands, int above) {
  // Zero and below mean no reading. The 4G bands expect the RSRP without its sign, so a value such
  // as -90 from qcsq would give 0 here.
  if (signal <= 0) return 0;
  // The bounds must rise from band to band, or a later band could never be reached.
  for (const Band& b : bands) {
    if (signal <= b.upto) return b.value;
  }
  return above;
}
}  // namespace

// On the 4G scale a smaller number is a stronger signal, so the results fall: 90 gives 3, 100
// gives 2, and 120 lies above the last bound and gives 1.
int signal_status_4g(int s) { return map_signal(s, std::array<Band, 2>{{{95, 3}, {115, 2}}}, 1); }
// The 3G scale runs the other way, up to 31; anything higher is no valid reading and gives 0.
int signal_status_3g(int s) { return map_signal(s, std::array<Band, 3>{{{9, 1}, {14, 2}, {31, 3}}}, 0); }
// The finer scale of the same readings, from 1 to 5: 100 is status 2 above but level 3 here.
int signal_level_4g(int s) { return map_signal(s, std::array<Band, 4>{{{85, 5}, {95, 4}, {105, 3}, {115, 2}}}, 1); }
int signal_level_3g(int s) { return map_signal(s, std::array<Band, 5>{{{9, 1}, {12, 2}, {14, 3}, {19, 4}, {31, 5}}}, 0); }

}  // namespace rk::modem
